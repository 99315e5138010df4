/// <reference types="node" />
// Declarations for velmora/promises: the image functions as Promises, run on libuv's
// thread pool. Each takes its synchronous twin's arguments and settles with the same
// result, or is rejected with the same error; none throws synchronously.
import velmora = require('./index');

declare namespace promises {
  type Mat = velmora.Mat;
  type MatLike = velmora.MatLike;
  type Size = velmora.Size;

  function imread(path: string, flags?: number): Promise<Mat>;
  /**
   * Encoder parameters: IMWRITE_ keys of velmora/constants, each followed by its value,
   * such as [IMWRITE_JPEG_QUALITY, 80]. Anything but an array of numbers of even length is
   * rejected with TypeError "期望由整数键和值交替组成的偶数长度数组参数".
   */
  type EncoderParams = readonly number[];

  /** false when the file could not be written, a full disk included. */
  function imwrite(path: string, image: MatLike, params?: EncoderParams): Promise<boolean>;
  /**
   * An image file's bytes decoded; `flags` as for `imread`. The bytes may come in chunks, as
   * a request body arrives: an array of views, taken in order.
   * Rejects with TypeError "期望 Buffer、TypedArray 或 DataView 参数" when `buffer` (or an
   * element) is none of these, and with Error "无法解码图像" when the bytes hold no image
   * OpenCV can read.
   */
  function imdecode(buffer: ArrayBufferView | readonly ArrayBufferView[], flags?: number): Promise<Mat>;
  /**
   * The image encoded as a file of the format `ext` names (".png", ".jpg", ...).
   * Rejects with TypeError "期望字符串和 Mat 对象参数" for missing or mistyped arguments, and
   * with Error "OpenCV 错误: …" when no encoder has that extension.
   */
  function imencode(ext: string, image: MatLike, params?: EncoderParams): Promise<Buffer>;
  function gaussianBlur(src: MatLike, ksize: Size, sigmaX: number, sigmaY?: number): Promise<Mat>;
  function gaussianBlur<D extends MatLike>(src: MatLike, ksize: Size, sigmaX: number, sigmaY: number | undefined, dst: D): Promise<D | Mat>;
  function resize(src: MatLike, dsize: Size, interpolation?: number): Promise<Mat>;
  function resize<D extends MatLike>(src: MatLike, dsize: Size, interpolation: number | undefined, dst: D): Promise<D | Mat>;
  function cvtColor(src: MatLike, code: number): Promise<Mat>;
  function cvtColor<D extends MatLike>(src: MatLike, code: number, dst: D): Promise<D | Mat>;
}

export = promises;
