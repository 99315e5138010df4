/*
 * Picks the first decoder in a fixed table whose signature matches the bytes, lets that decoder's
 * reader fill an ImageHeader, and then works out from that header and the read flags what shape
 * and type a decode would have. Signature checks answer yes, no or undecided, and the readers
 * report trouble by throwing, which ReadImageHeader turns into a status. ShapeOfDecode applies its
 * steps in the order the sizes depend on: JPEG scaling, type, limits, decoder turn, resize, EXIF
 * turn. ShrinkingFlags tries reductions by asking ShapeOfDecode about each one.
 */
#include "velmora/imgcodecs/image_header.h"

#include <opencv2/core/hal/interface.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <iterator>
#include <utility>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs {

namespace {

using Header::Match;
using Header::Starts;

// A yes from either side settles it, but a no needs both: kNo with kUndecided stays kUndecided,
// since the open alternative may still match.
Match Either(Match a, Match b) {
  if (a == Match::kYes || b == Match::kYes) return Match::kYes;
  return a == Match::kNo && b == Match::kNo ? Match::kNo : Match::kUndecided;
}

// 'P', then one of `kinds`, then white space: the Netpbm family's signatures.
Match Netpbm(const HeaderBytes& bytes, const char* kinds) {
  // Bytes are tested in order, so a wrong one gives kNo even in a file too short for the rest: "X"
  // alone is kNo, "P" alone is kUndecided.
  const int p = bytes.At(0);
  if (p < 0) return Match::kUndecided;
  if (p != 'P') return Match::kNo;
  const int kind = bytes.At(1);
  if (kind < 0) return Match::kUndecided;
  // strchr also finds the terminating NUL of `kinds`, so a kind byte of 0 has to be ruled out
  // first.
  if (kind == 0 || std::strchr(kinds, kind) == nullptr) return Match::kNo;
  const int space = bytes.At(2);
  if (space < 0) return Match::kUndecided;
  return Header::IsSpace(space) ? Match::kYes : Match::kNo;
}

Match Tiff(const HeaderBytes& bytes) {
  // These signatures contain NUL bytes, so their length is passed as 4 and not measured as C
  // strings.
  static constexpr const char* kSignatures[] = {"II\x2a\x00", "MM\x00\x2a", "II\x2b\x00", "MM\x00\x2b"};
  Match found = Match::kNo;
  for (const char* signature : kSignatures) found = Either(found, Starts(bytes, 0, signature, 4));
  return found;
}

Match Gdal(const HeaderBytes& bytes) { return Either(Starts(bytes, 0, "NITF", 4), Starts(bytes, 140, "DTED", 4)); }

using Reader = void (*)(const HeaderBytes&, const LibraryCodecs&, ImageHeader&);

// A decoder of the library's list: whether this library has it, its signature check, and
// its header reader (none for those read by rules not followed here).
struct Decoder {
  // A member pointer rather than a value, so the one constant table serves whichever LibraryCodecs
  // the caller passes.
  bool LibraryCodecs::*present;
  Match (*signature)(const HeaderBytes&);
  Reader read;
};

// findDecoder's order (loadsave.cpp): the first whose signature matches decodes the file.
constexpr Decoder kDecoders[] = {
    {&LibraryCodecs::avif, [](const HeaderBytes& b) { return Starts(b, 4, "ftyp", 4); }, nullptr},
    {&LibraryCodecs::bmp, [](const HeaderBytes& b) { return Starts(b, 0, "BM", 2); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadBmp(b, h); }},
    {&LibraryCodecs::hdr,
     [](const HeaderBytes& b) { return Either(Starts(b, 0, "#?RGBE", 6), Starts(b, 0, "#?RADIANCE", 10)); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadHdr(b, h); }},
    {&LibraryCodecs::jpeg, [](const HeaderBytes& b) { return Starts(b, 0, "\xFF\xD8\xFF", 3); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadJpeg(b, h); }},
    {&LibraryCodecs::webp, Header::WebpSignature,
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadWebp(b, h); }},
    {&LibraryCodecs::sunras, [](const HeaderBytes& b) { return Starts(b, 0, "\x59\xA6\x6A\x95", 4); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadSunRaster(b, h); }},
    {&LibraryCodecs::pxm, [](const HeaderBytes& b) { return Netpbm(b, "123456"); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadPxm(b, h); }},
    {&LibraryCodecs::pxm, [](const HeaderBytes& b) { return Netpbm(b, "7"); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadPam(b, h); }},
    {&LibraryCodecs::pfm, [](const HeaderBytes& b) { return Netpbm(b, "fF"); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadPfm(b, h); }},
    {&LibraryCodecs::tiff, Tiff, Header::ReadTiff},
    {&LibraryCodecs::spng, [](const HeaderBytes& b) { return Starts(b, 0, "\x89PNG\r\n\x1A\n", 8); }, nullptr},
    {&LibraryCodecs::png, [](const HeaderBytes& b) { return Starts(b, 0, "\x89PNG\r\n\x1A\n", 8); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadPng(b, h); }},
    {&LibraryCodecs::dicom, [](const HeaderBytes& b) { return Starts(b, 128, "DICM", 4); }, nullptr},
    {&LibraryCodecs::jasper, [](const HeaderBytes& b) { return Starts(b, 0, "\0\0\0\x0CjP  \r\n\x87\n", 12); },
     nullptr},
    {&LibraryCodecs::openjpeg, [](const HeaderBytes& b) { return Starts(b, 0, "\0\0\0\x0CjP  \r\n\x87\n", 12); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadJpeg2000(b, false, h); }},
    {&LibraryCodecs::openjpeg, [](const HeaderBytes& b) { return Starts(b, 0, "\xFF\x4F\xFF\x51", 4); },
     [](const HeaderBytes& b, const LibraryCodecs&, ImageHeader& h) { Header::ReadJpeg2000(b, true, h); }},
    {&LibraryCodecs::exr, [](const HeaderBytes& b) { return Starts(b, 0, "\x76\x2F\x31\x01", 4); }, Header::ReadExr},
    {&LibraryCodecs::gdal, Gdal, nullptr},
};

}  // namespace

