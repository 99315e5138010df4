// The Netpbm family's headers, as the library's own readers take them (grfmt_pxm.cpp,
// grfmt_pam.cpp, grfmt_pfm.cpp, the same in 4.6 and 4.10): numbers read byte by byte
// through its stream, whose end is the header's.
#include <opencv2/core/hal/interface.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

// ReadNumber: white space and '#' comments before the digits; the byte after them is read.
int PxmNumber(LibraryStream& in) {
  // Byte() throws EndOfBytes when the bytes run out, so a number that ends exactly at the last
  // byte present still counts as an incomplete header.
  uint32_t code = in.Byte();
  while (!IsDigit(code)) {
    if (code == '#') {
      do {
        code = in.Byte();
      } while (code != '\n' && code != '\r');
      // Reads past the line end, so the outer loop can meet another comment, more white space or
      // the first digit.
      code = in.Byte();
    } else if (IsSpace(code)) {
      while (IsSpace(code)) code = in.Byte();
    } else {
      Refuse();
    }
  }
  int64_t value = 0;
  do {
    value = value * 10 + (code - '0');
    // Checked after each digit, so the 64-bit value cannot overflow and the cast below is exact:
    // 2147483647 passes, 2147483648 is refused.
    RefuseUnless(value <= INT_MAX);
    code = in.Byte();
  } while (IsDigit(code));
  return static_cast<int>(value);
}

// The longest keyword, TUPLTYPE, has exactly eight letters. Both limits exclude the terminating
// zero, hence the + 1 in the buffers.
constexpr int kPamIdentifier = 8;
constexpr int kPamValue = 255;

// kNone is only the value before the first line; PamLine sets one of the others whenever it
// returns true.
enum class PamField { kNone, kComment, kEndHeader, kHeight, kWidth, kDepth, kMaxValue, kTupleType };

// ReadPAMHeaderLine: false for a line the reader rejects.
bool PamLine(LibraryStream& in, PamField& field, char (&value)[kPamValue + 1]) {
  uint32_t code;
  // Line ends are white space too, so blank lines are skipped here, as is the '\n' of a "\r\n"
  // whose '\r' ended the line before.
  do {
    code = in.Byte();
  } while (IsSpace(code));
  if (code == '#') {
    do {
      code = in.Byte();
    } while (code != '\n' && code != '\r');
    // Leaves value as it was; the caller must not read it for a comment.
    field = PamField::kComment;
    return true;
  }
  char identifier[kPamIdentifier + 1] = {};
  int length = 0;
  for (; length < kPamIdentifier; ++length) {
    if (IsSpace(code)) break;
    identifier[length] = static_cast<char>(code);
    code = in.Byte();
  }
  // After eight letters, code holds the ninth byte, so "TUPLTYPEX" is rejected here rather than
  // cut to a known keyword.
  if (!IsSpace(code)) return false;
  static constexpr struct {
    PamField field;
    const char* name;
  } kFields[] = {{PamField::kEndHeader, "ENDHDR"}, {PamField::kHeight, "HEIGHT"},   {PamField::kWidth, "WIDTH"},
                 {PamField::kDepth, "DEPTH"},      {PamField::kMaxValue, "MAXVAL"}, {PamField::kTupleType, "TUPLTYPE"}};
  bool found = false;
  for (const auto& known : kFields) {
    // Comparing length + 1 characters takes in the terminating zero, so only whole keywords match:
    // "WIDT" compares five characters and fails at 'H' against 0.
    if (std::strncmp(known.name, identifier, length + 1) == 0) {
      field = known.field;
      found = true;
      break;
    }
  }
  if (!found) return false;
  std::memset(value, 0, sizeof(value));
  // A keyword directly followed by its line end has an empty value, as ENDHDR normally does.
  // Reading on would take bytes that follow the header.
  if (code == '\n' || code == '\r') return true;
  do {
    code = in.Byte();
  } while (IsSpace(code));
  int size = 0;
  for (; size < kPamValue; ++size) {
    if (code == '\n' || code == '\r') break;
    value[size] = static_cast<char>(code);
    code = in.Byte();
  }
  value[size] = 0;
  // The loop stops at 255 bytes with the next one in code, so a value of 255 bytes passes only if
  // its line ends right there.
  if (code != '\n' && code != '\r') return false;
  // PamNumber refuses anything after the digits and the tuple type is compared whole, so trailing
  // blanks must go: "255 " becomes "255".
  for (int at = size - 1; at >= 0 && IsSpace(static_cast<uint8_t>(value[at])); --at) value[at] = 0;
  return true;
}

