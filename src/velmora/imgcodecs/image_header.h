#ifndef VELMORA_IMGCODECS_IMAGE_HEADER_H_
#define VELMORA_IMGCODECS_IMAGE_HEADER_H_

#include <opencv2/core/types.hpp>
#include <opencv2/core/version.hpp>

#include <cstddef>
#include <cstdint>

// What the library's decode of an image file will give, read from the file's header by the
// rules of the library's own decoders and of its imdecode, without decoding a pixel: which
// decoder its signature picks (in the library's order), what that decoder's header reader
// accepts and reports, the EXIF orientation the decode applies, and the shape its flags
// make of that. Every read stays inside the bytes given, and nothing is allocated in
// proportion to a size the file declares.
namespace Velmora::ImgCodecs {

// The bytes of an image file, read where they are: one run, or the chunks of a body in
// order, which the view borrows (their bytes and the array of spans must outlive it).
class HeaderBytes {
 public:
  struct Span {
    const uint8_t* data;
    size_t size;
  };

  HeaderBytes(const uint8_t* data, size_t size) : one_{data, size}, spans_(&one_), size_(size) {}
  HeaderBytes(const Span* spans, size_t count);
  HeaderBytes(const HeaderBytes&) = delete;
  HeaderBytes& operator=(const HeaderBytes&) = delete;

  size_t size() const { return size_; }
  bool Has(uint64_t offset, uint64_t count) const { return offset <= size_ && count <= size_ - offset; }
  // The byte at `offset`, or -1 past the end.
  int At(uint64_t offset) const;
  // Copies [offset, offset + count) to `out`; false, copying nothing, when they are not all there.
  bool Copy(uint64_t offset, void* out, size_t count) const;

 private:
  Span one_;
  const Span* spans_;
  size_t size_;
  // The span the last read was in, and where it starts: reads are mostly in order.
  mutable size_t last_ = 0;
  mutable size_t lastStart_ = 0;
};

// The decoders a library has, and its limits: what its build information and environment
// say (RunningLibrary), or a made-up library for tests and the fuzzer.
struct LibraryCodecs {
  int version = CV_VERSION_MAJOR * 100 + CV_VERSION_MINOR;  // 406 for 4.6, 410 for 4.10
  bool bmp = true, hdr = true, jpeg = true, webp = true, sunras = true, pxm = true, pfm = true, tiff = true;
  bool png = true;          // through libpng
  bool spng = false;        // PNG through libspng instead (other rules: not read)
  bool avif = false;        // first in the library's order (not read)
  bool dicom = false;       // GDCM (not read)
  bool jasper = false;      // JPEG 2000 through JasPer, before OpenJPEG (not read)
  bool openjpeg = true;     // JPEG 2000 (.jp2 and codestreams)
  bool exr = false;         // OpenEXR
  bool exrEnabled = false;  // and not turned off (OPENCV_IO_ENABLE_OPENEXR), or its decoder refuses all
  bool gdal = false;        // GDAL, last in the order (not read)
  // OPENCV_IO_MAX_IMAGE_WIDTH, _HEIGHT, _PIXELS, which the decode checks the header against.
  uint64_t maxWidth = 1 << 20, maxHeight = 1 << 20, maxPixels = 1 << 30;
};

// The library this addon runs with; asked once.
const LibraryCodecs& RunningLibrary();

struct ImageHeader {
  // "jpeg", "png", "webp", "tiff", "bmp", "pxm", "pam", "pfm", "hdr", "sunras", "jpeg2000", "exr"
  const char* format = nullptr;
  int width = 0;  // as the file stores it, before orientation or reduction
  int height = 0;
  int type = 0;         // the decoder's own type: what IMREAD_UNCHANGED gives (CV_8UC3, CV_16UC1, ...)
  int orientation = 1;  // the orientation the decode applies for this file (1..8; 1 when none)
  // True when the decoder itself turns the pixels while reading them (TIFF's orientation
  // tag), whatever the flags; the decode's reduction then resizes to the stored size
  // halved, not the turned one. False for EXIF orientation, which the decode applies
  // unless the flags are IMREAD_UNCHANGED or have IMREAD_IGNORE_ORIENTATION.
  bool turnedByDecoder = false;
  // True when the decoder gives the file's own channels whatever the flags ask, converting
  // the depth alone (Radiance HDR, PFM).
  bool ownChannels = false;
  // When not 0: the channels a decode into 32 or 64-bit elements must keep, or fail (TIFF:
  // its samples per pixel).
  int wideChannels = 0;
};

enum class HeaderStatus {
  kRead,
  kTruncated,  // the bytes end before the header does; the header's width and height are
               // the size it declares when the reader got that far (a JPEG's frame, a
               // PNG's IHDR), 0 otherwise
  kUnknown,    // no format this library decodes, or a header the library refuses
};

HeaderStatus ReadImageHeader(const HeaderBytes& bytes, ImageHeader& header);
HeaderStatus ReadImageHeader(const HeaderBytes& bytes, const LibraryCodecs& library, ImageHeader& header);

// What cv::imdecode(bytes, flags) returns for a file with this header, by the library's
// rules: its depth and colour conversions, IMREAD_REDUCED_* (the JPEG decoder scales each
// side to its ceiling, the others are resized to the floor), and the orientation. Rows and
// cols of 0: the decode refuses the file with these flags (a side over the library's
// limits, or one that a reduction makes 0).
struct DecodedShape {
  int rows;
  int cols;
  int type;
  // The refusal is the library's bound on sides and pixels (OPENCV_IO_MAX_IMAGE_*): the
  // image is too large, not unreadable.
  bool overLimits = false;
};
DecodedShape ShapeOfDecode(const ImageHeader& header, int flags);
DecodedShape ShapeOfDecode(const ImageHeader& header, int flags, const LibraryCodecs& library);

// The read flags that decode the JPEG file whose header was read (kRead) as `header` at the
// largest reduction (1/2, 1/4, 1/8) whose image, as the decode turns it, still covers
// `target` in both directions; `flags` itself when no reduction does, the file is no JPEG,
// or `flags` asks for more than colour or grey (any depth, channel or reduction of its own).
int ShrinkingFlags(const ImageHeader& header, int flags, cv::Size target);

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_IMAGE_HEADER_H_
