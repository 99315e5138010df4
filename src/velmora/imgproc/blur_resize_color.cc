// Gaussian smoothing, resizing and colour-space conversion.
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>

#include "velmora/common/arguments.h"
#include "velmora/common/call_frame.h"
#include "velmora/common/type_converters.h"
#include "velmora/imgproc/hls_hue.h"
#include "velmora/imgproc/imgproc.h"

// OpenCV 4.10 added a trailing algorithm-hint argument. The default hint is the
// library's accurate path, the only path older versions have.
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 10)
#define VELMORA_DEFAULT_ALGORITHM_HINT , cv::ALGO_HINT_DEFAULT
#else
#define VELMORA_DEFAULT_ALGORITHM_HINT
#endif

namespace Velmora::ImgProc {

using Common::HasOptional;
using Common::Kind;
using Common::RequireArguments;
using Common::RunGuarded;
using Common::TypeConverter;

// gaussianBlur(src, ksize, sigmaX[, sigmaY = 0])
Napi::Value GaussianBlur(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    RequireArguments(info, "期望 Mat 对象、Size 对象和数字参数", {Kind::Object, Kind::Object, Kind::Number});
    const cv::Mat source = TypeConverter<cv::Mat>::FromNapi(info[0]);
    const cv::Size kernel = TypeConverter<cv::Size>::FromNapi(info[1]);
    const double sigmaX = TypeConverter<double>::FromNapi(info[2]);
    const double sigmaY = HasOptional(info, 3, Kind::Number) ? TypeConverter<double>::FromNapi(info[3]) : 0.0;
    cv::Mat result;
    cv::GaussianBlur(source, result, kernel, sigmaX, sigmaY, cv::BORDER_DEFAULT VELMORA_DEFAULT_ALGORITHM_HINT);
    return TypeConverter<cv::Mat>::ToNapi(info.Env(), result);
  });
}

// resize(src, dsize[, interpolation = INTER_LINEAR]): always exactly dsize.
Napi::Value Resize(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    RequireArguments(info, "期望 Mat 对象和 Size 对象参数", {Kind::Object, Kind::Object});
    const cv::Mat source = TypeConverter<cv::Mat>::FromNapi(info[0]);
    const cv::Size size = TypeConverter<cv::Size>::FromNapi(info[1]);
    const int interpolation =
        HasOptional(info, 2, Kind::Number) ? TypeConverter<int>::FromNapi(info[2]) : cv::INTER_LINEAR;
    cv::Mat result;
    cv::resize(source, result, size, 0.0, 0.0, interpolation);
    return TypeConverter<cv::Mat>::ToNapi(info.Env(), result);
  });
}

// cvtColor(src, code): the channel count follows from the code.
Napi::Value CvtColor(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    RequireArguments(info, "期望 Mat 对象和数字参数", {Kind::Object, Kind::Number});
    cv::Mat source = TypeConverter<cv::Mat>::FromNapi(info[0]);
    const int code = TypeConverter<int>::FromNapi(info[1]);
    GuardHlsHue(source, code);
    cv::Mat result;
    cv::cvtColor(source, result, code, 0 VELMORA_DEFAULT_ALGORITHM_HINT);
    return TypeConverter<cv::Mat>::ToNapi(info.Env(), result);
  });
}

}  // namespace Velmora::ImgProc
