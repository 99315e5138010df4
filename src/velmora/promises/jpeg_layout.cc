/*
 * Reads a JPEG's headers to choose the strongest reduced decode that still covers a target size,
 * without decoding a pixel. ShrinkingFlags asks ReadJpegLayout for the frame size and orientation;
 * that walks the marker segments up to the first frame header and hands APP1 payloads to
 * ExifOrientation. Both parsers read through Reader, whose bounds test has to come before its
 * reads. When the headers can't be followed, the caller's flags come back unchanged.
 */
#include "velmora/promises/jpeg_layout.h"

#include <opencv2/imgcodecs.hpp>

#include <cstring>

namespace Velmora::Promises {

namespace {

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size, bool bigEndian) : bytes_(bytes), size_(size), big_(bigEndian) {}
  // Compares by subtraction because `at + count` could wrap for a huge offset. U16 and U32 check
  // nothing themselves, so their range must be established first.
  bool Has(size_t at, size_t count) const { return at <= size_ && count <= size_ - at; }
  uint32_t U16(size_t at) const {
    return big_ ? (bytes_[at] << 8 | bytes_[at + 1]) : (bytes_[at + 1] << 8 | bytes_[at]);
  }
  uint32_t U32(size_t at) const { return big_ ? (U16(at) << 16 | U16(at + 2)) : (U16(at + 2) << 16 | U16(at)); }

 private:
  const uint8_t* bytes_;
  size_t size_;
  bool big_;
};

// The orientation tag of an APP1 segment's EXIF block (TIFF header, then the first IFD).
std::optional<int> ExifOrientation(const uint8_t* data, size_t size) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  // Six signature bytes plus the 8-byte TIFF header: this makes the fixed reads at offsets 0 to 7
  // below valid without Has.
  if (size < sizeof(kExif) + 8 || std::memcmp(data, kExif, sizeof(kExif)) != 0) return std::nullopt;
  const uint8_t* tiff = data + sizeof(kExif);
  const size_t length = size - sizeof(kExif);
  bool big = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return std::nullopt;
  }
  const Reader in(tiff, length, big);
  if (in.U16(2) != 42) return std::nullopt;
  // Offsets in the block count from the TIFF header, not from the file or segment start.
  const size_t ifd = in.U32(4);
  if (!in.Has(ifd, 2)) return std::nullopt;
  const size_t count = in.U16(ifd);
  for (size_t entry = 0; entry < count; ++entry) {
    // Entries are 12 bytes after a 2-byte count: with the IFD at 8, entry 1 starts at 8 + 2 + 12 =
    // 22. A short value sits at the front of the value field, at byte 8, in either byte order.
    const size_t at = ifd + 2 + entry * 12;
    if (!in.Has(at, 12)) return std::nullopt;
    if (in.U16(at) == 0x0112) return static_cast<int>(in.U16(at + 8));
  }
  return std::nullopt;
}

bool IsFrameMarker(uint8_t marker) {
  // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<JpegLayout> ReadJpegLayout(const uint8_t* bytes, size_t size) {
  // The signature the library's JPEG decoder recognises.
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return std::nullopt;
  const Reader in(bytes, size, true);
  JpegLayout layout;
  bool orientationSeen = false;
  size_t at = 2;
  while (in.Has(at, 2)) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      // Advances one byte only, as this second 0xFF may itself begin the marker.
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    // End of image or start of scan: no frame header came first.
    if (marker == 0xD9 || marker == 0xDA || !in.Has(at, 2)) return std::nullopt;
    // The length counts its own two bytes, so 16 means 14 of payload, and `at + length` is the
    // next marker.
    const size_t length = in.U16(at);
    if (length < 2 || !in.Has(at, length)) return std::nullopt;
    if (marker == 0xE1 && !orientationSeen) {
      // An APP1 without the tag, such as XMP, leaves the search open for a later one; an
      // out-of-range value ends it and keeps 1.
      if (const std::optional<int> orientation = ExifOrientation(bytes + at + 2, length - 2)) {
        orientationSeen = true;
        if (*orientation >= 1 && *orientation <= 8) layout.orientation = *orientation;
      }
    } else if (IsFrameMarker(marker)) {
      if (length < 7) return std::nullopt;
      // After the length (2 bytes) and precision (1) come height, then width.
      layout.frame = cv::Size(static_cast<int>(in.U16(at + 5)), static_cast<int>(in.U16(at + 3)));
      return layout;
    }
    at += length;
  }
  return std::nullopt;
}

int ShrinkingFlags(const uint8_t* bytes, size_t size, int flags, cv::Size target) {
  // The orientation bit is set aside so that the mode can be compared whole, and is put back on
  // the reduced flag.
  const int base = flags & ~cv::IMREAD_IGNORE_ORIENTATION;
  if (base != cv::IMREAD_COLOR && base != cv::IMREAD_GRAYSCALE) return flags;
  if (target.width <= 0 || target.height <= 0) return flags;
  const std::optional<JpegLayout> layout = ReadJpegLayout(bytes, size);
  if (!layout || layout->frame.width <= 0 || layout->frame.height <= 0) return flags;
  cv::Size shown = layout->frame;
  // Orientations 5 to 8 turn the image a quarter: the decode swaps its width and height.
  if ((flags & cv::IMREAD_IGNORE_ORIENTATION) == 0 && layout->orientation >= 5) {
    shown = cv::Size(shown.height, shown.width);
  }
  static constexpr int kColour[] = {cv::IMREAD_REDUCED_COLOR_8, cv::IMREAD_REDUCED_COLOR_4, cv::IMREAD_REDUCED_COLOR_2};
  static constexpr int kGrey[] = {cv::IMREAD_REDUCED_GRAYSCALE_8, cv::IMREAD_REDUCED_GRAYSCALE_4,
                                  cv::IMREAD_REDUCED_GRAYSCALE_2};
  static constexpr int kDenominators[] = {8, 4, 2};
  // Strongest reduction first, so the first fit wins. For 1001 x 667 and a target of 250 x 160,
  // 1/8 gives 126 x 84, too small; 1/4 gives 251 x 167 and is chosen.
  for (size_t i = 0; i < 3; ++i) {
    const int denominator = kDenominators[i];
    // The decoder scales each side to its ceiling.
    const int width = (shown.width + denominator - 1) / denominator;
    const int height = (shown.height + denominator - 1) / denominator;
    if (width >= target.width && height >= target.height) {
      return (base == cv::IMREAD_COLOR ? kColour[i] : kGrey[i]) | (flags & cv::IMREAD_IGNORE_ORIENTATION);
    }
  }
  return flags;
}

}  // namespace Velmora::Promises
