// The TIFF decoder's header (grfmt_tiff.cpp): libtiff 4.5's TIFFClientOpen, which reads the
// first directory (TIFFReadDirectory, with the checks that make it fail and the defaults it
// fills in), then the decoder's own reading of its size, photometric interpretation,
// samples, bits and sample format. The decoder turns the pixels by the orientation tag
// itself, whatever the flags ask.
#include <opencv2/core/hal/interface.h>

#include <bitset>
#include <vector>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

enum Tag : uint32_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kStripOffsets = 273,
  kOrientation = 274,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kMinSampleValue = 280,
  kMaxSampleValue = 281,
  kPlanarConfig = 284,
  kTransferFunction = 301,
  kColorMap = 320,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kExtraSamples = 338,
  kSampleFormat = 339,
  kSMinSampleValue = 340,
  kSMaxSampleValue = 341,
  kYCbCrSubsampling = 530,
  kImageDepth = 32997,
  kTileDepth = 32998,
  kDataType = 32996,
};

enum Type : uint32_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
  kIfd = 13,
  kLong8 = 16,
  kSLong8 = 17,
  kIfd8 = 18,
};

uint32_t TypeWidth(uint32_t type) {
  switch (type) {
    case kByte:
    case kAscii:
    case kSByte:
    case kUndefined:
      return 1;
    case kShort:
    case kSShort:
      return 2;
    case kLong:
    case kSLong:
    case kFloat:
    case kIfd:
      return 4;
    case kRational:
    case kSRational:
    case kDouble:
    case kLong8:
    case kSLong8:
    case kIfd8:
      return 8;
    default:
      return 0;
  }
}

constexpr uint32_t kPhotometricMinIsWhite = 0, kPhotometricMinIsBlack = 1, kPhotometricRgb = 2;
constexpr uint32_t kPhotometricPalette = 3, kPhotometricYCbCr = 6, kPhotometricLogLuv = 32845;
constexpr uint32_t kCompressionNone = 1, kCompressionOldJpeg = 6;
constexpr uint32_t kPlanarContig = 1, kPlanarSeparate = 2;
constexpr uint32_t kSampleUint = 1, kSampleInt = 2, kSampleFloat = 3;
constexpr uint64_t kMaxTagData = 2147483647;   // MAX_SIZE_TAG_DATA
constexpr uint32_t kMaxStripResize = 1000000;  // LIBTIFF_STRILE_ARRAY_MAX_RESIZE_COUNT's default

// TIFFReadDirEntry's outcomes.
enum class Err { kOk, kCount, kType, kIo, kRange, kPsdif, kSizesan };

struct Entry {
  uint32_t tag;
  uint32_t type;
  uint64_t count;
  uint64_t field;  // where the entry's value-or-offset field lies in the file
  bool ignore;
};

class TiffFile {
 public:
  TiffFile(const HeaderBytes& bytes, bool little) : bytes_(bytes), little_(little) {}

  const HeaderBytes& bytes() const { return bytes_; }
  bool big = false;

  // An unsigned number of `width` bytes at `at`, in the file's byte order.
  uint64_t Number(uint64_t at, uint32_t width) const {
    if (!bytes_.Has(at, width)) throw EndOfBytes{};
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
      const uint64_t byte = static_cast<uint64_t>(bytes_.At(at + i));
      value |= little_ ? byte << (8 * i) : byte << (8 * (width - 1 - i));
    }
    return value;
  }

 private:
  const HeaderBytes& bytes_;
  bool little_;
};

// Where `target` values of the entry lie (TIFFReadDirEntryArrayWithLimit): in the entry, or
// at the offset it holds, which must lie in the file with all of them.
struct Values {
  Err err;
  uint64_t at = 0;
  uint64_t count = 0;
};

Values Locate(const TiffFile& file, const Entry& entry, uint64_t maxCount, uint32_t destinationWidth) {
  const uint32_t width = TypeWidth(entry.type);
  const uint64_t target = entry.count > maxCount ? maxCount : entry.count;
  if (target == 0 || width == 0) return {Err::kOk, 0, 0};
  if (kMaxTagData / width < target || kMaxTagData / destinationWidth < target) return {Err::kSizesan};
  const uint64_t size = target * width;
  const uint64_t original = (entry.count > 10 ? 10 : entry.count) * width;
  const uint64_t inlineSize = file.big ? 8 : 4;
  if (original <= inlineSize && size <= inlineSize) return {Err::kOk, entry.field, target};
  const uint64_t offset = file.Number(entry.field, file.big ? 8 : 4);
  if (!file.bytes().Has(offset, size)) return {Err::kIo};
  return {Err::kOk, offset, target};
}

