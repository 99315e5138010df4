// The library's EXIF reader (exif.cpp, the same in 4.6 and 4.10), as far as it decides the
// orientation: it reads the first directory's entries in order, stops at the first it
// cannot read (keeping what it read before), and keeps the first entry of each tag.
#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

struct ParsingError {};

class ExifBlock {
 public:
  ExifBlock(const HeaderBytes& bytes, uint64_t offset, uint64_t size) : bytes_(bytes), offset_(offset), size_(size) {
    // 'II' is Intel order; 'MM', or anything else, is read as Motorola's.
    intel_ = size >= 1 && Byte(0) == 'I' && (size == 1 || Byte(1) == 'I');
  }

  uint64_t size() const { return size_; }

  uint32_t U16(uint64_t at) const {
    if (at + 1 >= size_) throw ParsingError{};
    const uint32_t a = Byte(at), b = Byte(at + 1);
    return intel_ ? (a | b << 8) : (a << 8 | b);
  }
  uint32_t U32(uint64_t at) const {
    if (at + 3 >= size_) throw ParsingError{};
    const uint32_t a = Byte(at), b = Byte(at + 1), c = Byte(at + 2), d = Byte(at + 3);
    return intel_ ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
  }

 private:
  uint32_t Byte(uint64_t at) const { return static_cast<uint32_t>(bytes_.At(offset_ + at)); }

  const HeaderBytes& bytes_;
  uint64_t offset_;
  uint64_t size_;
  bool intel_ = false;
};

enum Tag : uint32_t {
  kImageDescription = 0x010E,
  kMake = 0x010F,
  kModel = 0x0110,
  kOrientation = 0x0112,
  kXResolution = 0x011A,
  kYResolution = 0x011B,
  kResolutionUnit = 0x0128,
  kSoftware = 0x0131,
  kDateTime = 0x0132,
  kWhitePoint = 0x013E,
  kPrimaryChromaticities = 0x013F,
  kYCbCrCoefficients = 0x0211,
  kYCbCrPositioning = 0x0213,
  kReferenceBlackWhite = 0x0214,
  kCopyright = 0x8298,
};

// What getString checks before copying (it copies from offset 8 of the block, not of the
// entry, when the string fits in the entry).
void CheckString(const ExifBlock& block, uint64_t entry) {
  const uint64_t size = block.U32(entry + 4);
  const uint64_t at = size > 4 ? block.U32(entry + 8) : 8;
  if (at > block.size() || at + size > block.size()) throw ParsingError{};
}

// Rational values at the offset the entry holds, as many as the reader takes.
void CheckRationals(const ExifBlock& block, uint64_t entry, int count) {
  uint32_t at = block.U32(entry + 8);
  for (int i = 0; i < count; ++i, at += 8) {
    block.U32(at);
    block.U32(static_cast<uint64_t>(at) + 4);
  }
}

}  // namespace

std::optional<int> ExifOrientation(const HeaderBytes& bytes, uint64_t offset, uint64_t size) {
  if (size == 0) return std::nullopt;
  const ExifBlock block(bytes, offset, size);
  std::optional<int> orientation;
  try {
    if (block.U16(2) != 0x2A) return std::nullopt;
    uint32_t at = block.U32(4);
    const uint32_t entries = block.U16(at);
    at += 2;
    for (uint32_t entry = 0; entry < entries; ++entry, at += 12) {
      switch (block.U16(at)) {
        case kImageDescription:
        case kMake:
        case kModel:
        case kSoftware:
        case kDateTime:
        case kCopyright:
          CheckString(block, at);
          break;
        case kOrientation: {
          const int value = static_cast<int>(block.U16(at + 8));
          if (!orientation) orientation = value;
          break;
        }
        case kXResolution:
        case kYResolution:
          CheckRationals(block, at, 1);
          break;
        case kWhitePoint:
          CheckRationals(block, at, 2);
          break;
        case kPrimaryChromaticities:
        case kReferenceBlackWhite:
          CheckRationals(block, at, 6);
          break;
        case kYCbCrCoefficients:
          CheckRationals(block, at, 3);
          break;
        case kResolutionUnit:
        case kYCbCrPositioning:
          block.U16(at + 8);
          break;
        default:
          break;
      }
    }
  } catch (const ParsingError&) {
  }
  return orientation;
}

}  // namespace Velmora::ImgCodecs::Header
