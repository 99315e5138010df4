// The OpenEXR decoder's header (grfmt_exr.cpp, in builds that have OpenEXR): the single
// part header that Imf::InputFile reads, as far as its data window, channels and required
// attributes; the type from the channels, always 32-bit float. Multi-part files, files
// of deep data, and whatever this does not follow of OpenEXR's checks, are not read.
#include <opencv2/core/hal/interface.h>

#include <cstring>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

constexpr uint32_t kTiled = 0x200, kLongNames = 0x400, kNonImage = 0x800, kMultiPart = 0x1000;

// A NUL-terminated name of at most `most` characters.
size_t ReadName(Cursor& in, char* name, size_t most) {
  size_t length = 0;
  for (;;) {
    const uint32_t c = in.Byte();
    if (c == 0) break;
    RefuseUnless(length < most);
    name[length++] = static_cast<char>(c);
  }
  name[length] = 0;
  return length;
}

int32_t Int(Cursor& in) { return static_cast<int32_t>(in.U32LE()); }

}  // namespace

void ReadExr(const HeaderBytes& bytes, const LibraryCodecs& library, ImageHeader& header) {
  RefuseUnless(library.exrEnabled);
  Cursor in(bytes, 4);
  const uint32_t version = in.U32LE();
  RefuseUnless((version & 0xFF) == 2);
  const uint32_t flags = version & ~0xFFu;
  RefuseUnless((flags & ~(kTiled | kLongNames | kNonImage | kMultiPart)) == 0);
  RefuseUnless((flags & (kNonImage | kMultiPart)) == 0);
  const size_t most = (flags & kLongNames) ? 255 : 31;
  bool channels = false, compression = false, dataWindow = false, displayWindow = false, lineOrder = false;
  bool aspect = false, centre = false, windowWidth = false, tiles = false;
  bool red = false, green = false, blue = false, alpha = false, luminance = false, chroma = false;
  int64_t width = 0, height = 0;
  char name[256];
  char type[256];
  for (;;) {
    if (ReadName(in, name, most) == 0) break;
    RefuseUnless(ReadName(in, type, most) > 0);
    const int32_t size = Int(in);
    RefuseUnless(size >= 0);
    const uint64_t end = in.position() + static_cast<uint64_t>(size);
    if (!bytes.Has(in.position(), static_cast<uint64_t>(size))) throw EndOfBytes{};
    const auto is = [&](const char* attribute, const char* kind) {
      if (std::strcmp(name, attribute) != 0) return false;
      RefuseUnless(std::strcmp(type, kind) == 0);
      return true;
    };
    if (is("channels", "chlist")) {
      channels = true;
      char channel[256];
      while (in.position() < end && ReadName(in, channel, most) > 0) {
        RefuseUnless(static_cast<uint32_t>(Int(in)) <= 2);  // UINT, HALF, FLOAT
        in.Skip(4);
        RefuseUnless(Int(in) >= 1 && Int(in) >= 1);
        red = red || std::strcmp(channel, "R") == 0;
        green = green || std::strcmp(channel, "G") == 0;
        blue = blue || std::strcmp(channel, "B") == 0;
        alpha = alpha || std::strcmp(channel, "A") == 0;
        luminance = luminance || std::strcmp(channel, "Y") == 0 || std::strcmp(channel, "Z") == 0;
        chroma = chroma || std::strcmp(channel, "RY") == 0 || std::strcmp(channel, "BY") == 0;
      }
    } else if (is("compression", "compression")) {
      RefuseUnless(size == 1 && in.Byte() <= 9);
      compression = true;
    } else if (is("dataWindow", "box2i") || is("displayWindow", "box2i")) {
      RefuseUnless(size == 16);
      const int64_t x0 = Int(in), y0 = Int(in), x1 = Int(in), y1 = Int(in);
      RefuseUnless(x0 <= x1 && y0 <= y1);
      if (name[1] == 'a') {
        dataWindow = true;
        width = x1 - x0 + 1;
        height = y1 - y0 + 1;
      } else {
        displayWindow = true;
      }
    } else if (is("lineOrder", "lineOrder")) {
      RefuseUnless(size == 1 && in.Byte() <= 2);
      lineOrder = true;
    } else if (is("pixelAspectRatio", "float")) {
      aspect = true;
    } else if (is("screenWindowCenter", "v2f")) {
      centre = true;
    } else if (is("screenWindowWidth", "float")) {
      windowWidth = true;
    } else if (is("tiles", "tiledesc")) {
      tiles = true;
    }
    in.Seek(end);
  }
  RefuseUnless(channels && compression && dataWindow && displayWindow && lineOrder && aspect && centre && windowWidth &&
               (tiles || (flags & kTiled) == 0));
  // The decoder's own reading: colour from R, G or B, or from Y or Z with RY or BY.
  const bool colour = red || green || blue || (luminance && chroma);
  RefuseUnless(red || green || blue || luminance);
  RefuseUnless(width <= INT32_MAX && height <= INT32_MAX);
  header.format = kExr;
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  header.type = CV_MAKETYPE(CV_32F, colour && alpha ? 4 : colour ? 3 : alpha ? 2 : 1);
}

}  // namespace Velmora::ImgCodecs::Header
