#ifndef VELMORA_COMMON_ALIGNED_MEMORY_H_
#define VELMORA_COMMON_ALIGNED_MEMORY_H_

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace Velmora::Common {

// Aligned memory from the system: C17's aligned_alloc, or on Windows, whose C runtime has
// none, _aligned_malloc, whose blocks only _aligned_free may give back.
inline void* AllocateAligned(size_t alignment, size_t bytes) noexcept {
#if defined(_WIN32)
  return _aligned_malloc(bytes, alignment);
#else
  return std::aligned_alloc(alignment, bytes);
#endif
}

inline void FreeAligned(void* memory) noexcept {
#if defined(_WIN32)
  _aligned_free(memory);
#else
  std::free(memory);
#endif
}

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_ALIGNED_MEMORY_H_
