#ifndef VELMORA_IMGCODECS_HEADER_PARSING_H_
#define VELMORA_IMGCODECS_HEADER_PARSING_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "velmora/imgcodecs/image_header.h"

// What the format readers of image_header.cc share. Each reader follows its decoder's
// header reader step by step, in the order it reads: running out of bytes first throws
// EndOfBytes (the header is not all there yet), meeting what the decoder refuses first
// throws Refused.
namespace Velmora::ImgCodecs::Header {

struct EndOfBytes {};
struct Refused {};

// The formats, as ImageHeader names them.
inline constexpr char kBmp[] = "bmp";
inline constexpr char kHdr[] = "hdr";
inline constexpr char kJpeg[] = "jpeg";
inline constexpr char kWebp[] = "webp";
inline constexpr char kSunRaster[] = "sunras";
inline constexpr char kPxm[] = "pxm";
inline constexpr char kPam[] = "pam";
inline constexpr char kPfm[] = "pfm";
inline constexpr char kTiff[] = "tiff";
inline constexpr char kPng[] = "png";
inline constexpr char kJpeg2000[] = "jpeg2000";
inline constexpr char kExr[] = "exr";

// The size a header declares, as soon as its reader knows it: kept when the bytes end
// before the rest of the header, for a bound on what the decode would take.
inline void DeclareSize(ImageHeader& header, uint32_t width, uint32_t height) {
  header.width = width <= INT_MAX ? static_cast<int>(width) : INT_MAX;
  header.height = height <= INT_MAX ? static_cast<int>(height) : INT_MAX;
}

[[noreturn]] inline void Refuse() { throw Refused{}; }
inline void RefuseUnless(bool condition) {
  if (!condition) throw Refused{};
}

// Reads in order from an offset, big or little endian.
class Cursor {
 public:
  Cursor(const HeaderBytes& bytes, uint64_t at = 0) : bytes_(bytes), at_(at) {}

  uint64_t position() const { return at_; }
  void Seek(uint64_t at) { at_ = at; }
  // Moves on without reading: the bytes skipped need not be there.
  void Skip(uint64_t count) { at_ = count > UINT64_MAX - at_ ? UINT64_MAX : at_ + count; }
  bool Has(uint64_t count) const { return bytes_.Has(at_, count); }

  uint32_t Byte() {
    const int value = bytes_.At(at_);
    if (value < 0) throw EndOfBytes{};
    ++at_;
    return static_cast<uint32_t>(value);
  }
  uint32_t U16BE() {
    const uint32_t high = Byte();
    return high << 8 | Byte();
  }
  uint32_t U16LE() {
    const uint32_t low = Byte();
    return low | Byte() << 8;
  }
  uint32_t U32BE() {
    const uint32_t high = U16BE();
    return high << 16 | U16BE();
  }
  uint32_t U32LE() {
    const uint32_t low = U16LE();
    return low | U16LE() << 16;
  }
  uint64_t U64BE() {
    const uint64_t high = U32BE();
    return high << 32 | U32BE();
  }
  void Read(void* out, size_t count) {
    if (!bytes_.Copy(at_, out, count)) throw EndOfBytes{};
    at_ += count;
  }

  const HeaderBytes& bytes() const { return bytes_; }

 private:
  const HeaderBytes& bytes_;
  uint64_t at_;
};

// The library's own byte stream (RBaseStream, which the BMP, PxM, PAM, PFM and Sun raster
// decoders read through), from memory or from a file: a read past the end throws its
// end-of-stream error, unless the position no longer fits an int, which its own check
// refuses first.
class LibraryStream {
 public:
  explicit LibraryStream(const HeaderBytes& bytes) : cursor_(bytes) {}

  int64_t position() const { return static_cast<int64_t>(cursor_.position()); }
  void Skip(int64_t count) { cursor_.Skip(static_cast<uint64_t>(count)); }
  uint32_t Byte() {
    Ensure(1);
    return cursor_.Byte();
  }
  uint32_t U16LE() {
    Ensure(2);
    return cursor_.U16LE();
  }
  uint32_t U32LE() {
    Ensure(4);
    return cursor_.U32LE();
  }
  uint32_t U32BE() {
    Ensure(4);
    return cursor_.U32BE();
  }
  // getBytes: as many bytes as asked for, or its end-of-stream error.
  void Read(void* out, size_t count) {
    Ensure(count);
    cursor_.Read(out, count);
  }

 private:
  void Ensure(size_t count) {
    if (cursor_.Has(count)) return;
    if (cursor_.position() > static_cast<uint64_t>(INT_MAX)) Refuse();
    throw EndOfBytes{};
  }

  Cursor cursor_;
};

// The library's signature checks see only the bytes there are: a check that needs one
// more is undecided, and the header is then not all there yet.
enum class Match { kNo, kYes, kUndecided };

// True when the bytes at `at` begin with `literal` (`length` bytes), by Match.
Match Starts(const HeaderBytes& bytes, uint64_t at, const char* literal, size_t length);

// The orientation the library's EXIF reader (exif.cpp) takes from the TIFF-structured
// block at [offset, offset + size): the value of the first orientation entry of the first
// directory it reaches before an entry it cannot read; none when it finds none.
std::optional<int> ExifOrientation(const HeaderBytes& bytes, uint64_t offset, uint64_t size);

// The format readers: each fills `header` (format, size, type, orientation) or throws.
void ReadBmp(const HeaderBytes& bytes, ImageHeader& header);
void ReadHdr(const HeaderBytes& bytes, ImageHeader& header);
void ReadJpeg(const HeaderBytes& bytes, ImageHeader& header);
Match WebpSignature(const HeaderBytes& bytes);
void ReadWebp(const HeaderBytes& bytes, ImageHeader& header);
void ReadSunRaster(const HeaderBytes& bytes, ImageHeader& header);
void ReadPxm(const HeaderBytes& bytes, ImageHeader& header);
void ReadPam(const HeaderBytes& bytes, ImageHeader& header);
void ReadPfm(const HeaderBytes& bytes, ImageHeader& header);
void ReadTiff(const HeaderBytes& bytes, const LibraryCodecs& library, ImageHeader& header);
void ReadPng(const HeaderBytes& bytes, ImageHeader& header);
void ReadJpeg2000(const HeaderBytes& bytes, bool codestream, ImageHeader& header);
void ReadExr(const HeaderBytes& bytes, const LibraryCodecs& library, ImageHeader& header);

// The C library's isspace and isdigit in the "C" locale, which the decoders run under.
inline bool IsSpace(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

}  // namespace Velmora::ImgCodecs::Header

#endif  // VELMORA_IMGCODECS_HEADER_PARSING_H_
