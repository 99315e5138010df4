// The headers of the two formats the library reads only from a file: Radiance HDR
// (rgbe.cpp's RGBE_ReadHeader, line by line through fgets) and Sun raster
// (grfmt_sunras.cpp), the same in 4.6 and 4.10.
#include <opencv2/core/hal/interface.h>

#include <cstring>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

// fgets into a 128-byte buffer: up to 127 bytes, through the first newline; at the end of
// the file, what was read, or nothing (an error).
size_t ReadLine(Cursor& in, char (&line)[128]) {
  size_t length = 0;
  while (length < sizeof(line) - 1) {
    const int byte = in.bytes().At(in.position());
    if (byte < 0) break;
    in.Skip(1);
    line[length++] = static_cast<char>(byte);
    if (byte == '\n') break;
  }
  if (length == 0) throw EndOfBytes{};
  line[length] = 0;
  return length;
}

// sscanf's %d: white space, a sign, digits, as strtol takes them, stored in an int.
bool ScanInt(const char*& at, int& value) {
  while (IsSpace(static_cast<uint8_t>(*at))) ++at;
  const char* start = at;
  if (*at == '+' || *at == '-') ++at;
  if (!IsDigit(static_cast<uint8_t>(*at))) return false;
  while (IsDigit(static_cast<uint8_t>(*at))) ++at;
  char digits[128] = {};
  std::memcpy(digits, start, static_cast<size_t>(at - start));
  value = static_cast<int>(std::strtol(digits, nullptr, 10));
  return true;
}

// The literal characters of a scanf format, and a space matching any white space.
bool ScanLiteral(const char*& at, const char* literal) {
  for (; *literal != 0; ++literal) {
    if (*literal == ' ') {
      while (IsSpace(static_cast<uint8_t>(*at))) ++at;
    } else if (*at++ != *literal) {
      return false;
    }
  }
  return true;
}

}  // namespace

void ReadHdr(const HeaderBytes& bytes, ImageHeader& header) {
  Cursor in(bytes);
  char line[128];
  ReadLine(in, line);
  bool format = false;
  for (;;) {
    ReadLine(in, line);
    if (line[0] == '\n') break;
    if (line[0] == '#') continue;
    if (std::strcmp(line, "FORMAT=32-bit_rle_rgbe\n") == 0) format = true;
  }
  RefuseUnless(format);
  ReadLine(in, line);
  const char* at = line;
  int width = 0, height = 0;
  RefuseUnless(ScanLiteral(at, "-Y ") && ScanInt(at, height) && ScanLiteral(at, " +X ") && ScanInt(at, width));
  RefuseUnless(width > 0 && height > 0);
  header.format = kHdr;
  header.width = width;
  header.height = height;
  header.type = CV_32FC3;
  header.ownChannels = true;
}

void ReadSunRaster(const HeaderBytes& bytes, ImageHeader& header) {
  Cursor in(bytes, 4);
  const int32_t width = static_cast<int32_t>(in.U32BE());
  const int32_t height = static_cast<int32_t>(in.U32BE());
  const int32_t bpp = static_cast<int32_t>(in.U32BE());
  const int palette = (bpp > 0 && bpp <= 8) ? 3 * (1 << bpp) : 0;
  in.Skip(4);
  const int32_t encoding = static_cast<int32_t>(in.U32BE());
  const int32_t mapType = static_cast<int32_t>(in.U32BE());
  const int32_t mapLength = static_cast<int32_t>(in.U32BE());
  // RAS_OLD or RAS_STANDARD only: the reader's test of the other encodings looks at its
  // type, still unset, instead.
  RefuseUnless(
      width > 0 && height > 0 && (bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32) && (encoding == 0 || encoding == 1) &&
      ((mapType == 0 && mapLength == 0) || (mapType == 1 && mapLength <= palette && mapLength > 0 && bpp <= 8)));
  int type = bpp > 8 ? CV_8UC3 : CV_8UC1;
  if (mapLength != 0) {
    uint8_t map[256 * 3];
    in.Read(map, static_cast<size_t>(mapLength));
    const int entries = mapLength / 3;
    bool colour = false;
    // IsColorPalette over 2^bpp entries, zero past those in the map.
    for (int i = 0; i < entries; ++i) {
      colour = colour || map[i] != map[i + entries] || map[i] != map[i + 2 * entries];
    }
    type = colour ? CV_8UC3 : CV_8UC1;
  }
  header.format = kSunRaster;
  header.width = width;
  header.height = height;
  header.type = type;
}

}  // namespace Velmora::ImgCodecs::Header
