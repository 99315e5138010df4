// The JPEG decoder's header (grfmt_jpeg.cpp): libjpeg-turbo's jpeg_read_header reading the
// markers up to the first scan from memory, where running out of bytes suspends it and the
// header read then fails; APP1 markers saved whole. The decode applies the EXIF
// orientation of the first APP1 saved, whatever it holds, read from its seventh byte.
#include <opencv2/core/hal/interface.h>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

// libjpeg-turbo's limits (jmorecfg.h, jpeglib.h).
constexpr uint32_t kMaxDimension = 65500;
constexpr int kMaxComponents = 10;
constexpr int kMaxCompsInScan = 4;
constexpr int kMaxSampFactor = 4;
constexpr int kTables = 4;
constexpr int kArithTables = 16;

struct Component {
  uint32_t id;
  uint32_t horizontal;
  uint32_t vertical;
};

struct Frame {
  bool soi = false;
  bool sof = false;
  uint32_t precision = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components = 0;
  Component component[kMaxCompsInScan] = {};  // the first few: what a scan may name
  Component sampling[kMaxComponents] = {};    // the first kMaxComponents' sampling factors
  bool app1 = false;
  uint64_t app1At = 0;
  uint64_t app1Size = 0;
};

// next_marker: skips bytes up to 0xFF, fill bytes, and stuffed zeros.
uint32_t NextMarker(Cursor& in) {
  for (;;) {
    uint32_t c = in.Byte();
    while (c != 0xFF) c = in.Byte();
    do {
      c = in.Byte();
    } while (c == 0xFF);
    if (c != 0) return c;
  }
}

void ReadSof(Cursor& in, Frame& frame) {
  const int64_t length = static_cast<int64_t>(in.U16BE()) - 8;
  const uint32_t precision = in.Byte();
  const uint32_t height = in.U16BE();
  const uint32_t width = in.U16BE();
  const uint32_t components = in.Byte();
  RefuseUnless(!frame.sof);
  RefuseUnless(height > 0 && width > 0 && components > 0);
  RefuseUnless(length == static_cast<int64_t>(components) * 3);
  frame.precision = precision;
  frame.height = height;
  frame.width = width;
  frame.components = components;
  for (uint32_t i = 0; i < components; ++i) {
    const uint32_t id = in.Byte();
    const uint32_t factors = in.Byte();
    in.Byte();  // quantisation table
    const Component component{id, (factors >> 4) & 15, factors & 15};
    if (i < kMaxCompsInScan) frame.component[i] = component;
    if (i < kMaxComponents) frame.sampling[i] = component;
  }
  frame.sof = true;
}

void ReadSos(Cursor& in, const Frame& frame) {
  RefuseUnless(frame.sof);
  const int64_t length = in.U16BE();
  const uint32_t n = in.Byte();
  RefuseUnless(length == static_cast<int64_t>(n) * 2 + 6 && n >= 1 && n <= kMaxCompsInScan);
  // As get_sos matches them: component ci fits scan slot i only while slot ci is empty,
  // which is when ci >= i, and no component twice.
  uint32_t slots[kMaxCompsInScan] = {};
  const uint32_t named = frame.components < kMaxCompsInScan ? frame.components : kMaxCompsInScan;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = in.Byte();
    in.Byte();  // table selectors
    uint32_t found = named;
    for (uint32_t ci = i; ci < named; ++ci) {
      if (frame.component[ci].id == id) {
        found = ci;
        break;
      }
    }
    RefuseUnless(found < named);
    for (uint32_t pi = 0; pi < i; ++pi) RefuseUnless(slots[pi] != found);
    slots[i] = found;
  }
  in.Byte();  // spectral selection start
  in.Byte();  // and end
  in.Byte();  // successive approximation
}

void ReadDht(Cursor& in) {
  int64_t length = static_cast<int64_t>(in.U16BE()) - 2;
  while (length > 16) {
    const uint32_t index = in.Byte();
    int64_t count = 0;
    for (int i = 0; i < 16; ++i) count += in.Byte();
    length -= 17;
    RefuseUnless(count <= 256 && count <= length);
    for (int64_t i = 0; i < count; ++i) in.Byte();
    length -= count;
    const uint32_t table = (index & 0x10) ? index - 0x10 : index;
    RefuseUnless(table < kTables);
  }
  RefuseUnless(length == 0);
}

void ReadDqt(Cursor& in) {
  int64_t length = static_cast<int64_t>(in.U16BE()) - 2;
  while (length > 0) {
    const uint32_t n = in.Byte();
    const bool wide = (n >> 4) != 0;
    RefuseUnless((n & 0x0F) < kTables);
    for (int i = 0; i < 64; ++i) wide ? in.U16BE() : in.Byte();
    length -= wide ? 129 : 65;
  }
  RefuseUnless(length == 0);
}