HeaderStatus ReadImageHeader(const HeaderBytes& bytes, ImageHeader& header) {
  return ReadImageHeader(bytes, RunningLibrary(), header);
}

HeaderStatus ReadImageHeader(const HeaderBytes& bytes, const LibraryCodecs& library, ImageHeader& header) {
  // Starts from defaults so that nothing of an earlier read shows through when no decoder matches.
  header = ImageHeader();
  for (const Decoder& decoder : kDecoders) {
    // An absent decoder leaves its files to later entries: PNG reaches the libpng entry only when
    // spng is false, otherwise it stops at the spng entry, which has no reader.
    if (!(library.*decoder.present)) continue;
    const Match match = decoder.signature(bytes);
    if (match == Match::kNo) continue;
    // The search stops here even if a later entry would match, because with more bytes this
    // earlier decoder could still claim the file.
    if (match == Match::kUndecided) return HeaderStatus::kTruncated;
    if (decoder.read == nullptr) return HeaderStatus::kUnknown;
    try {
      decoder.read(bytes, library, header);
      return HeaderStatus::kRead;
    } catch (const Header::EndOfBytes&) {
      // Keeps a size the reader had already stored and resets the rest, so format is null and a
      // partial header is not taken for a complete one.
      header = ImageHeader{nullptr, header.width, header.height};
      return HeaderStatus::kTruncated;
    } catch (const Header::Refused&) {
      // A refusal ends the search too: the first matching decoder has the file, and later ones are
      // not tried.
      header = ImageHeader();
      return HeaderStatus::kUnknown;
    }
  }
  return HeaderStatus::kUnknown;
}

DecodedShape ShapeOfDecode(const ImageHeader& header, int flags) {
  return ShapeOfDecode(header, flags, RunningLibrary());
}

