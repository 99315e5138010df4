#ifndef VELMORA_IMGCODECS_IMGCODECS_CALLS_H_
#define VELMORA_IMGCODECS_IMGCODECS_CALLS_H_

#include <napi.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/common/library_work.h"
#include "velmora/common/mat_source.h"
#include "velmora/imgcodecs/image_header.h"

// The working image file functions as operations (read, run, return; see
// common/operation.h), shared by the exports and the Promise entry.
namespace Velmora::ImgCodecs {

// A file name or extension, an image to write in the format it names, and the encoder's
// parameters: the arguments of imwrite and imencode, read the same way. The image is
// always a copy of the caller's bytes: some of the library's writers read past the image
// (the Sun raster one pads odd rows with the byte that follows them), which in the
// library's own storage is padding and in the caller's is whatever lies beyond.
struct NameAndImage {
  std::string name;
  Common::MatSource image;
  std::vector<int> params;  // (IMWRITE_ key, value) pairs, passed to the library as they are
};
// With `paramsIndex`, the parameters are the optional argument there: an array of numbers
// of even length, read as int32.
NameAndImage ReadNameAndImage(const Napi::CallbackInfo& info, std::optional<size_t> paramsIndex);

// The read flags as the library gets them: IMREAD_LOAD_GDAL is dropped (no configuration
// of the library Velmora offers reads through GDAL, which would follow any URL-like path),
// except from IMREAD_UNCHANGED, whose bits are all set.
int WithoutGdal(int flags);

// The pixels (width x height, as a header declares them) velmora/promises' decodes take
// at most unless told otherwise: sharp's default, 16383 x 16383.
inline constexpr uint64_t kDefaultInputPixels = 268402689;

// The last argument of velmora/promises' imdecode and imread, and of a chain's decode
// steps: { limitInputPixels, shrinkOnLoad }. Read only when passed; a value of the wrong
// kind is refused with its own TypeError.
struct DecodeOptions {
  // The bound on the header's pixels, checked before any pixel memory is taken; 0 for
  // none but the library's own. A number gives the bound (0 lifts it), false lifts it and
  // true keeps the default.
  uint64_t limitInputPixels = kDefaultInputPixels;
  // A chain's JPEG decode followed by a resize decodes at a reduction (promises/chain.cc).
  bool shrinkOnLoad = false;
  // Set by the chain when it may: the size of that resize.
  std::optional<cv::Size> shrinkTarget;
};
DecodeOptions ReadDecodeOptions(const Napi::CallbackInfo& info, size_t index);

// The image in `bytes` (one row of 8-bit values) as the library's imdecode gives it, in
// warm, zeroed memory; empty when the library refuses it. Throws OperationError when the
// header declares more pixels than the options' limitInputPixels, or a size beyond the
// library's own bound, before any pixel memory is taken. With a shrink target, a JPEG
// decodes at the largest reduction that covers it.
cv::Mat DecodeBytes(const cv::Mat& bytes, int flags, const DecodeOptions& options);

// `bytes` as the library's JPEG decoder would read them from a file: where a JPEG's bytes
// stop before its end-of-image marker, a copy with the marker added, which is what the
// library's file reader hands the decoder there. From memory, the library lets the decoder
// stop instead, and then copies rows it never wrote (a buffer of the decoder's own, which
// may hold an earlier image's pixels) into the result. Anything else is `bytes` itself.
cv::Mat EndedAsInAFile(const cv::Mat& bytes);

// imread(path[, flags = IMREAD_COLOR]): the exports' form, the library reading the file.
struct ImreadCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  struct Arguments {
    std::string path;
    int flags = 0;
    DecodeOptions options;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static cv::Mat Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, cv::Mat& image);
};

// imread(path[, flags[, options]]): the Promise entry's form and a chain's step. The file's
// bytes are read and decoded as imdecode decodes them, so that the pixel bound holds
// before any pixel memory is taken.
struct ImreadWithOptionsCall : ImreadCall {
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static cv::Mat Run(Arguments& arguments);
};

// imwrite(path, image): false when the file could not be written. The exports' form
// always writes with the library's defaults.
struct ImwriteCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  using Arguments = NameAndImage;
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static bool Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, bool& written);
};

// imwrite(path, image[, params]): the Promise entry's form, with encoder parameters.
struct ImwriteWithParamsCall : ImwriteCall {
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
};

// imdecode(bytes[, flags = IMREAD_COLOR[, options]]): an image file's bytes, from an
// ArrayBufferView or an array of them (the chunks of a request body, taken in order),
// decoded. Offered by the Promise entry only.
struct ImdecodeCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  struct Arguments {
    cv::Mat bytes;  // a copy of the caller's bytes, one row of 8-bit values
    int flags = 0;
    DecodeOptions options;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static cv::Mat Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, cv::Mat& image);
};

// The bytes argument of imdecode and metadata: the argument itself when it is an
// ArrayBufferView, else the elements of an array of them (each read before any bytes are
// taken, since a getter may run JavaScript); anything else is refused with their TypeError.
std::vector<Napi::Value> ReadViews(const Napi::CallbackInfo& info);

// metadata(bytes[, flags = IMREAD_COLOR]): what imdecode(bytes, flags) would give, read from
// the file's header alone (image_header.h): null while the bytes end before the header
// does, the error imdecode gives for bytes that are no image it decodes. It reads the
// caller's bytes where they are, on the JavaScript thread, as soon as it is called.
// Offered by the Promise entry only.
struct MetadataCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kNone;
  struct Arguments {
    std::vector<HeaderBytes::Span> spans;  // the caller's bytes, borrowed for the call
    bool tooLarge = false;                 // more than imdecode takes
    int flags = 0;
  };
  struct Result {
    HeaderStatus status;
    ImageHeader header;
    DecodedShape shape;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static Result Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, Result& result);
};

// imencode(ext, image[, params]): the bytes of an image file in the format `ext` names
// (".png"). Offered by the Promise entry only.
struct ImencodeCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  using Arguments = NameAndImage;
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static std::optional<std::vector<uchar>> Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, std::optional<std::vector<uchar>>& encoded);
};

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_IMGCODECS_CALLS_H_
