// Decoding image files from memory and encoding them into memory.
#include <opencv2/imgcodecs.hpp>

#include <climits>

#include "velmora/common/arguments.h"
#include "velmora/common/operation.h"
#include "velmora/imgcodecs/operations.h"

namespace Velmora::ImgCodecs {

using Common::Capture;
using Common::HasOptional;
using Common::Kind;
using Common::ReadArgument;

ImdecodeCall::Arguments ImdecodeCall::Read(const Napi::CallbackInfo& info, Capture) {
  if (info.Length() < 1 || !(info[0].IsTypedArray() || info[0].IsDataView())) {
    throw Common::ArgumentError("期望 Buffer、TypedArray 或 DataView 参数");
  }
  Arguments arguments{cv::Mat(), cv::IMREAD_COLOR};
  if (HasOptional(info, 1, Kind::Number)) arguments.flags = ReadArgument<int>(info[1]);
  // The bytes are taken last, after every argument is read, and copied: the decoding runs
  // later, on another thread.
  const Common::ByteView bytes = Common::ViewBytes(info.Env(), info[0]);
  // The library takes the bytes as one row of a matrix, at most 2^31 - 1 of them.
  if (bytes.size > 0 && bytes.size <= INT_MAX) {
    cv::Mat(1, static_cast<int>(bytes.size), CV_8U, bytes.data).copyTo(arguments.bytes);
  }
  return arguments;
}

cv::Mat ImdecodeCall::Run(Arguments& arguments) {
  return arguments.bytes.empty() ? cv::Mat() : cv::imdecode(arguments.bytes, arguments.flags);
}

Napi::Value ImdecodeCall::Return(Napi::Env env, Arguments&, cv::Mat& image) {
  if (image.empty()) throw Common::OperationError("无法解码图像");
  return Common::TypeConverter<cv::Mat>::ToNapi(env, image);
}

ImencodeCall::Arguments ImencodeCall::Read(const Napi::CallbackInfo& info, Capture) {
  return ReadNameAndImage(info);
}

std::optional<std::vector<uchar>> ImencodeCall::Run(Arguments& arguments) {
  std::vector<uchar> encoded;
  if (!cv::imencode(arguments.name, arguments.image.mat(), encoded)) return std::nullopt;
  return encoded;
}

Napi::Value ImencodeCall::Return(Napi::Env env, Arguments& arguments, std::optional<std::vector<uchar>>& encoded) {
  if (!encoded) throw Common::OperationError("无法编码图像: " + arguments.name);
  return Napi::Buffer<uchar>::Copy(env, encoded->data(), encoded->size());
}

}  // namespace Velmora::ImgCodecs