// A value of an integer type as a signed 64-bit number (an unsigned 64-bit one beyond that
// range is taken as its maximum, which every range check then rejects).
int64_t Integer(const TiffFile& file, uint32_t type, uint64_t at) {
  switch (type) {
    case kByte:
      return static_cast<int64_t>(file.Number(at, 1));
    case kSByte:
      return static_cast<int8_t>(file.Number(at, 1));
    case kShort:
      return static_cast<int64_t>(file.Number(at, 2));
    case kSShort:
      return static_cast<int16_t>(file.Number(at, 2));
    case kLong:
      return static_cast<int64_t>(file.Number(at, 4));
    case kSLong:
      return static_cast<int32_t>(file.Number(at, 4));
    case kSLong8:
      return static_cast<int64_t>(file.Number(at, 8));
    default: {  // kLong8
      const uint64_t value = file.Number(at, 8);
      return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
    }
  }
}

bool IsInteger(uint32_t type) {
  return type == kByte || type == kSByte || type == kShort || type == kSShort || type == kLong || type == kSLong ||
         type == kLong8 || type == kSLong8;
}

// TIFFReadDirEntryShort / Long: one value, of an integer type, in range.
Err ReadScalar(const TiffFile& file, const Entry& entry, uint64_t most, uint64_t& value) {
  if (entry.count != 1) return Err::kCount;
  if (!IsInteger(entry.type)) return Err::kType;
  uint64_t at = entry.field;
  // An 8-byte value of a classic file lies at the offset the entry holds.
  if (TypeWidth(entry.type) == 8 && !file.big) {
    at = file.Number(entry.field, 4);
    if (!file.bytes().Has(at, 8)) return Err::kIo;
  }
  const int64_t number = Integer(file, entry.type, at);
  if (number < 0 || static_cast<uint64_t>(number) > most) return Err::kRange;
  value = static_cast<uint64_t>(number);
  return Err::kOk;
}

// TIFFReadDirEntryShortArray: every value read checked; calls `each(i, value)` for them.
template <typename Each>
Err ReadShorts(const TiffFile& file, const Entry& entry, Each each) {
  if (!IsInteger(entry.type)) return Err::kType;
  const Values values = Locate(file, entry, UINT64_MAX, 2);
  if (values.err != Err::kOk) return values.err;
  const uint32_t width = TypeWidth(entry.type);
  for (uint64_t i = 0; i < values.count; ++i) {
    const int64_t number = Integer(file, entry.type, values.at + i * width);
    if (number < 0 || number > 0xFFFF) return Err::kRange;
    each(i, static_cast<uint32_t>(number));
  }
  return Err::kOk;
}

// TIFFReadDirEntryPersampleShort: at least one value per sample, all the same.
Err ReadPerSample(const TiffFile& file, const Entry& entry, uint32_t samples, uint64_t& value) {
  if (entry.count < samples) return Err::kCount;
  bool differ = false;
  const Err err = ReadShorts(file, entry, [&](uint64_t i, uint32_t number) {
    if (i == 0) value = number;
    if (i < samples && number != value) differ = true;
  });
  if (err != Err::kOk) return err;
  if (entry.count == 0) return Err::kOk;
  return differ ? Err::kPsdif : Err::kOk;
}

// Short, or per sample when it holds more than one value.
Err ReadShortPerSample(const TiffFile& file, const Entry& entry, uint32_t samples, uint64_t& value) {
  const Err err = ReadScalar(file, entry, 0xFFFF, value);
  return err == Err::kCount ? ReadPerSample(file, entry, samples, value) : err;
}

// TIFFReadDirEntryLong8ArrayWithLimit, as TIFFFetchStripThing reads the strip arrays:
// the first values, at most `most` of them.
Err ReadLong8s(const TiffFile& file, const Entry& entry, uint64_t most, std::vector<uint64_t>* firsts) {
  if (!IsInteger(entry.type)) return Err::kType;
  const Values values = Locate(file, entry, most, 8);
  if (values.err != Err::kOk) return values.err;
  const uint32_t width = TypeWidth(entry.type);
  const bool signedType =
      entry.type == kSByte || entry.type == kSShort || entry.type == kSLong || entry.type == kSLong8;
  for (uint64_t i = 0; i < values.count; ++i) {
    if (!signedType && (firsts == nullptr || firsts->size() >= 2)) break;
    const int64_t number = Integer(file, entry.type, values.at + i * width);
    if (signedType && number < 0) return Err::kRange;
    if (firsts != nullptr && firsts->size() < 2) firsts->push_back(static_cast<uint64_t>(number));
  }
  return Err::kOk;
}

