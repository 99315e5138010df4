// Reading and writing image files.
#include <opencv2/imgcodecs.hpp>

#include <optional>
#include <string>
#include <vector>

#include "velmora/common/messages.h"
#include "velmora/common/operation.h"
#include "velmora/imgcodecs/file_reader.h"
#include "velmora/imgcodecs/file_writer.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"

namespace Velmora::ImgCodecs {

using Common::Capture;
using Common::Kind;

namespace {

// The library takes a path as a C string, so a NUL would make it open (or overwrite) the
// file named by the part before it. Such a path names no file.
bool NamesAFile(const std::string& path) { return path.find('\0') == std::string::npos; }

// Encoder parameters: when passed, an array of numbers of even length.
std::vector<int> ReadParams(const Napi::CallbackInfo& info, size_t index) {
  // Leaving the argument out and passing undefined both mean no parameters; any other value that
  // is not an array, null included, throws.
  if (index >= info.Length() || info[index].IsUndefined()) return {};
  if (!info[index].IsArray()) throw Common::ArgumentError(Messages::kExpectEncoderParams);
  std::vector<int> params = Common::ReadArrayArgument<int>(
      info[index].As<Napi::Array>(), Messages::kExpectEncoderParams, [](Napi::Value item) -> std::optional<int> {
        // The kind is tested before the item is read, so a string or an object comes back as
        // nullopt instead of being turned into an int.
        if (!Common::IsKind(item, Kind::Number)) return std::nullopt;
        return Common::ReadArgument<int>(item);
      });
  // The list is flat pairs of parameter id and value: IMWRITE_JPEG_QUALITY, 90 passes, a third
  // number alone throws, and an empty array passes as no parameters.
  if (params.size() % 2 != 0) throw Common::ArgumentError(Messages::kExpectEncoderParams);
  return params;
}

}  // namespace

// IMREAD_UNCHANGED is -1, every bit set, so clearing the GDAL bit (8) would make it -9 and it
// would no longer compare equal. It is passed through whole; other flags just lose the bit, 9
// becoming 1.
int WithoutGdal(int flags) { return flags == cv::IMREAD_UNCHANGED ? flags : flags & ~cv::IMREAD_LOAD_GDAL; }

ImreadCall::Arguments ImreadCall::Read(const Napi::CallbackInfo& info, Capture) {
  Common::RequireArguments(info, Messages::kExpectString, {Kind::String});
  Arguments arguments{Common::ReadArgument<std::string>(info[0]), cv::IMREAD_COLOR, {}};
  if (Common::HasOptional(info, 1, Kind::Number)) arguments.flags = WithoutGdal(Common::ReadArgument<int>(info[1]));
  return arguments;
}

cv::Mat ImreadCall::Run(Arguments& arguments) {
  // An empty Mat is how Run reports failure; Return turns it into the error that names the path.
  return NamesAFile(arguments.path) ? ReadImageFile(arguments.path, arguments.flags) : cv::Mat();
}

ImreadCall::Arguments ImreadWithOptionsCall::Read(const Napi::CallbackInfo& info, Capture capture) {
  Arguments arguments = ImreadCall::Read(info, capture);
  arguments.options = ReadDecodeOptions(info, 2);
  return arguments;
}

cv::Mat ImreadWithOptionsCall::Run(Arguments& arguments) {
  if (!NamesAFile(arguments.path)) return cv::Mat();
  const std::optional<cv::Mat> bytes = ReadFileBytes(arguments.path);
  // When the bytes cannot be had, the path goes to ReadImageFile with the flags alone; the options
  // take part only in DecodeBytes.
  if (!bytes) return ReadImageFile(arguments.path, arguments.flags);
  return DecodeBytes(*bytes, arguments.flags, arguments.options);
}

Napi::Value ImreadCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& image) {
  if (image.empty()) throw Common::OperationError(Messages::kCannotReadImage + arguments.path);
  return Common::TypeConverter<cv::Mat>::ToNapi(env, image);
}

NameAndImage ReadNameAndImage(const Napi::CallbackInfo& info, std::optional<size_t> paramsIndex) {
  Common::RequireArguments(info, Messages::kExpectStringAndMat, {Kind::String, Kind::Object});
  NameAndImage arguments{Common::ReadArgument<std::string>(info[0]), Common::ReadSource(info[1]), {}};
  if (paramsIndex) arguments.params = ReadParams(info, *paramsIndex);
  // Binding comes last, so a bad parameter list has already thrown before the image is bound with
  // kCopy.
  arguments.image.Bind(Capture::kCopy);
  return arguments;
}

ImwriteCall::Arguments ImwriteCall::Read(const Napi::CallbackInfo& info, Capture) {
  return ReadNameAndImage(info, std::nullopt);
}

ImwriteCall::Arguments ImwriteWithParamsCall::Read(const Napi::CallbackInfo& info, Capture) {
  return ReadNameAndImage(info, 2);
}

bool ImwriteCall::Run(Arguments& arguments) {
  // A name with a NUL stops at the first test, before WriteImageFile is called, and the caller
  // gets false where reading such a path gives an error.
  return NamesAFile(arguments.name) && WriteImageFile(arguments.name, arguments.image.mat(), arguments.params);
}

Napi::Value ImwriteCall::Return(Napi::Env env, Arguments&, bool& written) { return Napi::Boolean::New(env, written); }

}  // namespace Velmora::ImgCodecs
