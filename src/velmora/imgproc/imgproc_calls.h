#ifndef VELMORA_IMGPROC_IMGPROC_CALLS_H_
#define VELMORA_IMGPROC_IMGPROC_CALLS_H_

#include <napi.h>

#include <opencv2/core.hpp>

#include <optional>

#include "velmora/common/library_work.h"
#include "velmora/common/mat_source.h"
#include "velmora/common/mat_target.h"

// The working image processing functions as operations (read, run, return; see
// common/operation.h), shared by the exports and the Promise entry. Each takes an
// optional last argument, dst: a matrix object of exactly the result's rows, cols, type
// and byte length, which then receives the result and is returned (MatTarget).
namespace Velmora::ImgProc {

// gaussianBlur(src, ksize, sigmaX[, sigmaY = 0[, dst]])
struct GaussianBlurCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  struct Arguments {
    Common::MatSource source;
    cv::Size kernel;
    double sigmaX = 0.0;
    double sigmaY = 0.0;
    Common::MatTarget target;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static cv::Mat Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, cv::Mat& result);
};

// resize(src, dsize[, interpolation = INTER_LINEAR[, dst]]): always exactly dsize.
struct ResizeCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  struct Arguments {
    Common::MatSource source;
    cv::Size size;
    int interpolation = 0;
    Common::MatTarget target;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static cv::Mat Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, cv::Mat& result);
};

// cvtColor(src, code[, dst]): the channel count follows from the code.
struct CvtColorCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  struct Arguments {
    Common::MatSource source;
    int code = 0;
    Common::MatTarget target;
    // The result's type, when the library is to write into storage with a pixel to spare
    // after each row.
    std::optional<int> sparePixelType;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static cv::Mat Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, cv::Mat& result);
};

// The type of cvtColor's result for a source of `sourceType` and `code`, learnt from the
// library once per process; none when the library sizes the result itself or refuses the
// conversion. Takes the library lock (shared).
std::optional<int> ColorResultType(int sourceType, int code);

// A size the library reads as "none" when it is 0 or less, with its negative parts made
// 0, which the library reads the same way: it then never sees a negative size.
inline cv::Size WithoutNegatives(cv::Size size) {
  return {size.width < 0 ? 0 : size.width, size.height < 0 ? 0 : size.height};
}

}  // namespace Velmora::ImgProc

#endif  // VELMORA_IMGPROC_IMGPROC_CALLS_H_