DecodedShape ShapeOfDecode(const ImageHeader& header, int flags, const LibraryCodecs& library) {
  int scale = 1;
  // IMREAD_UNCHANGED (-1) has every reduction bit set but is not above 8, so it keeps scale 1. If
  // several reduction bits are set, the mildest wins.
  if (flags > cv::IMREAD_LOAD_GDAL) {
    if (flags & cv::IMREAD_REDUCED_GRAYSCALE_2) {
      scale = 2;
    } else if (flags & cv::IMREAD_REDUCED_GRAYSCALE_4) {
      scale = 4;
    } else if (flags & cv::IMREAD_REDUCED_GRAYSCALE_8) {
      scale = 8;
    }
  }
  // The JPEG decoder scales while decoding, each side to its ceiling; the others decode
  // the stored size and are resized afterwards.
  const bool scalesItself = header.format != nullptr && std::strcmp(header.format, Header::kJpeg) == 0;
  // 64 bits leave room for the rounding below: a width of 2147483647 plus 7 would overflow an int.
  int64_t width = header.width;
  int64_t height = header.height;
  if (scalesItself) {
    // Adding scale - 1 rounds up: a side of 101 at scale 8 gives 108 / 8 = 13.
    width = (width + scale - 1) / scale;
    height = (height + scale - 1) / scale;
  }

  int type = header.type;
  if ((flags & cv::IMREAD_LOAD_GDAL) != cv::IMREAD_LOAD_GDAL && flags != cv::IMREAD_UNCHANGED) {
    // Only the depth drops to 8 bits here; the channel count survives for the IMREAD_ANYCOLOR test
    // below.
    if ((flags & cv::IMREAD_ANYDEPTH) == 0) type = CV_MAKETYPE(CV_8U, CV_MAT_CN(type));
    if (header.ownChannels) {
      type = CV_MAKETYPE(CV_MAT_DEPTH(type), CV_MAT_CN(header.type));
    } else if ((flags & cv::IMREAD_COLOR) != 0 || ((flags & cv::IMREAD_ANYCOLOR) != 0 && CV_MAT_CN(type) > 1)) {
      // IMREAD_ANYCOLOR keeps colour, not the exact count: with IMREAD_ANYDEPTH, CV_16UC4 becomes
      // CV_16UC3 while CV_16UC1 stays as it is.
      type = CV_MAKETYPE(CV_MAT_DEPTH(type), 3);
    } else {
      type = CV_MAKETYPE(CV_MAT_DEPTH(type), 1);
    }
  }

  // validateInputImageSize, on the size the decoder reports.
  if (width <= 0 || height <= 0) return {0, 0, type};
  // A size equal to a limit passes. JPEG is checked after scaling: at 1/2 with the default limits,
  // a 40000 by 40000 JPEG counts as 20000 by 20000 and passes, while a PNG of that size is over
  // maxPixels.
  if (static_cast<uint64_t>(width) > library.maxWidth || static_cast<uint64_t>(height) > library.maxHeight ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > library.maxPixels) {
    return {0, 0, type, true};
  }

  // Elements of 4 bytes or more are the wide ones: a four-channel TIFF asked for as CV_32FC3 is
  // refused, while the same file as CV_8UC3 goes on.
  if (header.wideChannels != 0 && CV_ELEM_SIZE1(type) >= 4 && CV_MAT_CN(type) != header.wideChannels) {
    return {0, 0, type};
  }

  DecodedShape shape{static_cast<int>(height), static_cast<int>(width), type};
  const bool quarterTurn = header.orientation >= 5 && header.orientation <= 8;
  // This swap holds only at full size; a reduction below overwrites it with the stored sides.
  if (header.turnedByDecoder && quarterTurn) std::swap(shape.rows, shape.cols);
  if (!scalesItself && scale > 1) {
    // Division rounds down, so 101 at scale 2 gives 50 where a JPEG gives 51.
    shape.cols = static_cast<int>(width / scale);
    shape.rows = static_cast<int>(height / scale);
    // resize() refuses a size of 0.
    if (shape.cols == 0 || shape.rows == 0) return {0, 0, type};
  }
  const bool exifApplies = (flags & cv::IMREAD_IGNORE_ORIENTATION) == 0 && flags != cv::IMREAD_UNCHANGED;
  // Comes after the reduction, so the reduced sides are what is swapped. Files turned by their
  // decoder are left out, or they would be turned twice.
  if (!header.turnedByDecoder && quarterTurn && exifApplies) std::swap(shape.rows, shape.cols);
  return shape;
}

int ShrinkingFlags(const ImageHeader& header, int flags, cv::Size target) {
  // The orientation bit is set aside so that plain colour or grey is still recognised with it, and
  // is put back on each candidate so the turn is judged as the caller asked.
  const int ignore = flags & cv::IMREAD_IGNORE_ORIENTATION;
  const int base = flags & ~cv::IMREAD_IGNORE_ORIENTATION;
  if (base != cv::IMREAD_COLOR && base != cv::IMREAD_GRAYSCALE) return flags;
  // A refused decode has 0 rows and cols, so a positive target is what keeps it from passing the
  // comparison below.
  if (target.width <= 0 || target.height <= 0) return flags;
  if (header.format == nullptr || std::strcmp(header.format, Header::kJpeg) != 0) return flags;
  // Strongest reduction first, so the first that covers the target is the one wanted.
  static constexpr int kColour[] = {cv::IMREAD_REDUCED_COLOR_8, cv::IMREAD_REDUCED_COLOR_4, cv::IMREAD_REDUCED_COLOR_2};
  static constexpr int kGrey[] = {cv::IMREAD_REDUCED_GRAYSCALE_8, cv::IMREAD_REDUCED_GRAYSCALE_4,
                                  cv::IMREAD_REDUCED_GRAYSCALE_2};
  for (size_t i = 0; i < std::size(kColour); ++i) {
    const int reduced = (base == cv::IMREAD_COLOR ? kColour[i] : kGrey[i]) | ignore;
    const DecodedShape shape = ShapeOfDecode(header, reduced);
    // For a 4000 by 3000 JPEG and a 900 by 700 target, 1/8 gives 500 by 375 and fails, then 1/4
    // gives 1000 by 750 and is returned.
    if (shape.cols >= target.width && shape.rows >= target.height) return reduced;
  }
  return flags;
}

}  // namespace Velmora::ImgCodecs
