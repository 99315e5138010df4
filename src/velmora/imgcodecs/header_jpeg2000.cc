// The JPEG 2000 decoders' header (grfmt_jpeg2000_openjpeg.cpp, the same in 4.6 and 4.10):
// OpenJPEG 2.5's opj_read_header, for a .jp2 file its boxes up to the codestream, then the
// codestream's main header up to the first tile (SIZ with its checks, COD and QCD
// required); the type from the components' precision. The other main-header markers are
// only walked over, not checked.
#include <opencv2/core/hal/interface.h>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

constexpr uint32_t Box(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint8_t>(name[3]);
}

constexpr uint32_t kSignatureBox = Box("jP  "), kFileTypeBox = Box("ftyp"), kHeaderBox = Box("jp2h");
constexpr uint32_t kCodestreamBox = Box("jp2c"), kImageHeaderBox = Box("ihdr"), kColourBox = Box("colr");
constexpr uint32_t kBitsBox = Box("bpcc"), kPaletteBox = Box("pclr"), kMappingBox = Box("cmap");
constexpr uint32_t kDefinitionBox = Box("cdef");

struct BoxHeader {
  uint64_t length;  // the whole box
  uint32_t type;
  uint64_t read;  // the header's own size
};

struct Jp2 {
  bool signature = false, fileType = false, header = false;
  bool imageHeader = false;
  uint32_t width = 0, height = 0, components = 0;
  bool colour = false, palette = false, mapping = false, definition = false;
  uint32_t paletteChannels = 0;
};

bool IsImageBox(uint32_t type) {
  return type == kImageHeaderBox || type == kColourBox || type == kBitsBox || type == kPaletteBox ||
         type == kMappingBox || type == kDefinitionBox;
}

// The boxes inside jp2h, each as its opj_jp2_read_* handler checks it.
void ReadImageBox(Cursor& in, uint32_t type, uint64_t size, Jp2& jp2) {
  const uint64_t start = in.position();
  if (type == kImageHeaderBox) {
    if (jp2.imageHeader) return;  // later ones are ignored
    RefuseUnless(size == 14);
    jp2.height = in.U32BE();
    jp2.width = in.U32BE();
    jp2.components = in.U16BE();
    RefuseUnless(jp2.components - 1u < 16384u);
    jp2.imageHeader = true;
  } else if (type == kColourBox) {
    RefuseUnless(size >= 3);
    if (jp2.colour) return;
    const uint32_t method = in.Byte();
    if (method == 1) RefuseUnless(size >= 7);
    jp2.colour = true;
  } else if (type == kBitsBox) {
    RefuseUnless(size == jp2.components);
  } else if (type == kPaletteBox) {
    RefuseUnless(!jp2.palette && size >= 3);
    const uint32_t entries = in.U16BE();
    RefuseUnless(entries != 0 && entries <= 1024);
    const uint32_t channels = in.Byte();
    RefuseUnless(channels != 0 && size >= 3 + static_cast<uint64_t>(channels));
    uint64_t perEntry = 0;
    for (uint32_t i = 0; i < channels; ++i) {
      const uint32_t bytes = ((in.Byte() & 0x7f) + 1 + 7) >> 3;
      perEntry += bytes > 4 ? 4 : bytes;
    }
    RefuseUnless(size >= 3 + static_cast<uint64_t>(channels) + entries * perEntry);
    jp2.palette = true;
    jp2.paletteChannels = channels;
  } else if (type == kMappingBox) {
    RefuseUnless(jp2.palette && !jp2.mapping && size >= static_cast<uint64_t>(jp2.paletteChannels) * 4);
    jp2.mapping = true;
  } else if (type == kDefinitionBox) {
    RefuseUnless(!jp2.definition && size >= 2);
    const uint32_t n = in.U16BE();
    RefuseUnless(n != 0 && size >= 2 + static_cast<uint64_t>(n) * 6);
    jp2.definition = true;
  }
  in.Seek(start);
}

// opj_jp2_read_boxhdr.
BoxHeader ReadBoxHeader(Cursor& in) {
  BoxHeader box{in.U32BE(), in.U32BE(), 8};
  if (box.length == 0) {
    const uint64_t left = in.bytes().size() - in.position();
    RefuseUnless(left <= 0xFFFFFFFFu - 8u);
    box.length = left + 8;
  } else if (box.length == 1) {
    RefuseUnless(in.U32BE() == 0);
    box.length = in.U32BE();
    box.read = 16;
  }
  return box;
}

