#ifndef VELMORA_COMMON_ALLOCATORS_H_
#define VELMORA_COMMON_ALLOCATORS_H_

#include <napi.h>

#include <opencv2/core.hpp>

#include <thread>

namespace Velmora::Common {

// Makes the library's default allocator refuse a matrix whose byte count does not fit in a
// size_t. The library multiplies the sizes unchecked, so 2^26 x 2^26 elements of 4096 bytes
// wrap to 0 bytes, which it allocates and then writes far past. Every allocation of the
// process goes through the check; installing it again changes nothing.
void InstallCheckedAllocator();

// Lets the library write a result straight into a new Node.js Buffer: a matrix from
// NewMatrix() gets its element storage, when the library creates it, from a Buffer made
// on this call's thread, and TypeConverter<cv::Mat>::ToNapi then hands that Buffer to
// JavaScript instead of copying into another. The Buffer's memory belongs to the engine;
// the matrix only borrows it for the call. Lives on a handler's stack, for one call.
class BufferAllocator : public cv::MatAllocator {
 public:
  explicit BufferAllocator(Napi::Env env) : env_(env), thread_(std::this_thread::get_id()) {}

  // An empty matrix whose storage, once the library creates it, is a Buffer.
  cv::Mat NewMatrix() const;

  // The Buffer whose bytes are exactly `mat`'s elements, or an empty value when `mat` does
  // not cover a Buffer of this kind end to end (it was made elsewhere, or is a view).
  static Napi::Value BufferOf(const cv::Mat& mat);

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override;
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
  void deallocate(cv::UMatData* data) const override;

 private:
  Napi::Env env_;
  std::thread::id thread_;
};

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_ALLOCATORS_H_