// The directory as libtiff holds it while reading it.
struct Directory {
  uint32_t width = 0, length = 0, depth = 1;
  uint32_t tileWidth = 0, tileLength = 0, tileDepth = 1;
  uint32_t rowsPerStrip = UINT32_MAX;
  uint32_t bitsPerSample = 1, samplesPerPixel = 1, sampleFormat = kSampleUint;
  uint32_t compression = kCompressionNone, photometric = 0, planar = kPlanarContig, orientation = 1;
  uint32_t extraSamples = 0;
  uint32_t subsampling[2] = {2, 2};
  bool haveDimensions = false, haveTileDimensions = false, havePhotometric = false, haveBitsPerSample = false;
  bool haveSamplesPerPixel = false, haveSampleFormat = false, haveColorMap = false, haveOrientation = false;
  bool haveOffsets = false, haveByteCounts = false, haveRowsPerStrip = false;
  const Entry* offsets = nullptr;
  const Entry* byteCounts = nullptr;
  uint32_t strips = 0;
  bool tiled = false;
};

uint32_t HowMany32(uint32_t x, uint32_t y) { return x < 0xFFFFFFFFu - (y - 1) ? (x + (y - 1)) / y : 0; }
uint64_t HowMany8(uint64_t x) { return (x & 7) ? (x >> 3) + 1 : x >> 3; }
// _TIFFMultiply32 and _TIFFMultiply64: 0 on overflow.
uint32_t Multiply32(uint32_t a, uint32_t b) { return (b != 0 && a > UINT32_MAX / b) ? 0 : a * b; }
uint64_t Multiply64(uint64_t a, uint64_t b) { return (b != 0 && a > UINT64_MAX / b) ? 0 : a * b; }

bool ValidSubsampling(const Directory& d) {
  for (uint32_t s : d.subsampling) {
    if (s != 1 && s != 2 && s != 4) return false;
  }
  return true;
}

// TIFFScanlineSize64, TIFFVStripSize64 and TIFFVTileSize64 as far as they decide whether
// the size is 0 (which the directory read refuses); packed YCbCr counts by its subsampling.
uint64_t ScanlineSize(const Directory& d) {
  uint64_t size;
  if (d.planar == kPlanarContig) {
    if (d.photometric == kPhotometricYCbCr && d.samplesPerPixel == 3) {
      if (!ValidSubsampling(d)) return 0;
      const uint64_t block = d.subsampling[0] * d.subsampling[1] + 2;
      const uint64_t samples = Multiply64(HowMany32(d.width, d.subsampling[0]), block);
      size = (Multiply64(samples, d.bitsPerSample) + 7) / 8 / d.subsampling[1];
    } else {
      size = (Multiply64(Multiply64(d.width, d.samplesPerPixel), d.bitsPerSample) + 7) / 8;
    }
  } else {
    size = (Multiply64(d.width, d.bitsPerSample) + 7) / 8;
  }
  return size;
}

uint64_t PackedSize(const Directory& d, uint32_t across, uint32_t rows) {
  const uint64_t block = d.subsampling[0] * d.subsampling[1] + 2;
  const uint64_t samples = Multiply64(HowMany32(across, d.subsampling[0]), block);
  const uint64_t row = HowMany8(Multiply64(samples, d.bitsPerSample));
  return Multiply64(row, HowMany32(rows, d.subsampling[1]));
}

uint64_t StripSize(const Directory& d) {
  const uint32_t rows = d.rowsPerStrip > d.length ? d.length : d.rowsPerStrip;
  if (d.planar == kPlanarContig && d.photometric == kPhotometricYCbCr) {
    if (d.samplesPerPixel != 3 || !ValidSubsampling(d)) return 0;
    return PackedSize(d, d.width, rows);
  }
  return Multiply64(rows, ScanlineSize(d));
}