// ParseInt: an optional minus, digits, and nothing after them.
int PamNumber(const char* text) {
  int at = 0;
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    ++at;
    // A minus sign alone is refused.
    RefuseUnless(IsDigit(static_cast<uint8_t>(text[at])));
  }
  uint64_t number = 0;
  while (at < kPamValue && IsDigit(static_cast<uint8_t>(text[at]))) {
    number = number * 10 + static_cast<uint64_t>(text[at] - '0');
    // Strictly below INT_MAX, unlike PxmNumber: 2147483646 is the largest magnitude accepted.
    // Checking at each digit also keeps number from overflowing.
    RefuseUnless(number < INT_MAX);
    ++at;
  }
  if (at < kPamValue) RefuseUnless(text[at] == 0);
  return negative ? -static_cast<int>(number) : static_cast<int>(number);
}

// read_number: the bytes up to white space (at most 2048), as atoi or atof takes them.
void PfmToken(LibraryStream& in, char (&token)[2049]) {
  // The loop fills at most 2048 of the 2049 bytes, so the token stays zero-terminated for strtol
  // and strtod.
  std::memset(token, 0, sizeof(token));
  for (size_t i = 0; i < 2048; ++i) {
    const uint32_t byte = in.Byte();
    RefuseUnless(byte < 128);
    // Just one white space byte is consumed, so two in a row make the next token empty.
    if (IsSpace(byte)) break;
    token[i] = static_cast<char>(byte);
  }
}

}  // namespace

// Takes the header in stream order: the kind digit, width, height and, except for bitmaps, the
// maximum value. Nothing is written to header until every check has passed.
void ReadPxm(const HeaderBytes& bytes, ImageHeader& header) {
  LibraryStream in(bytes);
  RefuseUnless(in.Byte() == 'P');
  const uint32_t kind = in.Byte();
  RefuseUnless(kind >= '1' && kind <= '6');
  const int bpp = (kind == '1' || kind == '4') ? 1 : (kind == '2' || kind == '5') ? 8 : 24;
  const int width = PxmNumber(in);
  const int height = PxmNumber(in);
  // Kinds 1 and 4 carry no maximum value; asking for one would read into the pixels.
  const int maxValue = bpp == 1 ? 1 : PxmNumber(in);
  RefuseUnless(maxValue <= 65535);
  RefuseUnless(width > 0 && height > 0 && maxValue > 0);
  header.format = kPxm;
  header.width = width;
  header.height = height;
  // For example, kind 6 with a maximum of 1000 gives bpp 24 and so CV_16UC3, while kind 5 with 255
  // gives CV_8UC1.
  header.type = CV_MAKETYPE(maxValue > 255 ? CV_16U : CV_8U, bpp > 8 ? 3 : 1);
}

