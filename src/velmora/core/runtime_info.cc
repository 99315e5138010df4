// The library's build information, thread count, tick counter and version numbers.
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>

#include <algorithm>
#include <string>

#include "velmora/common/arguments.h"
#include "velmora/common/call_frame.h"
#include "velmora/common/type_converters.h"
#include "velmora/core/core.h"

namespace Velmora::Core {

using Common::RunGuarded;
using Common::TypeConverter;

namespace {

// setNumThreads clamps larger counts to this: the library's thread pool crashes the
// process when asked for millions of threads, and no machine needs more than a few
// thousand. Zero and negative counts keep the library's own meaning.
constexpr int kMaxThreads = 4096;

}  // namespace

Napi::Value GetBuildInformation(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    return TypeConverter<std::string>::ToNapi(info.Env(), cv::getBuildInformation());
  });
}

Napi::Value GetNumThreads(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] { return TypeConverter<int>::ToNapi(info.Env(), cv::getNumThreads()); });
}

Napi::Value SetNumThreads(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    Common::RequireArguments(info, "期望数字参数", {Common::Kind::Number});
    const int count = TypeConverter<int>::FromNapi(info[0]);
    cv::setNumThreads(std::min(count, kMaxThreads));
    return info.Env().Undefined();
  });
}

Napi::Value GetTickCount(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    return TypeConverter<long long>::ToNapi(info.Env(), static_cast<long long>(cv::getTickCount()));
  });
}

Napi::Value GetTickFrequency(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] { return TypeConverter<double>::ToNapi(info.Env(), cv::getTickFrequency()); });
}

// The version numbers are those of the headers the addon was compiled against.
Napi::Value GetVersionMajor(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] { return TypeConverter<int>::ToNapi(info.Env(), CV_VERSION_MAJOR); });
}

Napi::Value GetVersionMinor(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] { return TypeConverter<int>::ToNapi(info.Env(), CV_VERSION_MINOR); });
}

Napi::Value GetVersionRevision(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] { return TypeConverter<int>::ToNapi(info.Env(), CV_VERSION_REVISION); });
}

}  // namespace Velmora::Core