uint64_t TileSize(const Directory& d) {
  if (d.tileLength == 0 || d.tileWidth == 0 || d.tileDepth == 0) return 0;
  if (d.planar == kPlanarContig && d.photometric == kPhotometricYCbCr && d.samplesPerPixel == 3) {
    if (!ValidSubsampling(d)) return 0;
    return PackedSize(d, d.tileWidth, d.tileLength);
  }
  uint64_t row = Multiply64(d.bitsPerSample, d.tileWidth);
  if (d.planar == kPlanarContig) row = Multiply64(row, d.samplesPerPixel);
  return Multiply64(d.tileLength, HowMany8(row));
}

[[noreturn]] void Fail(Err err) {
  if (err == Err::kIo) throw EndOfBytes{};
  Refuse();
}

void Require(Err err) {
  if (err != Err::kOk) Fail(err);
}

// The strip or tile array (TIFFFetchStripThing): readable, and as long as the strips, or
// short of them by few enough to be padded.
void FetchStripArray(const TiffFile& file, const Entry& entry, uint32_t strips, std::vector<uint64_t>* firsts) {
  Require(ReadLong8s(file, entry, strips, firsts));
  RefuseUnless(entry.count >= strips || strips <= kMaxStripResize);
  if (firsts != nullptr) {
    while (firsts->size() < 2 && firsts->size() < strips) firsts->push_back(0);
  }
}

// EstimateStripByteCounts, which the directory read falls back on, as far as it fails: for
// a compressed image, on an entry of a type without a size (the uncompressed estimate
// cannot overflow).
void EstimateByteCounts(const TiffFile& file, const std::vector<Entry>& entries, const Directory& d) {
  if (d.compression == kCompressionNone) return;
  uint64_t space = file.big ? 16 + 8 + entries.size() * 20 + 8 : 8 + 2 + entries.size() * 12 + 4;
  for (const Entry& entry : entries) {
    const uint32_t width = TypeWidth(entry.type);
    RefuseUnless(width != 0 && entry.count <= UINT64_MAX / width);
    uint64_t size = width * entry.count;
    if (size <= (file.big ? 8u : 4u)) size = 0;
    RefuseUnless(space <= UINT64_MAX - size);
    space += size;
  }
}

// ByteCountLooksBad, for a single strip: its count is 0, or for an uncompressed image
// runs past the file or is short of the image.
bool ByteCountLooksBad(const TiffFile& file, const Directory& d, uint64_t offset, uint64_t count) {
  if (offset == 0) return false;
  if (count == 0) return true;
  if (d.compression != kCompressionNone) return false;
  const uint64_t size = file.bytes().size();
  if (offset <= size && count > size - offset) return true;
  const uint64_t scanline = ScanlineSize(d);
  if (d.length > 0 && scanline > UINT64_MAX / d.length) return true;
  return count < scanline * d.length;
}

