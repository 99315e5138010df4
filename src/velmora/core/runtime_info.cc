// The library's build information, thread count, tick counter and version numbers.
#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>

#include <algorithm>
#include <string>

#include "velmora/common/arguments.h"
#include "velmora/common/failure.h"
#include "velmora/common/messages.h"
#include "velmora/core/core_calls.h"

namespace Velmora::Core {

namespace {

// setNumThreads clamps larger counts to this: the library's thread pool crashes the
// process when asked for millions of threads, and no machine needs more than a few
// thousand. Zero and negative counts keep the library's own meaning.
constexpr int kMaxThreads = 4096;

}  // namespace

std::string BuildInformation() { return cv::getBuildInformation(); }
int NumThreads() { return cv::getNumThreads(); }
long long TickCount() { return static_cast<long long>(cv::getTickCount()); }
double TickFrequency() { return cv::getTickFrequency(); }
int VersionMajor() { return CV_VERSION_MAJOR; }
int VersionMinor() { return CV_VERSION_MINOR; }
int VersionRevision() { return CV_VERSION_REVISION; }

SetNumThreadsCall::Arguments SetNumThreadsCall::Read(const Napi::CallbackInfo& info, Common::Capture) {
  Common::RequireArguments(info, Messages::kExpectNumber, {Common::Kind::Number});
  Arguments arguments{Common::ReadArgument<int>(info[0])};
  if (!Common::LibraryLockShared()) throw Common::OperationError(Messages::kThreadsNotShared);
  return arguments;
}

Common::Nothing SetNumThreadsCall::Run(Arguments& arguments) {
  cv::setNumThreads(std::min(arguments.count, kMaxThreads));
  return {};
}

}  // namespace Velmora::Core
