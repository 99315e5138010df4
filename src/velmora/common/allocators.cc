#include "velmora/common/allocators.h"

namespace Velmora::Common {

namespace {

// Row-major strides for `sizes`, and the byte count, refused when it does not fit.
size_t LayOut(int dims, const int* sizes, int type, size_t* step) {
  size_t total = CV_ELEM_SIZE(type);
  for (int i = dims - 1; i >= 0; --i) {
    if (step) step[i] = total;
    if (__builtin_mul_overflow(total, static_cast<size_t>(sizes[i]), &total)) {
      CV_Error(cv::Error::StsOutOfRange, "The total matrix size does not fit to \"size_t\" type");
    }
  }
  return total;
}

// The library's own allocator, after the size check.
class CheckedAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    if (data0 == nullptr) LayOut(dims, sizes, type, nullptr);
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

cv::Mat BufferAllocator::NewMatrix() const {
  cv::Mat mat;
  mat.allocator = const_cast<BufferAllocator*>(this);
  return mat;
}

cv::UMatData* BufferAllocator::allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                                        cv::AccessFlag flags, cv::UMatUsageFlags usage) const {
  // Storage the caller provides, and a matrix the library creates on one of its worker
  // threads (where Node-API must not be called), are left to the library's own allocator.
  // A throw makes the library fall back to it as well.
  if (data0 != nullptr || std::this_thread::get_id() != thread_) {
    return cv::Mat::getDefaultAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
  }
  const size_t total = LayOut(dims, sizes, type, step);
  void* bytes = nullptr;
  napi_value buffer = nullptr;
  if (napi_create_buffer(env_, total, &bytes, &buffer) != napi_ok) {
    // Whatever Node-API left pending would be thrown over the library's own result; the
    // fallback allocation then fails or succeeds on its own terms.
    napi_value ignored;
    bool pending = false;
    if (napi_is_exception_pending(env_, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env_, &ignored);
    CV_Error(cv::Error::StsNoMem, "no Buffer for the result");
  }
  auto* data = new cv::UMatData(this);
  data->data = data->origdata = static_cast<uchar*>(bytes);
  data->size = total;
  data->userdata = buffer;  // a handle of the current call's scope
  return data;
}

bool BufferAllocator::allocate(cv::UMatData* data, cv::AccessFlag, cv::UMatUsageFlags) const {
  return data != nullptr;
}

void BufferAllocator::deallocate(cv::UMatData* data) const {
  // The bytes are the Buffer's, freed by the engine once JavaScript lets go of it.
  delete data;
}

Napi::Value BufferAllocator::BufferOf(const cv::Mat& mat) {
  const cv::UMatData* data = mat.u;
  if (data == nullptr || dynamic_cast<const BufferAllocator*>(data->currAllocator) == nullptr) return Napi::Value();
  const bool wholeBuffer = mat.isContinuous() && mat.data == data->data && mat.total() * mat.elemSize() == data->size;
  if (!wholeBuffer) return Napi::Value();
  const auto* allocator = static_cast<const BufferAllocator*>(data->currAllocator);
  return Napi::Value(allocator->env_, static_cast<napi_value>(data->userdata));
}

}  // namespace Velmora::Common