// TIFFReadDirectory for the first directory, as far as success and the fields the
// decoder asks for go.
Directory ReadDirectory(const TiffFile& file, uint64_t offset) {
  RefuseUnless(offset != 0);
  // TIFFFetchDirectory, through the client's seek and read.
  if (offset > file.bytes().size()) throw EndOfBytes{};
  const uint64_t count = file.Number(offset, file.big ? 8 : 2);
  RefuseUnless(count <= 4096 && count != 0);
  const uint64_t size = file.big ? 20 : 12;
  const uint64_t first = offset + (file.big ? 8 : 2);
  if (!file.bytes().Has(first, count * size)) throw EndOfBytes{};
  std::vector<Entry> entries;
  entries.reserve(count);
  std::bitset<65536> seen;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = first + i * size;
    Entry entry{static_cast<uint32_t>(file.Number(at, 2)), static_cast<uint32_t>(file.Number(at + 2, 2)),
                file.Number(at + 4, file.big ? 8 : 4), at + (file.big ? 12 : 8), false};
    // Later entries of a tag already seen are ignored.
    entry.ignore = seen.test(entry.tag);
    seen.set(entry.tag);
    entries.push_back(entry);
  }
  const auto find = [&entries](uint32_t tag) -> Entry* {
    for (Entry& entry : entries) {
      if (entry.tag == tag) return &entry;
    }
    return nullptr;
  };

  Directory d;
  uint64_t value = 0;
  if (Entry* entry = find(kSamplesPerPixel)) {
    Require(ReadScalar(file, *entry, 0xFFFF, value));
    RefuseUnless(value != 0);
    d.samplesPerPixel = static_cast<uint32_t>(value);
    d.haveSamplesPerPixel = true;
    entry->ignore = true;
  }
  if (Entry* entry = find(kCompression)) {
    Require(ReadShortPerSample(file, *entry, d.samplesPerPixel, value));
    d.compression = static_cast<uint32_t>(value);
    entry->ignore = true;
  }

  // The first pass: the fields that size the image, each fatal when unreadable.
  for (Entry& entry : entries) {
    if (entry.ignore) continue;
    switch (entry.tag) {
      case kStripOffsets:
      case kTileOffsets:
        d.haveOffsets = true;
        break;
      case kStripByteCounts:
      case kTileByteCounts:
        d.haveByteCounts = true;
        break;
      case kImageWidth:
      case kImageLength:
      case kImageDepth:
      case kTileWidth:
      case kTileLength:
      case kTileDepth:
      case kRowsPerStrip:
        Require(ReadScalar(file, entry, UINT32_MAX, value));
        if (entry.tag == kImageWidth) {
          d.width = static_cast<uint32_t>(value);
          d.haveDimensions = true;
        } else if (entry.tag == kImageLength) {
          d.length = static_cast<uint32_t>(value);
          d.haveDimensions = true;
        } else if (entry.tag == kImageDepth) {
          d.depth = static_cast<uint32_t>(value);
        } else if (entry.tag == kTileWidth) {
          d.tileWidth = static_cast<uint32_t>(value);
          d.haveTileDimensions = true;
        } else if (entry.tag == kTileLength) {
          d.tileLength = static_cast<uint32_t>(value);
          d.haveTileDimensions = true;
        } else if (entry.tag == kTileDepth) {
          RefuseUnless(value != 0);
          d.tileDepth = static_cast<uint32_t>(value);
        } else {
          RefuseUnless(value != 0);
          d.rowsPerStrip = static_cast<uint32_t>(value);
          d.haveRowsPerStrip = true;
        }
        entry.ignore = true;
        break;
      case kPlanarConfig:
        Require(ReadScalar(file, entry, 0xFFFF, value));
        RefuseUnless(value == kPlanarContig || value == kPlanarSeparate);
        d.planar = static_cast<uint32_t>(value);
        entry.ignore = true;
        break;
      case kExtraSamples: {
        RefuseUnless(entry.count <= 0xFFFF);
        bool valid = true;
        Require(ReadShorts(file, entry,
                           [&valid](uint64_t, uint32_t sample) { valid = valid && (sample <= 2 || sample == 999); }));
        RefuseUnless(entry.count <= d.samplesPerPixel && valid);
        d.extraSamples = static_cast<uint32_t>(entry.count);
        entry.ignore = true;
        break;
      }
      default:
        break;
    }
  }
  if (d.compression == kCompressionOldJpeg && d.planar == kPlanarSeparate) {
    const Entry* offsets = find(kStripOffsets);
    const Entry* counts = find(kStripByteCounts);
    if (offsets != nullptr && offsets->count == 1 && counts != nullptr && counts->count == 1) d.planar = kPlanarContig;
  }
  RefuseUnless(d.haveDimensions);

  // The second pass.
  bool bitsRead = false;
  for (Entry& entry : entries) {
    if (entry.ignore) continue;
    switch (entry.tag) {
      case kMinSampleValue:
      case kMaxSampleValue:
      case kBitsPerSample:
      case kDataType:
      case kSampleFormat:
        Require(ReadShortPerSample(file, entry, d.samplesPerPixel, value));
        if (entry.tag == kBitsPerSample) {
          d.bitsPerSample = static_cast<uint32_t>(value);
          d.haveBitsPerSample = true;
          bitsRead = true;
        } else if (entry.tag == kSampleFormat) {
          RefuseUnless(value >= 1 && value <= 6);
          d.sampleFormat = static_cast<uint32_t>(value);
          d.haveSampleFormat = true;
        } else if (entry.tag == kDataType) {
          // Void, int, unsigned, float: as sample formats 4, 2, 1, 3.
          static constexpr uint32_t kFormats[] = {4, 2, 1, 3};
          RefuseUnless(value <= 3);
          d.sampleFormat = kFormats[value];
          d.haveSampleFormat = true;
        }
        break;
      case kSMinSampleValue:
      case kSMaxSampleValue: {
        RefuseUnless(entry.count == d.samplesPerPixel);
        const uint32_t type = entry.type;
        RefuseUnless(IsInteger(type) || type == kRational || type == kSRational || type == kFloat || type == kDouble);
        Require(Locate(file, entry, UINT64_MAX, 8).err);
        break;
      }
      case kStripOffsets:
      case kTileOffsets:
        d.offsets = &entry;
        break;
      case kStripByteCounts:
      case kTileByteCounts:
        d.byteCounts = &entry;
        break;
      case kColorMap:
      case kTransferFunction: {
        if (!bitsRead || d.bitsPerSample > 24) break;
        const uint64_t perSample = 1ull << d.bitsPerSample;
        const bool single = entry.tag == kTransferFunction && entry.count == perSample;
        if (entry.count != (single ? perSample : 3 * perSample)) break;
        if (ReadShorts(file, entry, [](uint64_t, uint32_t) {}) == Err::kOk && entry.tag == kColorMap) {
          d.haveColorMap = true;
        }
        break;
      }
      case kPhotometric:
        if (ReadScalar(file, entry, 0xFFFF, value) == Err::kOk) {
          d.photometric = static_cast<uint32_t>(value);
          d.havePhotometric = true;
        }
        break;
      case kOrientation:
        if (ReadScalar(file, entry, 0xFFFF, value) == Err::kOk && value >= 1 && value <= 8) {
          d.orientation = static_cast<uint32_t>(value);
          d.haveOrientation = true;
        }
        break;
      case kYCbCrSubsampling: {
        if (entry.count != 2) break;
        uint32_t pair[2] = {0, 0};
        if (ReadShorts(file, entry, [&pair](uint64_t i, uint32_t v) { pair[i] = v; }) == Err::kOk) {
          d.subsampling[0] = pair[0];
          d.subsampling[1] = pair[1];
        }
        break;
      }
      default:
        break;
    }
  }

  // What libtiff assumes of old-style JPEG files.
  if (d.compression == kCompressionOldJpeg) {
    if (!d.havePhotometric) {
      d.photometric = kPhotometricYCbCr;
      d.havePhotometric = true;
    } else if (d.photometric == kPhotometricRgb) {
      d.photometric = kPhotometricYCbCr;
    }
    if (!d.haveBitsPerSample) {
      d.bitsPerSample = 8;
      d.haveBitsPerSample = true;
    }
    if (!d.haveSamplesPerPixel) {
      if (d.photometric == kPhotometricRgb || d.photometric == kPhotometricYCbCr) {
        d.samplesPerPixel = 3;
        d.haveSamplesPerPixel = true;
      } else if (d.photometric == kPhotometricMinIsWhite || d.photometric == kPhotometricMinIsBlack) {
        d.samplesPerPixel = 1;
        d.haveSamplesPerPixel = true;
      }
    }
  }

  if (!d.haveTileDimensions) {
    d.strips = d.rowsPerStrip == UINT32_MAX ? 1 : HowMany32(d.length, d.rowsPerStrip);
    if (d.planar == kPlanarSeparate) d.strips = Multiply32(d.strips, d.samplesPerPixel);
    d.tileWidth = d.width;
    d.tileLength = d.rowsPerStrip;
    d.tileDepth = d.depth;
    d.tiled = false;
  } else {
    uint32_t dx = d.tileWidth, dy = d.tileLength, dz = d.tileDepth;
    if (dx == UINT32_MAX) dx = d.width;
    if (dy == UINT32_MAX) dy = d.length;
    if (dz == UINT32_MAX) dz = d.depth;
    d.strips = (dx == 0 || dy == 0 || dz == 0)
                   ? 0
                   : Multiply32(Multiply32(HowMany32(d.width, dx), HowMany32(d.length, dy)), HowMany32(d.depth, dz));
    if (d.planar == kPlanarSeparate) d.strips = Multiply32(d.strips, d.samplesPerPixel);
    d.tiled = true;
  }
  RefuseUnless(d.strips != 0);
  if (!d.haveOffsets) RefuseUnless(d.compression == kCompressionOldJpeg && !d.tiled && d.strips == 1);
  std::vector<uint64_t> offsets, counts;
  if (d.offsets != nullptr) FetchStripArray(file, *d.offsets, d.strips, &offsets);
  if (d.byteCounts != nullptr) FetchStripArray(file, *d.byteCounts, d.strips, &counts);

  // A palette image without a colour map.
  if (d.photometric == kPhotometricPalette && !d.haveColorMap) {
    if (d.bitsPerSample >= 8 && d.samplesPerPixel == 3) {
      d.photometric = kPhotometricRgb;
    } else if (d.bitsPerSample >= 8) {
      d.photometric = kPhotometricMinIsBlack;
    } else {
      Refuse();
    }
  }
  if (d.compression != kCompressionOldJpeg) {
    if (!d.haveByteCounts) {
      RefuseUnless(!((d.planar == kPlanarContig && d.strips > 1) ||
                     (d.planar == kPlanarSeparate && d.strips != d.samplesPerPixel)));
      EstimateByteCounts(file, entries, d);
    } else if (d.strips == 1 && !d.tiled &&
               ByteCountLooksBad(file, d, offsets.empty() ? 0 : offsets[0], counts.empty() ? 0 : counts[0])) {
      EstimateByteCounts(file, entries, d);
    }
  }

  RefuseUnless(ScanlineSize(d) != 0);
  RefuseUnless(d.tiled ? TileSize(d) != 0 : StripSize(d) != 0);
  return d;
}

}  // namespace

