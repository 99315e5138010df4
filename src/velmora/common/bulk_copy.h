#ifndef VELMORA_COMMON_BULK_COPY_H_
#define VELMORA_COMMON_BULK_COPY_H_

#include <cstddef>

namespace Velmora::Common {

// memcpy for the addon's copies of whole images on the JavaScript thread: the source a
// Promise call keeps, a result copied into a Buffer or a destination. One thread cannot
// use the memory's bandwidth (6 MB took 970 µs on one, 240 µs in 15 stripes here), so a
// large copy runs in stripes on the library's threads while no call is using them; the
// JavaScript thread waits meanwhile, so nothing the caller runs can reach the bytes.
void CopyBytes(void* to, const void* from, size_t size);

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_BULK_COPY_H_
