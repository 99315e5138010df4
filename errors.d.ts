// Declarations for velmora/errors: the fixed texts of Velmora's errors under English names,
// and kindOf(error), what kind of failure an error is.

declare namespace errors {
  /**
   * What kind of failure an error is:
   * - `argument`: an argument is missing or of the wrong kind (the EXPECT_ texts, and
   *   Node-API's NUMBER_EXPECTED and INVALID_ARGUMENT for a matrix's or a size's fields);
   * - `not-an-image`: the file or the bytes hold no image the library can read (a missing
   *   file, a folder, an empty, truncated-to-nothing, corrupt or text file alike);
   * - `too-large`: the image's header declares more pixels than the call's
   *   limitInputPixels allows (velmora/promises' decodes); nothing was decoded;
   * - `encode-failed`: the encoder failed to make the file's bytes;
   * - `conflict`: setNumThreads beside an earlier Velmora that cannot share the library's lock;
   * - `cancelled`: a Promise call whose work the host cancelled;
   * - `out-of-memory`: memory the call needed could not be had (a failed allocation in the
   *   addon or the library, or a result larger than a Buffer can hold);
   * - `library`: OpenCV refused the call (its own message follows LIBRARY_PREFIX);
   * - `not-implemented`: a function not implemented yet;
   * - `internal`: any other failure inside the addon.
   */
  type Kind = 'argument' | 'not-an-image' | 'too-large' | 'encode-failed' | 'conflict' | 'cancelled' | 'out-of-memory' | 'library' | 'not-implemented' | 'internal';

  /** The texts byte for byte; those ending in ": " are followed by a path, an extension or the library's message. */
  const messages: {
    // <messages>
    /** before OpenCV's own message: "OpenCV error: " */
    readonly LIBRARY_PREFIX: 'OpenCV 错误: ';
    /** before the reason of any other failure inside the addon: "error: " */
    readonly STANDARD_PREFIX: '错误: ';
    /** "an unknown error occurred" */
    readonly UNKNOWN: '发生未知错误';
    /** a failed allocation, when not even its message fits */
    readonly OUT_OF_MEMORY: '错误: std::bad_alloc';
    /** expected a number */
    readonly EXPECT_NUMBER: '期望数字参数';
    /** expected a string */
    readonly EXPECT_STRING: '期望字符串参数';
    /** expected a string and a Mat object */
    readonly EXPECT_STRING_AND_MAT: '期望字符串和 Mat 对象参数';
    /** expected a Mat, a Size and a number */
    readonly EXPECT_MAT_SIZE_NUMBER: '期望 Mat 对象、Size 对象和数字参数';
    /** expected a Mat and a Size */
    readonly EXPECT_MAT_SIZE: '期望 Mat 对象和 Size 对象参数';
    /** expected a Mat and a number */
    readonly EXPECT_MAT_NUMBER: '期望 Mat 对象和数字参数';
    /** expected a Buffer, TypedArray or DataView */
    readonly EXPECT_BYTES: '期望 Buffer、TypedArray 或 DataView 参数';
    readonly EXPECT_ENCODER_PARAMS: '期望由整数键和值交替组成的偶数长度数组参数';
    /** expected an options object */
    readonly EXPECT_OPTIONS: '期望选项对象参数';
    /** expected shrinkOnLoad: a boolean */
    readonly EXPECT_SHRINK_ON_LOAD: '期望 shrinkOnLoad 为布尔值';
    /** expected a count or a boolean */
    readonly EXPECT_LIMIT_INPUT_PIXELS: '期望 limitInputPixels 为非负整数或布尔值';
    /** expected a Mat object */
    readonly EXPECT_MAT_OBJECT: '错误: 期望 Mat 对象';
    /** expected a Point object */
    readonly EXPECT_POINT_OBJECT: '错误: 期望 Point 对象';
    /** expected a Rect object */
    readonly EXPECT_RECT_OBJECT: '错误: 期望 Rect 对象';
    /** expected a Size object */
    readonly EXPECT_SIZE_OBJECT: '错误: 期望 Size 对象';
    /** expected a Scalar array or a number */
    readonly EXPECT_SCALAR: '错误: 期望 Scalar 数组或数字';
    /** expected an array of Point2f */
    readonly EXPECT_POINT_ARRAY: '错误: 期望 Point2f 数组';
    /** expected an array of Rect */
    readonly EXPECT_RECT_ARRAY: '错误: 期望 Rect 数组';
    /** cannot read the image: <path> */
    readonly CANNOT_READ_IMAGE: '无法读取图像: ';
    /** cannot decode the image */
    readonly CANNOT_DECODE_IMAGE: '无法解码图像';
    /** cannot encode the image: <ext> */
    readonly CANNOT_ENCODE_IMAGE: '无法编码图像: ';
    readonly INPUT_PIXELS_OVER_LIMIT: '图像像素数超出限制';
    /** setNumThreads beside a copy of an earlier Velmora that uses the same OpenCV without sharing its lock */
    readonly THREADS_NOT_SHARED: '无法设置线程数: 进程中另一份 Velmora 与本份共用 OpenCV 却不共用其锁';
    readonly CHAIN_STARTED: '链已开始运行，不能再添加步骤';
    readonly CHAIN_EMPTY: '链中没有步骤';
    /** a Promise whose work the host cancelled (its environment was going away) */
    readonly CANCELLED: '操作已取消';
    /** after the handler's name: "... is not implemented yet" */
    readonly NOT_IMPLEMENTED: ' 函数尚未实现';
    /** a field read as a number is missing or not a number (Node-API's own text) */
    readonly NUMBER_EXPECTED: 'A number was expected';
    /** a matrix's data is there but is no typed array (Node-API's own text) */
    readonly INVALID_ARGUMENT: 'Invalid argument';
    // </messages>
  };

  const KINDS: readonly Kind[];

  /** The kind of a Velmora error; null for anything else (what an argument's getter threw, say). */
  function kindOf(error: unknown): Kind | null;
}

export = errors;
