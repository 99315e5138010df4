/*
 * Copies a block of memory with one memcpy or, when it is large and the library is idle, in
 * parallel stripes under the shared library lock.
 */
#include "velmora/common/bulk_copy.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "velmora/common/library_work.h"

namespace Velmora::Common {

namespace {

// Below two stripes' worth, waking the library's threads costs more than it saves.
constexpr size_t kStripeBytes = size_t{1} << 20;

}  // namespace

void CopyBytes(void* to, const void* from, size_t size) {
  if (size < 2 * kStripeBytes || !LibraryIdle()) {
    // The pointers may be null for an empty block, which memcpy does not allow even for zero
    // bytes.
    if (size > 0) std::memcpy(to, from, size);
    return;
  }
  LibraryWork work(LibraryAccess::kShared);
  const int stripes = std::max(1, std::min(cv::getNumThreads(), static_cast<int>(size / kStripeBytes)));
  auto* target = static_cast<uint8_t*>(to);
  const auto* source = static_cast<const uint8_t*>(from);
  cv::parallel_for_(
      cv::Range(0, stripes),
      [&](const cv::Range& range) {
        // Both cuts use one formula, so neighbouring stripes meet exactly: 10 bytes in 3 stripes
        // are cut at 0, 3, 6 and 10.
        const size_t begin = size * range.start / stripes;
        const size_t end = size * range.end / stripes;
        std::memcpy(target + begin, source + begin, end - begin);
      },
      stripes);
}

}  // namespace Velmora::Common
