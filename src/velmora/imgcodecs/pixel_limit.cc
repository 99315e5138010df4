/*
 * Finds the size that a PNG or JPEG declares by reading its header bytes, and throws when width
 * times height exceeds the limit. Bytes in which no size is found pass without an error.
 */
#include "velmora/imgcodecs/pixel_limit.h"

#include <optional>
#include <utility>

#include "velmora/common/failure.h"
#include "velmora/common/messages.h"

namespace Velmora::ImgCodecs {

namespace {

uint32_t Big16(const uint8_t* at) { return static_cast<uint32_t>(at[0]) << 8 | at[1]; }
uint32_t Big32(const uint8_t* at) { return Big16(at) << 16 | Big16(at + 2); }

// Width and height of a JPEG's frame header, or of a PNG's IHDR.
std::optional<std::pair<uint64_t, uint64_t>> DeclaredSize(const uint8_t* bytes, size_t size) {
  if (size >= 24 && Big32(bytes) == 0x89504E47 && Big32(bytes + 12) == 0x49484452) {
    return std::make_pair<uint64_t, uint64_t>(Big32(bytes + 16), Big32(bytes + 20));
  }
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  size_t at = 2;
  while (at + 4 <= size) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const size_t length = Big16(bytes + at + 2);
    // C4, C8 and CC lie within the range but do not start a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 7 && at + 9 <= size) {
      // Height is stored before width: FF C0 00 11 08 01 E0 02 80 gives 640 x 480.
      return std::make_pair<uint64_t, uint64_t>(Big16(bytes + at + 7), Big16(bytes + at + 5));
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    // The length counts its own two bytes but not the marker's two, so 16 moves on by 18.
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

void CheckPixelLimit(const uint8_t* bytes, size_t size, uint64_t limit) {
  const auto declared = DeclaredSize(bytes, size);
  // Both factors are below 2^32, so the product fits in 64 bits.
  if (declared && declared->first * declared->second > limit) {
    throw Common::OperationError(Messages::kInputPixelsOverLimit);
  }
}

}  // namespace Velmora::ImgCodecs
