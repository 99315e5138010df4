// The PNG decoder's header (grfmt_png.cpp): libpng 1.6's png_read_info over the chunks
// before the first IDAT, with its fatal errors (its benign ones only warn, and an ancillary
// chunk with a bad CRC is dropped); the type from the colour type, bit depth and tRNS. The
// decode then reads to IEND, and applies the EXIF orientation of the eXIf chunk before
// IDAT, or else of the one after it.
#include <opencv2/core/hal/interface.h>

#include <algorithm>
#include <array>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr uint32_t Name(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint8_t>(name[3]);
}

constexpr uint32_t kIHDR = Name("IHDR"), kPLTE = Name("PLTE"), kIDAT = Name("IDAT"), kIEND = Name("IEND");
constexpr uint32_t kTRNS = Name("tRNS"), kEXIF = Name("eXIf");
// The ancillary chunks libpng has handlers for, each of which refuses to come before IHDR.
constexpr uint32_t kKnownAncillary[] = {
    Name("bKGD"), Name("cHRM"), Name("gAMA"), Name("hIST"), Name("oFFs"), Name("pCAL"), Name("sCAL"), Name("pHYs"),
    Name("sBIT"), Name("sRGB"), Name("iCCP"), Name("sPLT"), Name("tEXt"), Name("tIME"), Name("zTXt"), Name("iTXt")};

constexpr uint32_t kMaxUint31 = 0x7FFFFFFF;
constexpr uint32_t kUserWidthMax = 1000000;  // PNG_USER_WIDTH_MAX and _HEIGHT_MAX
constexpr uint32_t kUserHeightMax = 1000000;

enum ColourType : uint32_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct Chunk {
  uint32_t length;
  uint32_t name;
  uint64_t data;  // where its data starts
};

// png_read_chunk_header: the length, a 31-bit number, and a name of letters.
Chunk ReadChunkHeader(Cursor& in) {
  const uint32_t length = in.U32BE();
  const uint32_t name = in.U32BE();
  RefuseUnless(length <= kMaxUint31);
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = (name >> shift) & 0xFF;
    RefuseUnless((c >= 65 && c <= 90) || (c >= 97 && c <= 122));
  }
  return {length, name, in.position()};
}

bool IsCritical(uint32_t name) { return (name & 0x20000000) == 0; }

// Skips the rest of the chunk's data and reads its CRC (png_crc_finish): true when the CRC
// matches the chunk's name and data.
bool FinishChunk(Cursor& in, const Chunk& chunk) {
  in.Seek(chunk.data + chunk.length);
  const uint32_t stored = in.U32BE();
  uint32_t crc = 0xFFFFFFFF;
  const auto add = [&crc](uint32_t byte) { crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); };
  for (int shift = 24; shift >= 0; shift -= 8) add((chunk.name >> shift) & 0xFF);
  const HeaderBytes& bytes = in.bytes();
  uint8_t block[4096];
  for (uint64_t at = chunk.data, end = chunk.data + chunk.length; at < end;) {
    const size_t run = static_cast<size_t>(std::min<uint64_t>(sizeof(block), end - at));
    bytes.Copy(at, block, run);
    for (size_t i = 0; i < run; ++i) add(block[i]);
    at += run;
  }
  return (crc ^ 0xFFFFFFFF) == stored;
}

// Skips a chunk whole, its CRC unchecked (a bad one only warns).
void SkipChunk(Cursor& in, const Chunk& chunk) {
  in.Seek(chunk.data + chunk.length);
  in.U32BE();
}

struct Exif {
  bool valid = false;
  uint64_t at = 0;
  uint32_t size = 0;
};

// png_handle_eXIf into one of the two info structures libpng reads into.
void ReadExifChunk(Cursor& in, const Chunk& chunk, Exif& exif) {
  if (chunk.length < 2 || exif.valid) return SkipChunk(in, chunk);
  const uint32_t first = in.Byte();
  const uint32_t second = in.Byte();
  if ((second != 'M' && second != 'I') || first != second) return SkipChunk(in, chunk);
  if (FinishChunk(in, chunk)) exif = {true, chunk.data, chunk.length};
}

}  // namespace

