// The library's build information, thread count, tick counter and version numbers.
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>

#include <algorithm>
#include <string>

#include "velmora/common/arguments.h"
#include "velmora/common/operation.h"
#include "velmora/core/core.h"

namespace Velmora::Core {

using Common::Capture;
using Common::LibraryAccess;
using Common::RunNow;

namespace {

// setNumThreads clamps larger counts to this: the library's thread pool crashes the
// process when asked for millions of threads, and no machine needs more than a few
// thousand. Zero and negative counts keep the library's own meaning.
constexpr int kMaxThreads = 4096;

// A call without arguments whose result is one value.
template <typename T, T (*Ask)(), LibraryAccess Access = LibraryAccess::kShared>
struct Query {
  static constexpr LibraryAccess kAccess = Access;
  struct Arguments {};
  static Arguments Read(const Napi::CallbackInfo&, Capture) { return {}; }
  static T Run(Arguments&) { return Ask(); }
  static Napi::Value Return(Napi::Env env, Arguments&, T& value) { return Common::TypeConverter<T>::ToNapi(env, value); }
};

std::string BuildInformation() { return cv::getBuildInformation(); }
long long TickCount() { return static_cast<long long>(cv::getTickCount()); }
// The version numbers are those of the headers the addon was compiled against.
int VersionMajor() { return CV_VERSION_MAJOR; }
int VersionMinor() { return CV_VERSION_MINOR; }
int VersionRevision() { return CV_VERSION_REVISION; }

struct SetNumThreadsCall {
  static constexpr LibraryAccess kAccess = LibraryAccess::kExclusive;
  struct Arguments {
    int count;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Capture) {
    Common::RequireArguments(info, "期望数字参数", {Common::Kind::Number});
    return {Common::ReadArgument<int>(info[0])};
  }
  static Common::Nothing Run(Arguments& arguments) {
    cv::setNumThreads(std::min(arguments.count, kMaxThreads));
    return {};
  }
  static Napi::Value Return(Napi::Env env, Arguments&, Common::Nothing&) { return env.Undefined(); }
};

}  // namespace

Napi::Value GetBuildInformation(const Napi::CallbackInfo& info) {
  return RunNow<Query<std::string, BuildInformation>>(info);
}

Napi::Value GetNumThreads(const Napi::CallbackInfo& info) {
  return RunNow<Query<int, cv::getNumThreads>>(info);
}

Napi::Value SetNumThreads(const Napi::CallbackInfo& info) {
  return RunNow<SetNumThreadsCall>(info);
}

Napi::Value GetTickCount(const Napi::CallbackInfo& info) {
  return RunNow<Query<long long, TickCount>>(info);
}

Napi::Value GetTickFrequency(const Napi::CallbackInfo& info) {
  return RunNow<Query<double, cv::getTickFrequency>>(info);
}

Napi::Value GetVersionMajor(const Napi::CallbackInfo& info) {
  return RunNow<Query<int, VersionMajor, LibraryAccess::kNone>>(info);
}

Napi::Value GetVersionMinor(const Napi::CallbackInfo& info) {
  return RunNow<Query<int, VersionMinor, LibraryAccess::kNone>>(info);
}

Napi::Value GetVersionRevision(const Napi::CallbackInfo& info) {
  return RunNow<Query<int, VersionRevision, LibraryAccess::kNone>>(info);
}

}  // namespace Velmora::Core