// Reads keyword lines in whatever order they come until ENDHDR, then checks them together, since
// which depths are allowed depends on whether a tuple type was named.
void ReadPam(const HeaderBytes& bytes, ImageHeader& header) {
  LibraryStream in(bytes);
  RefuseUnless(in.Byte() == 'P' && in.Byte() == '7');
  const uint32_t end = in.Byte();
  RefuseUnless(end == '\n' || end == '\r');
  bool endHeader = false, haveHeight = false, haveWidth = false, haveDepth = false, haveMax = false;
  int width = 0, height = 0, channels = 0, maxValue = 0, depth = CV_8U;
  bool formatGiven = false;
  char value[kPamValue + 1];
  PamField field = PamField::kNone;
  do {
    // A line PamLine rejects means Refused, whereas bytes ending inside a line leave as
    // EndOfBytes.
    RefuseUnless(PamLine(in, field, value));
    switch (field) {
      case PamField::kNone:
      case PamField::kComment:
        break;
      case PamField::kEndHeader:
        endHeader = true;
        break;
      case PamField::kHeight:
        // A second HEIGHT line is refused, and likewise for WIDTH, DEPTH and MAXVAL; TUPLTYPE may
        // repeat.
        RefuseUnless(!haveHeight);
        height = PamNumber(value);
        haveHeight = true;
        break;
      case PamField::kWidth:
        RefuseUnless(!haveWidth);
        width = PamNumber(value);
        haveWidth = true;
        break;
      case PamField::kDepth:
        RefuseUnless(!haveDepth);
        channels = PamNumber(value);
        haveDepth = true;
        break;
      case PamField::kMaxValue:
        RefuseUnless(!haveMax);
        maxValue = PamNumber(value);
        RefuseUnless(maxValue <= 65535);
        depth = maxValue > 255 ? CV_16U : CV_8U;
        haveMax = true;
        break;
      case PamField::kTupleType: {
        static constexpr const char* kTupleTypes[] = {"",    "BLACKANDWHITE", "GRAYSCALE", "GRAYSCALE_ALPHA",
                                                      "RGB", "RGB_ALPHA"};
        bool known = false;
        for (size_t i = 0; i < std::size(kTupleTypes); ++i) {
          if (std::strncmp(kTupleTypes[i], value, kPamValue + 1) == 0) {
            known = true;
            // Only whether a format was named is kept, and the last TUPLTYPE line decides; the
            // channel count still comes from DEPTH.
            formatGiven = i != 0;
          }
        }
        RefuseUnless(known);
        break;
      }
    }
  } while (field != PamField::kEndHeader);
  RefuseUnless(endHeader && haveHeight && haveWidth && haveDepth && haveMax);
  // With no format named, DEPTH must be 1 or 3 and MAXVAL below 256: four channels with 255 are
  // refused here, but pass with RGB_ALPHA.
  if (!formatGiven) {
    RefuseUnless((channels == 1 && maxValue == 1) || (channels == 1 && maxValue < 256) ||
                 (channels == 3 && maxValue < 256));
  }
  RefuseUnless(channels >= 1 && channels <= 4);
  header.format = kPam;
  header.width = width;
  header.height = height;
  // DEPTH 2 and MAXVAL 65535 with GRAYSCALE_ALPHA, for example, give CV_16UC2.
  header.type = CV_MAKETYPE(depth, channels);
}

// Reads three tokens after the kind line: "640 480\n-1.0\n" yields width 640, height 480 and scale
// -1. The kind letter alone sets the channel count.
void ReadPfm(const HeaderBytes& bytes, ImageHeader& header) {
  LibraryStream in(bytes);
  RefuseUnless(in.Byte() == 'P');
  const uint32_t kind = in.Byte();
  RefuseUnless(kind == 'f' || kind == 'F');
  RefuseUnless(in.Byte() == '\n');
  char token[2049];
  PfmToken(in, token);
  // strtol stops at the first character that is not part of the number and gives 0 when there is
  // none.
  const int width = static_cast<int>(std::strtol(token, nullptr, 10));
  PfmToken(in, token);
  const int height = static_cast<int>(std::strtol(token, nullptr, 10));
  PfmToken(in, token);
  // The pixels are divided by the scale's magnitude, which must not be 0 (or NaN).
  const double scale = std::strtod(token, nullptr);
  // A negative scale is accepted; in this format its sign tells the byte order of the pixels.
  RefuseUnless(scale > 0 || scale < 0);
  header.format = kPfm;
  header.width = width;
  header.height = height;
  header.type = kind == 'f' ? CV_32FC1 : CV_32FC3;
  header.ownChannels = true;
}

}  // namespace Velmora::ImgCodecs::Header
