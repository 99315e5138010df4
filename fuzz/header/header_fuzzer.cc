// libFuzzer's entry for the image header reader (src/velmora/imgcodecs/image_header.h),
// built with AddressSanitizer and UndefinedBehaviorSanitizer by scripts/fuzz-header.js.
// Each input is read as the two libraries Velmora runs with would read it (Debian 12's
// OpenCV 4.6, with GDCM, GDAL and OpenEXR; the bundled 4.10, with none of them), as one
// run of bytes and as chunks split where the input says; the reads must agree, and every
// decode shape must be one the header allows.
#include <opencv2/core/hal/interface.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velmora/imgcodecs/image_header.h"

namespace Velmora::ImgCodecs {

namespace {

LibraryCodecs System() {
  LibraryCodecs library;
  library.version = 406;
  library.dicom = true;
  library.gdal = true;
  library.exr = true;
  library.exrEnabled = true;
  return library;
}

LibraryCodecs Bundled() {
  LibraryCodecs library;
  library.version = 410;
  return library;
}

const LibraryCodecs kLibraries[] = {System(), Bundled()};

constexpr int kFlags[] = {cv::IMREAD_UNCHANGED,
                          cv::IMREAD_GRAYSCALE,
                          cv::IMREAD_COLOR,
                          cv::IMREAD_ANYDEPTH,
                          cv::IMREAD_ANYCOLOR,
                          cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR,
                          cv::IMREAD_LOAD_GDAL,
                          cv::IMREAD_REDUCED_GRAYSCALE_2,
                          cv::IMREAD_REDUCED_COLOR_2,
                          cv::IMREAD_REDUCED_GRAYSCALE_4,
                          cv::IMREAD_REDUCED_COLOR_4,
                          cv::IMREAD_REDUCED_GRAYSCALE_8,
                          cv::IMREAD_REDUCED_COLOR_8,
                          cv::IMREAD_IGNORE_ORIENTATION | cv::IMREAD_COLOR,
                          cv::IMREAD_IGNORE_ORIENTATION | cv::IMREAD_REDUCED_COLOR_4,
                          0x7fffffff};

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const ImageHeader& a, const ImageHeader& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height && a.type == b.type &&
         a.orientation == b.orientation && a.turnedByDecoder == b.turnedByDecoder && a.ownChannels == b.ownChannels &&
         a.wideChannels == b.wideChannels;
}

}  // namespace

// The addon asks the library it runs with; here there is none, and the reads name theirs.
const LibraryCodecs& RunningLibrary() { return kLibraries[1]; }

}  // namespace Velmora::ImgCodecs

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Velmora::ImgCodecs;
  // Chunks cut where the input's last bytes say (the reads still see those bytes), with an
  // empty chunk among them; the copies hold nothing past their own ends.
  std::vector<std::vector<uint8_t>> pieces;
  size_t start = 0;
  const size_t cuts = size > 0 ? 1 + data[size - 1] % 4 : 0;
  for (size_t i = 0; i < cuts; ++i) {
    const size_t at = size > 1 ? (start + (data[(size - 2 - i) % size] * 131 + i) % (size - start + 1)) : size;
    pieces.emplace_back(data + start, data + at);
    if (i == 0) pieces.emplace_back();
    start = at;
  }
  pieces.emplace_back(data + start, data + size);
  std::vector<HeaderBytes::Span> spans;
  for (const std::vector<uint8_t>& piece : pieces) spans.push_back({piece.data(), piece.size()});
  std::vector<uint8_t> whole(data, data + size);

  for (const LibraryCodecs& library : kLibraries) {
    const HeaderBytes one(whole.data(), whole.size());
    const HeaderBytes chunked(spans.data(), spans.size());
    ImageHeader header, again;
    const HeaderStatus status = ReadImageHeader(one, library, header);
    Check(ReadImageHeader(chunked, library, again) == status);
    Check(Same(header, again));
    if (status != HeaderStatus::kRead) continue;
    if (size >= 2) ShrinkingFlags(header, cv::IMREAD_COLOR, cv::Size(data[0] + 1, data[1] + 1));
    Check(header.format != nullptr);
    Check(header.orientation >= 1 && header.orientation <= 8);
    Check(CV_MAT_CN(header.type) >= 1 && CV_MAT_CN(header.type) <= 4);
    for (int flags : kFlags) {
      const DecodedShape shape = ShapeOfDecode(header, flags, library);
      Check((shape.rows == 0) == (shape.cols == 0));
      Check(!shape.overLimits || shape.rows == 0);
      Check(shape.rows >= 0 && shape.cols >= 0);
      if (shape.rows > 0) Check(static_cast<uint64_t>(shape.rows) * shape.cols <= library.maxPixels);
    }
  }
  return 0;
}
