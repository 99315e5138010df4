// Colour-space conversion.
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "velmora/common/messages.h"
#include "velmora/common/operation.h"
#include "velmora/imgproc/algorithm_hint.h"
#include "velmora/imgproc/color_guards.h"
#include "velmora/imgproc/imgproc_calls.h"

namespace Velmora::ImgProc {

using Common::Capture;
using Common::Kind;

namespace {

// The type of a colour conversion's result, learnt from the library on a small sample of
// the source's type. None when the sample's result has another size (the library sizes
// such results itself) or the library refuses the sample (the real call will say why).
std::optional<int> SampleColorResultType(int sourceType, int code) {
  try {
    Common::LibraryWork work(Common::LibraryAccess::kShared);
    const cv::Mat sample(2, 2, sourceType, cv::Scalar::all(0));
    cv::Mat result;
    cv::cvtColor(sample, result, code);
    if (result.rows == sample.rows && result.cols == sample.cols) return result.type();
  } catch (const cv::Exception&) {
    // Left to the real call.
  }
  return std::nullopt;
}

}  // namespace

// The result type, remembered for the process: a conversion's result type depends only on the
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

CvtColorCall::Arguments CvtColorCall::Read(const Napi::CallbackInfo& info, Capture capture) {
  Common::RequireArguments(info, Messages::kExpectMatNumber, {Kind::Object, Kind::Number});
  Arguments arguments{Common::ReadSource(info[0]), Common::ReadArgument<int>(info[1]), {}, std::nullopt};
  const Common::Destination destination = Common::Destination::Read(info, 2);
  // The hue guard inspects and changes pixels: it gets a copy of its own.
  const bool guarded = GuardsHlsHue(arguments.source.type(), arguments.code);
  const cv::Mat& source = arguments.source.Bind(guarded ? Capture::kPrivate : capture);
  const std::optional<int> type = source.empty() ? std::nullopt : ColorResultType(source.type(), arguments.code);
  if (type && ConvertsPastOddRows(source, arguments.code)) {
    arguments.sparePixelType = type;  // the result is then packed, and a destination ignored
    return arguments;
  }
  arguments.target.Prepare(info.Env(), type ? Common::ResultShape(source, source.size(), *type) : std::nullopt,
                           destination, arguments.source, capture);
  return arguments;
}

cv::Mat CvtColorCall::Run(Arguments& arguments) {
  cv::Mat& source = arguments.source.mat();
  if (GuardsHlsHue(source.type(), arguments.code)) MakeHuesReducible(source);
  cv::Mat result = arguments.target.mat();
  if (arguments.sparePixelType) {
    source = CopyWithSpareRow(source);
    result = WithSparePixels(source.rows, source.cols, *arguments.sparePixelType);
  }
  cv::cvtColor(source, result, arguments.code, 0 VELMORA_DEFAULT_ALGORITHM_HINT);
  return result;
}

Napi::Value CvtColorCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& result) {
  return arguments.target.Return(env, result);
}

}  // namespace Velmora::ImgProc
