// Reading and writing image files; the library opens, decodes or encodes, and closes them.
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "velmora/common/arguments.h"
#include "velmora/common/call_frame.h"
#include "velmora/common/type_converters.h"
#include "velmora/imgcodecs/imgcodecs.h"

namespace Velmora::ImgCodecs {

using Common::HasOptional;
using Common::Kind;
using Common::RequireArguments;
using Common::RunGuarded;
using Common::TypeConverter;

namespace {

// The library takes a path as a C string, so a NUL would make it open (or overwrite) the
// file named by the part before it. Such a path names no file.
bool NamesAFile(const std::string& path) {
  return path.find('\0') == std::string::npos;
}

}  // namespace

// imread(path[, flags = IMREAD_COLOR])
Napi::Value Imread(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    RequireArguments(info, "期望字符串参数", {Kind::String});
    const std::string path = TypeConverter<std::string>::FromNapi(info[0]);
    const int flags = HasOptional(info, 1, Kind::Number) ? TypeConverter<int>::FromNapi(info[1]) : cv::IMREAD_COLOR;
    const cv::Mat image = NamesAFile(path) ? cv::imread(path, flags) : cv::Mat();
    if (image.empty()) throw Common::OperationError("无法读取图像: " + path);
    return TypeConverter<cv::Mat>::ToNapi(info.Env(), image);
  });
}

// imwrite(path, image): false when the library could not write the file.
Napi::Value Imwrite(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    RequireArguments(info, "期望字符串和 Mat 对象参数", {Kind::String, Kind::Object});
    const std::string path = TypeConverter<std::string>::FromNapi(info[0]);
    const cv::Mat image = TypeConverter<cv::Mat>::FromNapi(info[1]);
    const bool written = NamesAFile(path) && cv::imwrite(path, image, std::vector<int>());
    return Napi::Boolean::New(info.Env(), written);
  });
}

}  // namespace Velmora::ImgCodecs