void ReadTiff(const HeaderBytes& bytes, const LibraryCodecs& library, ImageHeader& header) {
  const bool little = bytes.At(0) == 'I';
  TiffFile file(bytes, little);
  const uint64_t version = file.Number(2, 2);
  uint64_t directory;
  if (version == 42) {
    directory = file.Number(4, 4);
  } else {
    RefuseUnless(version == 43);
    RefuseUnless(file.Number(4, 2) == 8 && file.Number(6, 2) == 0);
    directory = file.Number(8, 8);
    file.big = true;
  }
  const Directory d = ReadDirectory(file, directory);

  // The decoder's own reading of the directory.
  RefuseUnless(d.havePhotometric);
  const bool grey = d.photometric == kPhotometricMinIsWhite || d.photometric == kPhotometricMinIsBlack;
  uint32_t bpp = d.haveBitsPerSample ? d.bitsPerSample : 1;
  const uint32_t channels = d.haveSamplesPerPixel ? d.samplesPerPixel : (grey ? 1 : 3);
  header.format = kTiff;
  header.width = static_cast<int>(d.width);
  header.height = static_cast<int>(d.length);
  header.orientation = static_cast<int>(d.orientation);
  header.turnedByDecoder = true;
  header.wideChannels = static_cast<int>(channels);
  if (channels == 3 && d.photometric == kPhotometricLogLuv) {
    header.type = CV_32FC3;
    return;
  }
  if (bpp > 8 && (d.photometric > 2 || (channels != 1 && channels != 3 && channels != 4))) bpp = 8;
  const uint32_t format = d.haveSampleFormat ? d.sampleFormat : kSampleUint;
  RefuseUnless(channels >= 1 && channels <= 4);
  const int cn = static_cast<int>(channels);
  const bool integer = format == kSampleUint || format == kSampleInt;
  switch (bpp) {
    case 1:
      RefuseUnless(integer);
      header.type = CV_MAKETYPE(format == kSampleInt ? CV_8S : CV_8U, grey ? 1 : cn);
      break;
    case 4:
      // 4.10 reads 4-bit palettes; 4.6 refuses every 4-bit image.
      RefuseUnless(library.version >= 410 && d.photometric == kPhotometricPalette && integer);
      header.type = CV_MAKETYPE(format == kSampleInt ? CV_8S : CV_8U, 3);
      break;
    case 8:
      RefuseUnless(integer);
      header.type =
          CV_MAKETYPE(format == kSampleInt ? CV_8S : CV_8U, d.photometric == kPhotometricPalette ? 3 : (grey ? 1 : cn));
      break;
    case 10:
    case 12:
    case 14:
    case 16:
      RefuseUnless(integer);
      header.type = CV_MAKETYPE(format == kSampleInt ? CV_16S : CV_16U, grey ? 1 : cn);
      break;
    case 32:
      RefuseUnless(format == kSampleFloat || format == kSampleInt);
      header.type = CV_MAKETYPE(format == kSampleFloat ? CV_32F : CV_32S, cn);
      break;
    case 64:
      RefuseUnless(format == kSampleFloat);
      header.type = CV_MAKETYPE(CV_64F, cn);
      break;
    default:
      Refuse();
  }
}

}  // namespace Velmora::ImgCodecs::Header
