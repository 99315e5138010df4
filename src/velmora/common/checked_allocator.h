#ifndef VELMORA_COMMON_CHECKED_ALLOCATOR_H_
#define VELMORA_COMMON_CHECKED_ALLOCATOR_H_

#include <opencv2/core.hpp>

namespace Velmora::Common {

// Makes the library's default allocator refuse a matrix whose byte count does not fit in a
// size_t. The library multiplies the sizes unchecked, so 2^26 x 2^26 elements of 4096 bytes
// wrap to 0 bytes, which it allocates and then writes far past. Every allocation of the
// process goes through the check; installing it again changes nothing.
void InstallCheckedAllocator();

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_CHECKED_ALLOCATOR_H_
