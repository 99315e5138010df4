// Reading and writing image files; the library opens, decodes or encodes, and closes them.
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "velmora/common/arguments.h"
#include "velmora/common/operation.h"
#include "velmora/imgcodecs/imgcodecs.h"
#include "velmora/imgcodecs/operations.h"

namespace Velmora::ImgCodecs {

using Common::Capture;
using Common::HasOptional;
using Common::Kind;
using Common::ReadArgument;
using Common::ReadSource;
using Common::RequireArguments;

namespace {

// The library takes a path as a C string, so a NUL would make it open (or overwrite) the
// file named by the part before it. Such a path names no file.
bool NamesAFile(const std::string& path) {
  return path.find('\0') == std::string::npos;
}

}  // namespace

ImreadCall::Arguments ImreadCall::Read(const Napi::CallbackInfo& info, Capture) {
  RequireArguments(info, "期望字符串参数", {Kind::String});
  Arguments arguments{ReadArgument<std::string>(info[0]), cv::IMREAD_COLOR};
  if (HasOptional(info, 1, Kind::Number)) arguments.flags = ReadArgument<int>(info[1]);
  return arguments;
}

cv::Mat ImreadCall::Run(Arguments& arguments) {
  return NamesAFile(arguments.path) ? cv::imread(arguments.path, arguments.flags) : cv::Mat();
}

Napi::Value ImreadCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& image) {
  if (image.empty()) throw Common::OperationError("无法读取图像: " + arguments.path);
  return Common::TypeConverter<cv::Mat>::ToNapi(env, image);
}

NameAndImage ReadNameAndImage(const Napi::CallbackInfo& info) {
  RequireArguments(info, "期望字符串和 Mat 对象参数", {Kind::String, Kind::Object});
  NameAndImage arguments{ReadArgument<std::string>(info[0]), ReadSource(info[1])};
  arguments.image.Bind(Capture::kCopy);
  return arguments;
}

ImwriteCall::Arguments ImwriteCall::Read(const Napi::CallbackInfo& info, Capture) {
  return ReadNameAndImage(info);
}

bool ImwriteCall::Run(Arguments& arguments) {
  return NamesAFile(arguments.name) && cv::imwrite(arguments.name, arguments.image.mat(), std::vector<int>());
}

Napi::Value ImwriteCall::Return(Napi::Env env, Arguments&, bool& written) {
  return Napi::Boolean::New(env, written);
}

Napi::Value Imread(const Napi::CallbackInfo& info) {
  return Common::RunNow<ImreadCall>(info);
}

Napi::Value Imwrite(const Napi::CallbackInfo& info) {
  return Common::RunNow<ImwriteCall>(info);
}

}  // namespace Velmora::ImgCodecs
