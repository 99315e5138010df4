/// <reference types="node" />
// Declarations for velmora/promises: the image functions as Promises, run on libuv's
// thread pool. Each takes its synchronous twin's arguments and settles with the same
// result, or is rejected with the same error; none throws synchronously. `chain` runs
// several of them as one job; its steps check their arguments as they are added.
import velmora = require('./index');

declare namespace promises {
  type Mat = velmora.Mat;
  type MatLike = velmora.MatLike;
  type Size = velmora.Size;

  /** Options of the decodes: imread, imdecode, and a chain's imdecode and imread steps. */
  interface DecodeOptions {
    /**
     * The most pixels (width x height, as the image's header declares them) the decode
     * takes, checked before any memory is taken for pixels: more rejects with Error
     * "图像像素数超出限制" (velmora/errors' INPUT_PIXELS_OVER_LIMIT, kind "too-large").
     * A non-negative integer; 0 or false for no bound but OpenCV's own, true for the
     * default, 268402689 (16383 x 16383). Anything else rejects with TypeError
     * "期望 limitInputPixels 为非负整数或布尔值".
     */
    limitInputPixels?: number | boolean;
    /**
     * In a chain, when a resize follows: decode a JPEG at the largest reduction (1/2, 1/4,
     * 1/8) whose image, as the decode turns it (EXIF orientations 5 to 8 swap width and
     * height), still covers the resize's size. Off by default: a full decode. Anything but
     * a boolean rejects with TypeError "期望 shrinkOnLoad 为布尔值".
     */
    shrinkOnLoad?: boolean;
  }

  /**
   * The image file at `path`, decoded from its bytes as imdecode decodes them, so that
   * `options.limitInputPixels` holds before any pixel memory is taken.
   */
  function imread(path: string, flags?: number, options?: DecodeOptions | null): Promise<Mat>;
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
   * element) is none of these, with Error "无法解码图像" when the bytes hold no image
   * OpenCV can read, and with Error "图像像素数超出限制" when their header declares more
   * pixels than `options.limitInputPixels`.
   */
  function imdecode(buffer: ArrayBufferView | readonly ArrayBufferView[], flags?: number, options?: DecodeOptions | null): Promise<Mat>;
  /** What a decode of an image file gives, told by the file's header alone. */
  interface ImageMetadata {
    /** The decoder OpenCV picks for the file, by its signature. */
    format: 'jpeg' | 'png' | 'webp' | 'tiff' | 'bmp' | 'pxm' | 'pam' | 'pfm' | 'hdr' | 'sunras' | 'jpeg2000' | 'exr';
    /** The size the file stores, before orientation or reduction. */
    width: number;
    height: number;
    /** The EXIF orientation, 1 to 8, that the decode applies (TIFF: its orientation tag); 1 when none. */
    orientation: number;
    /** The matrix `imdecode(bytes, flags)` gives: with the default flags, the displayed size. */
    rows: number;
    cols: number;
    channels: number;
    depth: number;
    type: number;
  }
  /**
   * What `imdecode(bytes, flags)` would give, read from the file's header by the rules of
   * OpenCV's own decoders, without decoding it: at once, on the calling thread, from the
   * bytes as they are. `null` when the bytes end before the header does (a PNG's ends with
   * its last chunk, since its orientation may follow its pixels). Rejects with Error
   * "无法解码图像" for bytes that are no image OpenCV decodes (or not with these flags), and
   * with imdecode's TypeError for arguments of the wrong kind.
   */
  function metadata(bytes: ArrayBufferView | readonly ArrayBufferView[], flags?: number): Promise<ImageMetadata | null>;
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
  /**
   * Synchronous: makes `mat` an empty matrix (rows, cols and step 0, empty true, no data)
   * and gives its memory back now, rather than when the garbage collector finds it
   * unreachable. Every view of that memory (its Buffer, subarrays, its ArrayBuffer) is
   * emptied. Memory `data` does not have to itself (part of a larger ArrayBuffer, shared
   * memory) is left to the collector. Release nothing still in use: a write, a stream or a
   * Worker that reads the bytes later. Throws TypeError "期望 Mat 对象" when `mat` is no
   * object, or bytes alone (a Buffer, an ArrayBuffer).
   */
  function release(mat: MatLike): void;
  /**
   * Synchronous: gives `mat` up to the next call that would copy it as a source (a Promise
   * function, a chain's first step, imwrite or imencode), which takes its memory over
   * instead, without a copy where `mat` is a Promise call's or a chain's result, and
   * leaves `mat` empty, as release does. The synchronous image functions read it where it
   * is and leave it as it is. Returns `mat`. Throws TypeError "期望 Mat 对象" as release
   * does.
   */
  function move<M extends MatLike>(mat: M): M;

  /**
   * A chain whose last step gives a matrix. Each step takes its function's arguments less
   * the image, which is the previous step's result, and is checked as it is added (the
   * function's TypeError is thrown then). Awaited, the chain runs as one job on libuv's
   * pool and settles with the last step's matrix; imencode and imwrite end it and give its
   * Promise. A failed step rejects with its function's error, whose `step` says which.
   */
  interface ImageChain extends PromiseLike<Mat> {
    gaussianBlur(ksize: Size, sigmaX: number, sigmaY?: number): ImageChain;
    resize(dsize: Size, interpolation?: number): ImageChain;
    cvtColor(code: number): ImageChain;
    imencode(ext: string, params?: EncoderParams): Promise<Buffer>;
    imwrite(path: string, params?: EncoderParams): Promise<boolean>;
    // biome-ignore lint/suspicious/noExplicitAny: a rejection's reason is typed as Promise's own catch types it
    catch<T = never>(onRejected?: ((reason: any) => T | PromiseLike<T>) | null): Promise<Mat | T>;
    finally(onFinally?: (() => void) | null): Promise<Mat>;
  }
  interface BytesChain {
    imdecode(flags?: number, options?: DecodeOptions | null): ImageChain;
  }
  interface PathChain {
    imread(flags?: number, options?: DecodeOptions | null): ImageChain;
  }
  /** Which step of a chain an error came from: its place (0 for the first) and function. */
  interface ChainStep {
    index: number;
    name: 'imdecode' | 'imread' | 'gaussianBlur' | 'resize' | 'cvtColor' | 'imencode' | 'imwrite';
  }
  /**
   * A chain of steps that runs as one job: from an image file's bytes (or their chunks),
   * a path, or a matrix, which its first step reads and copies as it is added.
   */
  function chain(bytes: ArrayBufferView | readonly ArrayBufferView[]): BytesChain;
  function chain(path: string): PathChain;
  function chain(image: MatLike): ImageChain;
}

export = promises;
