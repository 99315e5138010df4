#ifndef VELMORA_PROMISES_JPEG_LAYOUT_H_
#define VELMORA_PROMISES_JPEG_LAYOUT_H_

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Velmora::Promises {

// What a JPEG file's headers say before any pixel is decoded: its frame's size, and the
// EXIF orientation (1 to 8; 1 when there is none or it is out of range).
struct JpegLayout {
  cv::Size frame;
  int orientation = 1;
};

// The layout of the JPEG file in `bytes`, or none when they do not start like one the
// library's JPEG decoder takes, or no frame header comes before the scan.
std::optional<JpegLayout> ReadJpegLayout(const uint8_t* bytes, size_t size);

// The read flags that decode `bytes` at the largest reduction (1/2, 1/4, 1/8) whose image,
// in the orientation the decode gives it, still covers `target` in both directions; `flags`
// itself when no reduction does, the bytes are no JPEG, or `flags` asks for more than
// colour or grey (any depth, channel or reduction of its own).
int ShrinkingFlags(const uint8_t* bytes, size_t size, int flags, cv::Size target);

}  // namespace Velmora::Promises

#endif  // VELMORA_PROMISES_JPEG_LAYOUT_H_
