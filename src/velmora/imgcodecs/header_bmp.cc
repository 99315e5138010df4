// The BMP decoder's header (grfmt_bmp.cpp, the same in 4.6 and 4.10 as far as the header
// goes): the info header's size picks the layout; colour comes from the palette for 8 bits
// or fewer (OS/2 files, with a 12-byte header, are always read as grey), and alpha from 32
// bits with bit fields.
#include <opencv2/core/hal/interface.h>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

enum Compression : int32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// IsColorPalette over the 2^bpp entries the decoder keeps (zeroed past those read).
bool ColourPalette(const uint8_t (*palette)[3], int bpp) {
  for (int i = 0; i < (1 << bpp); ++i) {
    if (palette[i][0] != palette[i][1] || palette[i][0] != palette[i][2]) return true;
  }
  return false;
}

}  // namespace

void ReadBmp(const HeaderBytes& bytes, ImageHeader& header) {
  LibraryStream in(bytes);
  in.Skip(10);
  in.U32LE();  // the offset of the pixels
  const int32_t size = static_cast<int32_t>(in.U32LE());
  RefuseUnless(size > 0);
  int32_t width = 0, height = 0, bpp = 0;
  int32_t compression = kRgb;
  bool colour = false;
  if (size >= 36) {
    width = static_cast<int32_t>(in.U32LE());
    height = static_cast<int32_t>(in.U32LE());
    bpp = static_cast<int32_t>(in.U32LE()) >> 16;
    compression = static_cast<int32_t>(in.U32LE());
    RefuseUnless(compression >= kRgb && compression <= kBitFields);
    in.Skip(12);
    const int32_t used = static_cast<int32_t>(in.U32LE());
    if (bpp == 32 && compression == kBitFields && size >= 56) {
      in.Skip(4);
      for (int i = 0; i < 4; ++i) in.U32LE();  // the masks
      in.Skip(size - 56);
    } else {
      in.Skip(size - 36);
    }
    const bool rgb = compression == kRgb;
    const bool valid = width > 0 && height != 0 &&
                       (((bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32) && rgb) ||
                        ((bpp == 16 || bpp == 32) && (rgb || compression == kBitFields)) ||
                        (bpp == 4 && compression == kRle4) || (bpp == 8 && compression == kRle8));
    RefuseUnless(valid);
    colour = true;
    if (bpp <= 8) {
      RefuseUnless(used >= 0 && used <= 256);
      uint8_t palette[256][3] = {};
      const int entries = used == 0 ? 1 << bpp : used;
      for (int i = 0; i < entries; ++i) {
        uint8_t quad[4];
        in.Read(quad, 4);
        palette[i][0] = quad[0];
        palette[i][1] = quad[1];
        palette[i][2] = quad[2];
      }
      colour = ColourPalette(palette, bpp);
    } else if (bpp == 16 && compression == kBitFields) {
      const uint32_t red = in.U32LE(), green = in.U32LE(), blue = in.U32LE();
      RefuseUnless((blue == 0x1f && green == 0x3e0 && red == 0x7c00) ||
                   (blue == 0x1f && green == 0x7e0 && red == 0xf800));
    }
  } else if (size == 12) {
    width = static_cast<int32_t>(in.U16LE());
    height = static_cast<int32_t>(in.U16LE());
    bpp = static_cast<int32_t>(in.U32LE()) >> 16;
    RefuseUnless(width > 0 && height != 0 && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32));
    if (bpp <= 8) {
      uint8_t palette[256 * 3];
      in.Read(palette, static_cast<size_t>(3) << bpp);
    }
  } else {
    Refuse();
  }
  header.format = kBmp;
  header.width = width;
  // std::abs of the most negative height is itself, which the size check then refuses.
  header.height = height == INT32_MIN ? height : (height < 0 ? -height : height);
  header.type = colour ? (bpp == 32 && compression != kRgb ? CV_8UC4 : CV_8UC3) : CV_8UC1;
}

}  // namespace Velmora::ImgCodecs::Header