// opj_jp2_read_header_procedure: the boxes up to the codestream, which then starts at
// the cursor.
void ReadJp2Boxes(Cursor& in, Jp2& jp2) {
  for (;;) {
    const BoxHeader box = ReadBoxHeader(in);
    if (box.type == kCodestreamBox) {
      RefuseUnless(jp2.header && jp2.imageHeader);
      return;
    }
    RefuseUnless(box.length != 0 && box.length >= box.read);
    const uint64_t size = box.length - box.read;
    const bool known = box.type == kSignatureBox || box.type == kFileTypeBox || box.type == kHeaderBox;
    if (!known && (!IsImageBox(box.type) || !jp2.header)) {
      // Skipped (an image box outside jp2h, before it, only warns).
      if (!IsImageBox(box.type)) RefuseUnless(jp2.signature && jp2.fileType);
      if (!in.bytes().Has(in.position(), size)) throw EndOfBytes{};
      in.Skip(size);
      continue;
    }
    if (!in.bytes().Has(in.position(), size)) throw EndOfBytes{};
    const uint64_t end = in.position() + size;
    if (box.type == kSignatureBox) {
      RefuseUnless(!jp2.signature && !jp2.fileType && !jp2.header && size == 4 && in.U32BE() == 0x0D0A870A);
      jp2.signature = true;
    } else if (box.type == kFileTypeBox) {
      RefuseUnless(jp2.signature && !jp2.fileType && !jp2.header && size >= 8 && (size - 8) % 4 == 0);
      jp2.fileType = true;
    } else if (box.type == kHeaderBox) {
      RefuseUnless(jp2.fileType);
      // opj_jp2_read_jp2h: its boxes, which must fit in it.
      uint64_t left = size;
      bool imageHeader = false;
      while (left > 0) {
        RefuseUnless(left >= 8);
        uint64_t length = in.U32BE();
        const uint32_t type = in.U32BE();
        uint64_t read = 8;
        if (length == 1) {
          RefuseUnless(left >= 16 && in.U32BE() == 0);
          length = in.U32BE();
          read = 16;
        }
        RefuseUnless(length != 0 && length >= read && length <= left);
        ReadImageBox(in, type, length - read, jp2);
        imageHeader = imageHeader || type == kImageHeaderBox;
        in.Skip(length - read);
        left -= length;
      }
      RefuseUnless(imageHeader);
      jp2.header = true;
    } else {
      ReadImageBox(in, box.type, size, jp2);  // an image box after jp2h, read anyway
    }
    in.Seek(end);
  }
}

// The main header's markers besides SIZ, COD and QCD, and where the first tile starts.
constexpr uint32_t kMainMarkers[] = {0xFF53, 0xFF5E, 0xFF5D, 0xFF5F, 0xFF55, 0xFF57, 0xFF60, 0xFF63,
                                     0xFF64, 0xFF74, 0xFF78, 0xFF50, 0xFF59, 0xFF75, 0xFF77};
constexpr uint32_t kSiz = 0xFF51, kCod = 0xFF52, kQcd = 0xFF5C, kSot = 0xFF90;
// Markers with a handler that the main header may not hold.
constexpr uint32_t kMisplaced[] = {kSiz, 0xFF58, 0xFF61, 0xFF91};

bool IsMainMarker(uint32_t marker) {
  if (marker == kCod || marker == kQcd || marker == kSot) return true;
  for (uint32_t known : kMainMarkers) {
    if (marker == known) return true;
  }
  return false;
}

bool IsMisplaced(uint32_t marker) {
  for (uint32_t known : kMisplaced) {
    if (marker == known) return true;
  }
  return false;
}

struct Codestream {
  uint32_t width, height;
  uint32_t components;
  uint32_t maxPrecision = 0;
  bool anySigned = false;
};

// opj_j2k_read_siz.
Codestream ReadSiz(Cursor& in, uint64_t size, uint32_t ihdrWidth, uint32_t ihdrHeight) {
  RefuseUnless(size >= 36 && (size - 36) % 3 == 0);
  in.U16BE();  // capabilities
  const uint32_t x1 = in.U32BE(), y1 = in.U32BE(), x0 = in.U32BE(), y0 = in.U32BE();
  const uint32_t tdx = in.U32BE(), tdy = in.U32BE(), tx0 = in.U32BE(), ty0 = in.U32BE();
  const uint32_t components = in.U16BE();
  RefuseUnless(components < 16385 && components == (size - 36) / 3);
  RefuseUnless(x0 < x1 && y0 < y1);
  RefuseUnless(tdx != 0 && tdy != 0);
  const uint32_t tx1 = tx0 > UINT32_MAX - tdx ? UINT32_MAX : tx0 + tdx;
  const uint32_t ty1 = ty0 > UINT32_MAX - tdy ? UINT32_MAX : ty0 + tdy;
  RefuseUnless(tx0 <= x0 && ty0 <= y0 && tx1 > x0 && ty1 > y0);
  Codestream stream{x1 - x0, y1 - y0, components};
  RefuseUnless(!(ihdrWidth > 0 && ihdrHeight > 0 && (ihdrWidth != stream.width || ihdrHeight != stream.height)));
  for (uint32_t i = 0; i < components; ++i) {
    const uint32_t ssiz = in.Byte();
    const uint32_t dx = in.Byte(), dy = in.Byte();
    const uint32_t precision = (ssiz & 0x7f) + 1;
    RefuseUnless(dx >= 1 && dy >= 1);
    RefuseUnless(precision <= 31);
    stream.anySigned = stream.anySigned || (ssiz >> 7) != 0;
    stream.maxPrecision = precision > stream.maxPrecision ? precision : stream.maxPrecision;
  }
  // The tiles, counted as opj_int_ceildiv counts them.
  const auto ceilDiv = [](uint32_t a, uint32_t b) {
    const int64_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
    return static_cast<uint32_t>(static_cast<int32_t>((n + d - 1) / d));
  };
  const uint32_t tw = ceilDiv(x1 - tx0, tdx), th = ceilDiv(y1 - ty0, tdy);
  RefuseUnless(tw != 0 && th != 0 && tw <= 65535 / th);
  return stream;
}

