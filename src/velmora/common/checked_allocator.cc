#include "velmora/common/checked_allocator.h"

namespace Velmora::Common {

namespace {

// Refuses, with the library's own error, sizes whose byte count does not fit in a size_t.
void RequireSizeFits(int dims, const int* sizes, int type) {
  size_t total = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; --i) {
    if (__builtin_mul_overflow(total, static_cast<size_t>(sizes[i]), &total)) {
      CV_Error(cv::Error::StsOutOfRange, "The total matrix size does not fit to \"size_t\" type");
    }
  }
}

// The library's own allocator, after the size check.
class CheckedAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    if (data0 == nullptr) RequireSizeFits(dims, sizes, type);
    return library_->allocate(dims, sizes, type, data0, step, flags, usage);
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return library_->allocate(data, flags, usage);
  }
  // The matrices it made name the library's allocator as theirs, so they never come here.
  void deallocate(cv::UMatData* data) const override { library_->deallocate(data); }

 private:
  cv::MatAllocator* library_ = cv::Mat::getStdAllocator();
};

}  // namespace

void InstallCheckedAllocator() {
  // Never destroyed: the library may allocate until the very end of the process.
  static CheckedAllocator* const checked = new CheckedAllocator();
  cv::Mat::setDefaultAllocator(checked);
}

}  // namespace Velmora::Common