void ReadDri(Cursor& in) {
  RefuseUnless(in.U16BE() == 4);
  in.U16BE();
}

void ReadDac(Cursor& in) {
  int64_t length = static_cast<int64_t>(in.U16BE()) - 2;
  while (length > 0) {
    const uint32_t index = in.Byte();
    const uint32_t value = in.Byte();
    length -= 2;
    RefuseUnless(index < 2 * kArithTables);
    if (index < kArithTables) RefuseUnless((value & 0x0F) <= (value >> 4));
  }
  RefuseUnless(length == 0);
}

// A marker whose data is skipped (APPn but APP1, COM, DNL): skip_variable, and for APP0
// and APP14 get_interesting_appn, which reads up to 14 bytes first; both end alike.
void SkipVariable(Cursor& in) {
  const int64_t length = static_cast<int64_t>(in.U16BE()) - 2;
  if (length > 0) in.Skip(static_cast<uint64_t>(length));
}

// save_marker: an APP1 whose length is at least 2 goes on the list whole.
void SaveApp1(Cursor& in, Frame& frame) {
  const int64_t length = static_cast<int64_t>(in.U16BE()) - 2;
  if (length < 0) return;
  const uint64_t at = in.position();
  in.Skip(static_cast<uint64_t>(length));
  if (length > 0 && !in.bytes().Has(at, static_cast<uint64_t>(length))) throw EndOfBytes{};
  if (!frame.app1) {
    frame.app1 = true;
    frame.app1At = at;
    frame.app1Size = static_cast<uint64_t>(length);
  }
}

// What jpeg_read_header's first pass over a scan checks (initial_setup).
void CheckFrame(const Frame& frame) {
  RefuseUnless(frame.height <= kMaxDimension && frame.width <= kMaxDimension);
  RefuseUnless(frame.precision == 8);
  RefuseUnless(frame.components <= static_cast<uint32_t>(kMaxComponents));
  for (uint32_t i = 0; i < frame.components; ++i) {
    const Component& c = frame.sampling[i];
    RefuseUnless(c.horizontal >= 1 && c.horizontal <= kMaxSampFactor && c.vertical >= 1 &&
                 c.vertical <= kMaxSampFactor);
  }
}

}  // namespace

void ReadJpeg(const HeaderBytes& bytes, ImageHeader& header) {
  Cursor in(bytes);
  Frame frame;
  // first_marker: the file starts with SOI, with nothing before it.
  const uint32_t first = in.Byte();
  const uint32_t second = in.Byte();
  RefuseUnless(first == 0xFF && second == 0xD8);
  uint32_t marker = 0xD8;
  for (;;) {
    switch (marker) {
      case 0xD8:  // SOI
        RefuseUnless(!frame.soi);
        frame.soi = true;
        break;
      case 0xC0:  // baseline
      case 0xC1:  // extended sequential
      case 0xC2:  // progressive
      case 0xC9:  // arithmetic
      case 0xCA:  // progressive arithmetic
        ReadSof(in, frame);
        DeclareSize(header, frame.width, frame.height);
        break;
      case 0xDA:  // SOS: the header ends here
        ReadSos(in, frame);
        CheckFrame(frame);
        header.format = kJpeg;
        header.width = static_cast<int>(frame.width);
        header.height = static_cast<int>(frame.height);
        header.type = frame.components > 1 ? CV_8UC3 : CV_8UC1;
        if (frame.app1 && frame.app1Size > 6) {
          const std::optional<int> orientation = ExifOrientation(bytes, frame.app1At + 6, frame.app1Size - 6);
          if (orientation && *orientation >= 1 && *orientation <= 8) header.orientation = *orientation;
        }
        return;
      case 0xD9:  // EOI before a scan: no image, or a frame without one
        Refuse();
      case 0xCC:
        ReadDac(in);
        break;
      case 0xC4:
        ReadDht(in);
        break;
      case 0xDB:
        ReadDqt(in);
        break;
      case 0xDD:
        ReadDri(in);
        break;
      case 0xE1:
        SaveApp1(in, frame);
        break;
      case 0x01:  // TEM and the restart markers have no parameters
      case 0xD0:
      case 0xD1:
      case 0xD2:
      case 0xD3:
      case 0xD4:
      case 0xD5:
      case 0xD6:
      case 0xD7:
        break;
      default:
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDC) {
          SkipVariable(in);  // the other APPn, COM, DNL
          break;
        }
        // The other frame types (lossless, differential, JPG) and reserved markers.
        Refuse();
    }
    marker = NextMarker(in);
  }
}

}  // namespace Velmora::ImgCodecs::Header