// opj_j2k_read_cod with opj_j2k_read_SPCod_SPCoc.
void ReadCod(Cursor& in, uint64_t size) {
  RefuseUnless(size >= 5);
  const uint32_t style = in.Byte();
  RefuseUnless((style & ~0x07u) == 0);
  in.Byte();  // progression order
  const uint32_t layers = in.U16BE();
  RefuseUnless(layers >= 1);
  RefuseUnless(in.Byte() <= 1);  // multiple component transform
  uint64_t left = size - 5;
  RefuseUnless(left >= 5);
  const uint32_t resolutions = in.Byte() + 1;
  RefuseUnless(resolutions <= 33);
  const uint32_t width = in.Byte() + 2, height = in.Byte() + 2;
  RefuseUnless(width <= 10 && height <= 10 && width + height <= 12);
  RefuseUnless((in.Byte() & 0x80) == 0);  // mixed HT code blocks
  RefuseUnless(in.Byte() <= 1);           // wavelet
  left -= 5;
  if (style & 0x01) {
    RefuseUnless(left >= resolutions);
    for (uint32_t i = 0; i < resolutions; ++i) {
      const uint32_t sizes = in.Byte();
      RefuseUnless(i == 0 || ((sizes & 0xf) != 0 && (sizes >> 4) != 0));
    }
    left -= resolutions;
  }
  RefuseUnless(left == 0);
}

// opj_j2k_read_qcd with opj_j2k_read_SQcd_SQcc: the step sizes fill the marker exactly.
void ReadQcd(Cursor& in, uint64_t size) {
  RefuseUnless(size >= 1);
  const uint32_t style = in.Byte() & 0x1f;
  const uint64_t left = size - 1;
  if (style == 1) {
    RefuseUnless(left == 2);  // one band, two bytes
  } else if (style != 0) {
    RefuseUnless(left % 2 == 0);
  }
}

// opj_j2k_read_header_procedure: SOC, then SIZ, then the main header up to the first SOT.
Codestream ReadCodestream(Cursor& in, uint32_t ihdrWidth, uint32_t ihdrHeight) {
  RefuseUnless(in.U16BE() == 0xFF4F);
  bool haveSiz = false, haveCod = false, haveQcd = false;
  Codestream stream{};
  uint32_t marker = in.U16BE();
  while (marker != kSot) {
    RefuseUnless(marker >= 0xFF00);
    if (!haveSiz) {
      RefuseUnless(marker == kSiz);  // only SIZ may follow SOC
    } else if (!IsMainMarker(marker)) {
      RefuseUnless(!IsMisplaced(marker));
      // opj_j2k_read_unk: two bytes at a time up to a marker the main header may hold.
      for (;;) {
        marker = in.U16BE();
        if (marker < 0xFF00) continue;
        if (IsMainMarker(marker)) break;
        RefuseUnless(!IsMisplaced(marker));
      }
      if (marker == kSot) break;
    }
    const uint32_t length = in.U16BE();
    RefuseUnless(length >= 2);
    const uint64_t size = length - 2;
    if (!in.bytes().Has(in.position(), size)) throw EndOfBytes{};
    const uint64_t end = in.position() + size;
    if (marker == kSiz) {
      stream = ReadSiz(in, size, ihdrWidth, ihdrHeight);
      haveSiz = true;
    } else if (marker == kCod) {
      RefuseUnless(!haveCod);
      ReadCod(in, size);
      haveCod = true;
    } else if (marker == kQcd) {
      ReadQcd(in, size);
      haveQcd = true;
    }
    in.Seek(end);
    marker = in.U16BE();
  }
  RefuseUnless(haveSiz && haveCod && haveQcd);
  return stream;
}

}  // namespace

void ReadJpeg2000(const HeaderBytes& bytes, bool codestream, ImageHeader& header) {
  Cursor in(bytes);
  Jp2 jp2;
  if (!codestream) ReadJp2Boxes(in, jp2);
  // The codestream's size must be the image header box's, when that has one.
  const Codestream stream = ReadCodestream(in, jp2.width, jp2.height);
  // The decoder's own checks.
  RefuseUnless(stream.components >= 1 && stream.components <= 4);
  RefuseUnless(!stream.anySigned);
  RefuseUnless(stream.maxPrecision >= 8);
  const int depth = stream.maxPrecision == 8    ? CV_8U
                    : stream.maxPrecision <= 16 ? CV_16U
                    : stream.maxPrecision <= 23 ? CV_32F
                                                : CV_64F;
  header.format = kJpeg2000;
  header.width = static_cast<int>(stream.width);
  header.height = static_cast<int>(stream.height);
  header.type = CV_MAKETYPE(depth, static_cast<int>(stream.components));
}

}  // namespace Velmora::ImgCodecs::Header
