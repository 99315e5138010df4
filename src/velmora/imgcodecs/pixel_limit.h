#ifndef VELMORA_IMGCODECS_PIXEL_LIMIT_H_
#define VELMORA_IMGCODECS_PIXEL_LIMIT_H_

#include <cstddef>
#include <cstdint>

namespace Velmora::ImgCodecs {

// Throws OperationError (the fixed "pixels over the limit" message) when the image file in
// `bytes` declares more than `limit` pixels (width x height, as its header says): judged
// from the header alone, before the library takes any memory for pixels.
void CheckPixelLimit(const uint8_t* bytes, size_t size, uint64_t limit);

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_PIXEL_LIMIT_H_
