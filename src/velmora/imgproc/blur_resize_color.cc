// Gaussian smoothing, resizing and colour-space conversion.
#include <opencv2/core/version.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "velmora/common/arguments.h"
#include "velmora/common/operation.h"
#include "velmora/imgproc/color_guards.h"
#include "velmora/imgproc/imgproc.h"
#include "velmora/imgproc/operations.h"

// OpenCV 4.11 added a trailing algorithm-hint argument. The default hint is the
// library's accurate path, the only path older versions have.
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 11)
#define VELMORA_DEFAULT_ALGORITHM_HINT , cv::ALGO_HINT_DEFAULT
#else
#define VELMORA_DEFAULT_ALGORITHM_HINT
#endif

namespace Velmora::ImgProc {

using Common::Capture;
using Common::Destination;
using Common::LibraryAccess;
using Common::MatShape;
using Common::HasOptional;
using Common::Kind;
using Common::ReadArgument;
using Common::ReadSource;
using Common::RequireArguments;

namespace {

// The shape a result of `source` will have, `size` and `type`; none for an empty source,
// which the library refuses.
std::optional<MatShape> ResultShape(const cv::Mat& source, cv::Size size, int type) {
  if (source.empty()) return std::nullopt;
  return MatShape{size.height, size.width, type};
}

// The type of a colour conversion's result, learnt from the library on a small sample of
// the source's type. None when the sample's result has another size (the library sizes
// such results itself) or the library refuses the sample (the real call will say why).
std::optional<int> SampleColorResultType(int sourceType, int code) {
  try {
    Common::LibraryWork work(LibraryAccess::kShared);
    const cv::Mat sample(2, 2, sourceType, cv::Scalar::all(0));
    cv::Mat result;
    cv::cvtColor(sample, result, code);
    if (result.rows == sample.rows && result.cols == sample.cols) return result.type();
  } catch (const cv::Exception&) {
    // Left to the real call.
  }
  return std::nullopt;
}

// The same, remembered for the process: a conversion's result type depends only on the
// source's type and the code, and the sample costs two allocations and a library call.
// Every environment asks, so the table is shared and locked; it stops growing at a bound
// that real programs, with a handful of conversions, never reach.
std::optional<int> ColorResultType(int sourceType, int code) {
  constexpr size_t kRemembered = 4096;
  constexpr int kNone = -1;
  static std::mutex* const mutex = new std::mutex();
  static auto* const known = new std::unordered_map<uint64_t, int>();
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(code)) << 32) | static_cast<uint32_t>(sourceType);
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (const auto found = known->find(key); found != known->end()) {
      return found->second == kNone ? std::nullopt : std::optional<int>(found->second);
    }
  }
  const std::optional<int> type = SampleColorResultType(sourceType, code);
  std::lock_guard<std::mutex> lock(*mutex);
  if (known->size() < kRemembered) known->emplace(key, type.value_or(kNone));
  return type;
}

}  // namespace

GaussianBlurCall::Arguments GaussianBlurCall::Read(const Napi::CallbackInfo& info, Capture capture) {
  RequireArguments(info, "期望 Mat 对象、Size 对象和数字参数", {Kind::Object, Kind::Object, Kind::Number});
  Arguments arguments{ReadSource(info[0]), ReadArgument<cv::Size>(info[1]), ReadArgument<double>(info[2]), 0.0, {}};
  if (HasOptional(info, 3, Kind::Number)) arguments.sigmaY = ReadArgument<double>(info[3]);
  const Destination destination = Destination::Read(info, 4);
  const cv::Mat& source = arguments.source.Bind(capture);
  arguments.target.Prepare(info.Env(), ResultShape(source, source.size(), source.type()), destination,
                           arguments.source, capture);
  return arguments;
}

cv::Mat GaussianBlurCall::Run(Arguments& arguments) {
  cv::Mat result = arguments.target.mat();
  cv::GaussianBlur(arguments.source.mat(), result, arguments.kernel, arguments.sigmaX, arguments.sigmaY,
                   cv::BORDER_DEFAULT VELMORA_DEFAULT_ALGORITHM_HINT);
  return result;
}

Napi::Value GaussianBlurCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& result) {
  return arguments.target.Return(env, result);
}

ResizeCall::Arguments ResizeCall::Read(const Napi::CallbackInfo& info, Capture capture) {
  RequireArguments(info, "期望 Mat 对象和 Size 对象参数", {Kind::Object, Kind::Object});
  Arguments arguments{ReadSource(info[0]), ReadArgument<cv::Size>(info[1]), cv::INTER_LINEAR, {}};
  if (HasOptional(info, 2, Kind::Number)) arguments.interpolation = ReadArgument<int>(info[2]);
  const Destination destination = Destination::Read(info, 3);
  const cv::Mat& source = arguments.source.Bind(capture);
  arguments.target.Prepare(info.Env(), ResultShape(source, arguments.size, source.type()), destination,
                           arguments.source, capture);
  return arguments;
}

cv::Mat ResizeCall::Run(Arguments& arguments) {
  cv::Mat result = arguments.target.mat();
  cv::resize(arguments.source.mat(), result, arguments.size, 0.0, 0.0, arguments.interpolation);
  return result;
}

Napi::Value ResizeCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& result) {
  return arguments.target.Return(env, result);
}

CvtColorCall::Arguments CvtColorCall::Read(const Napi::CallbackInfo& info, Capture capture) {
  RequireArguments(info, "期望 Mat 对象和数字参数", {Kind::Object, Kind::Number});
  Arguments arguments{ReadSource(info[0]), ReadArgument<int>(info[1]), {}, std::nullopt};
  const Destination destination = Destination::Read(info, 2);
  const cv::Mat& source = arguments.source.Bind(capture);
  const std::optional<int> type = source.empty() ? std::nullopt : ColorResultType(source.type(), arguments.code);
  if (type && ConvertsPastOddRows(source, arguments.code)) {
    arguments.spareRowType = type;  // the result is then copied, and a destination ignored
    return arguments;
  }
  arguments.target.Prepare(info.Env(), type ? ResultShape(source, source.size(), *type) : std::nullopt, destination,
                           arguments.source, capture);
  return arguments;
}

cv::Mat CvtColorCall::Run(Arguments& arguments) {
  cv::Mat& source = arguments.source.mat();
  GuardHlsHue(source, arguments.code);
  cv::Mat result = arguments.target.mat();
  if (arguments.spareRowType) {
    source = CopyWithSpareRow(source);
    result = WithSpareRow(source.rows, source.cols, *arguments.spareRowType);
  }
  cv::cvtColor(source, result, arguments.code, 0 VELMORA_DEFAULT_ALGORITHM_HINT);
  return result;
}

Napi::Value CvtColorCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& result) {
  return arguments.target.Return(env, result);
}

Napi::Value GaussianBlur(const Napi::CallbackInfo& info) {
  return Common::RunNow<GaussianBlurCall>(info);
}

Napi::Value Resize(const Napi::CallbackInfo& info) {
  return Common::RunNow<ResizeCall>(info);
}

Napi::Value CvtColor(const Napi::CallbackInfo& info) {
  return Common::RunNow<CvtColorCall>(info);
}

}  // namespace Velmora::ImgProc
