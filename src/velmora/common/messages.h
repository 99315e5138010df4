#ifndef VELMORA_COMMON_MESSAGES_H_
#define VELMORA_COMMON_MESSAGES_H_

// Every fixed message the addon makes, byte for byte as callers see them (UTF-8). The
// placeholders' "<Handler> 函数尚未实现" ("... is not implemented yet") is made from each
// handler's name in function_table.h.
namespace Velmora::Messages {

// How a failure is translated: the prefix of a library error ("OpenCV error: "), of any
// other standard exception ("error: "), the whole message for anything else ("an unknown
// error occurred"), and what a failed allocation says when not even its message fits.
inline constexpr char kLibraryPrefix[] = "OpenCV 错误: ";
inline constexpr char kStandardPrefix[] = "错误: ";
inline constexpr char kUnknown[] = "发生未知错误";
inline constexpr char kOutOfMemory[] = "错误: std::bad_alloc";

// Argument checks, raised as TypeError.
inline constexpr char kExpectNumber[] = "期望数字参数";                               // a number
inline constexpr char kExpectString[] = "期望字符串参数";                             // a string
inline constexpr char kExpectStringAndMat[] = "期望字符串和 Mat 对象参数";            // a string and a Mat object
inline constexpr char kExpectMatSizeNumber[] = "期望 Mat 对象、Size 对象和数字参数";  // a Mat, a Size and a number
inline constexpr char kExpectMatSize[] = "期望 Mat 对象和 Size 对象参数";             // a Mat and a Size
inline constexpr char kExpectMatNumber[] = "期望 Mat 对象和数字参数";                 // a Mat and a number
inline constexpr char kExpectBytes[] = "期望 Buffer、TypedArray 或 DataView 参数";  // a Buffer, TypedArray or DataView
// Encoder parameters: an array of alternating integer keys and values, of even length.
inline constexpr char kExpectEncoderParams[] = "期望由整数键和值交替组成的偶数长度数组参数";
// velmora/promises' decode options: an object, whose shrinkOnLoad is a boolean and whose
// limitInputPixels is a non-negative integer or a boolean.
inline constexpr char kExpectOptions[] = "期望选项对象参数";                 // an options object
inline constexpr char kExpectShrinkOnLoad[] = "期望 shrinkOnLoad 为布尔值";  // shrinkOnLoad: a boolean
inline constexpr char kExpectLimitInputPixels[] = "期望 limitInputPixels 为非负整数或布尔值";  // a count or a boolean

// Converters meeting a value of the wrong kind (std::invalid_argument, so "错误: " first).
inline constexpr char kExpectMatObject[] = "期望 Mat 对象";        // a Mat object
inline constexpr char kExpectPointObject[] = "期望 Point 对象";    // a Point object
inline constexpr char kExpectRectObject[] = "期望 Rect 对象";      // a Rect object
inline constexpr char kExpectSizeObject[] = "期望 Size 对象";      // a Size object
inline constexpr char kExpectScalar[] = "期望 Scalar 数组或数字";  // a Scalar array or a number
inline constexpr char kExpectPointArray[] = "期望 Point2f 数组";   // an array of Point2f
inline constexpr char kExpectRectArray[] = "期望 Rect 数组";       // an array of Rect

// The functions' own failures, raised as Error.
inline constexpr char kCannotReadImage[] = "无法读取图像: ";    // cannot read the image: <path>
inline constexpr char kCannotDecodeImage[] = "无法解码图像";    // cannot decode the image
inline constexpr char kCannotEncodeImage[] = "无法编码图像: ";  // cannot encode the image: <ext>
// A decode refused before any pixel memory is taken: the image's header declares more
// pixels (width x height) than the call's limitInputPixels allows, or a size beyond the
// library's own bound (OPENCV_IO_MAX_IMAGE_PIXELS, _WIDTH, _HEIGHT).
inline constexpr char kInputPixelsOverLimit[] = "图像像素数超出限制";
// Another copy of the addon uses the same OpenCV under a lock this one cannot share.
inline constexpr char kThreadsNotShared[] = "无法设置线程数: 进程中另一份 Velmora 与本份共用 OpenCV 却不共用其锁";
// A chain of velmora/promises: a step added once it has started, and one awaited with no step.
inline constexpr char kChainStarted[] = "链已开始运行，不能再添加步骤";
inline constexpr char kChainEmpty[] = "链中没有步骤";
// A Promise whose work the host cancelled (its environment was going away).
inline constexpr char kCancelled[] = "操作已取消";

}  // namespace Velmora::Messages

#endif  // VELMORA_COMMON_MESSAGES_H_