void ReadPng(const HeaderBytes& bytes, ImageHeader& header) {
  Cursor in(bytes, 8);
  bool haveIhdr = false, havePlte = false;
  uint32_t width = 0, height = 0, depth = 0, colour = 0;
  uint32_t paletteSize = 0;
  uint32_t structTrans = 0;  // png_ptr->num_trans
  bool infoTrans = false;    // tRNS valid in the info structure
  uint32_t infoTransCount = 0;
  Exif beforeImage, afterImage;

  Chunk chunk{};
  for (;;) {
    chunk = ReadChunkHeader(in);
    if (chunk.name == kIDAT) {
      RefuseUnless(haveIhdr);
      RefuseUnless(colour != kPalette || havePlte);
      break;
    }
    if (chunk.name == kIHDR) {
      RefuseUnless(!haveIhdr && chunk.length == 13);
      haveIhdr = true;
      width = in.U32BE();
      height = in.U32BE();
      DeclareSize(header, width, height);
      depth = in.Byte();
      colour = in.Byte();
      const uint32_t compression = in.Byte();
      const uint32_t filter = in.Byte();
      const uint32_t interlace = in.Byte();
      RefuseUnless(FinishChunk(in, chunk));
      RefuseUnless(width <= kMaxUint31 && height <= kMaxUint31);
      // png_check_IHDR
      RefuseUnless(width != 0 && width <= kUserWidthMax && height != 0 && height <= kUserHeightMax);
      RefuseUnless(depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16);
      RefuseUnless(colour == kGrey || colour == kRgb || colour == kPalette || colour == kGreyAlpha || colour == kRgba);
      RefuseUnless(!(colour == kPalette && depth > 8) && !(colour != kGrey && colour != kPalette && depth < 8));
      RefuseUnless(interlace < 2 && compression == 0 && filter == 0);
    } else if (chunk.name == kIEND) {
      Refuse();  // before any IDAT: out of place
    } else if (chunk.name == kPLTE) {
      RefuseUnless(haveIhdr && !havePlte);
      havePlte = true;
      // A critical chunk: a bad CRC is fatal whatever else is wrong with it.
      RefuseUnless(FinishChunk(in, chunk));
      if ((colour & 2) == 0) continue;  // ignored in a grey image
      if (chunk.length > 3 * 256 || chunk.length % 3 != 0) {
        RefuseUnless(colour != kPalette);
        continue;
      }
      const uint32_t most = colour == kPalette ? 1u << depth : 256u;
      const uint32_t entries = std::min(chunk.length / 3, most);
      RefuseUnless(entries > 0);  // png_set_PLTE: an empty palette
      paletteSize = entries;
      if (structTrans > 0 || infoTrans) {  // a tRNS before it is cancelled
        structTrans = 0;
        infoTransCount = 0;
      }
    } else if (chunk.name == kTRNS) {
      RefuseUnless(haveIhdr);
      uint32_t count = 0;
      if (infoTrans) {
        count = 0;
      } else if (colour == kGrey) {
        count = chunk.length == 2 ? 1 : 0;
      } else if (colour == kRgb) {
        count = chunk.length == 6 ? 1 : 0;
      } else if (colour == kPalette && havePlte) {
        count = chunk.length <= paletteSize && chunk.length <= 256 ? chunk.length : 0;
      }
      if (count == 0) {
        SkipChunk(in, chunk);
        continue;
      }
      structTrans = count;
      if (!FinishChunk(in, chunk)) {
        structTrans = 0;
        continue;
      }
      infoTrans = true;
      infoTransCount = count;
    } else if (chunk.name == kEXIF) {
      RefuseUnless(haveIhdr);
      ReadExifChunk(in, chunk, beforeImage);
    } else {
      bool known = false;
      for (uint32_t name : kKnownAncillary) known = known || name == chunk.name;
      RefuseUnless(!known || haveIhdr);
      SkipChunk(in, chunk);
      RefuseUnless(known || !IsCritical(chunk.name));
    }
  }

  // The image data, then png_read_end's chunks up to IEND, read into a second info
  // structure: its eXIf counts when there was none before the image.
  for (;;) {
    if (chunk.name == kIEND) {
      RefuseUnless(FinishChunk(in, chunk));
      break;
    }
    if (chunk.name == kEXIF) {
      ReadExifChunk(in, chunk, afterImage);
    } else {
      RefuseUnless(chunk.name != kIHDR);
      RefuseUnless(chunk.name != kPLTE || !havePlte);
      SkipChunk(in, chunk);
      const bool handled = chunk.name == kIDAT || chunk.name == kPLTE;
      RefuseUnless(handled || !IsCritical(chunk.name));
    }
    chunk = ReadChunkHeader(in);
  }

  int type = CV_8UC1;
  if (colour == kRgb || colour == kPalette) {
    type = infoTrans && infoTransCount > 0 ? CV_8UC4 : CV_8UC3;
  } else if (colour == kGreyAlpha || colour == kRgba) {
    type = CV_8UC4;
  }
  if (depth == 16) type = CV_MAKETYPE(CV_16U, CV_MAT_CN(type));
  header.format = kPng;
  header.width = static_cast<int>(width);
  header.height = static_cast<int>(height);
  header.type = type;
  const Exif& exif = beforeImage.valid ? beforeImage : afterImage;
  if (exif.valid) {
    const std::optional<int> orientation = ExifOrientation(bytes, exif.at, exif.size);
    if (orientation && *orientation >= 1 && *orientation <= 8) header.orientation = *orientation;
  }
}

}  // namespace Velmora::ImgCodecs::Header
