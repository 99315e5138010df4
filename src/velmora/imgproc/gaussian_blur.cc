// Gaussian smoothing.
#include <opencv2/imgproc.hpp>

#include "velmora/common/messages.h"
#include "velmora/common/operation.h"
#include "velmora/imgproc/algorithm_hint.h"
#include "velmora/imgproc/imgproc_calls.h"

namespace Velmora::ImgProc {

using Common::Capture;
using Common::Kind;

// The source is bound before the target is prepared, because the result's shape is taken from the
// bound matrix: same rows, columns and type. A kernel of (-1, 5) becomes (0, 5), so the width
// follows from sigmaX and the height stays 5.
GaussianBlurCall::Arguments GaussianBlurCall::Read(const Napi::CallbackInfo& info, Capture capture) {
  Common::RequireArguments(info, Messages::kExpectMatSizeNumber, {Kind::Object, Kind::Object, Kind::Number});
  // A kernel size of 0 or less is derived from sigma.
  Arguments arguments{Common::ReadSource(info[0]),
                      WithoutNegatives(Common::ReadArgument<cv::Size>(info[1])),
                      Common::ReadArgument<double>(info[2]),
                      0.0,
                      {}};
  // When absent, sigmaY stays 0, which the library takes as equal to sigmaX. The destination is
  // read from index 4 either way.
  if (Common::HasOptional(info, 3, Kind::Number)) arguments.sigmaY = Common::ReadArgument<double>(info[3]);
  const Common::Destination destination = Common::Destination::Read(info, 4);
  const cv::Mat& source = arguments.source.Bind(capture);
  arguments.target.Prepare(info.Env(), Common::ResultShape(source, source.size(), source.type()), destination,
                           arguments.source, capture);
  return arguments;
}

// Uses no JavaScript values, so a chain can run it on a pool thread.
cv::Mat GaussianBlurCall::Run(Arguments& arguments) {
  cv::Mat result = arguments.target.mat();
  // The result header shares the target's pixels; the library writes into them if size and type
  // match, and otherwise allocates anew.
  cv::GaussianBlur(arguments.source.mat(), result, arguments.kernel, arguments.sigmaX, arguments.sigmaY,
                   cv::BORDER_DEFAULT VELMORA_DEFAULT_ALGORITHM_HINT);
  return result;
}

Napi::Value GaussianBlurCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& result) {
  return arguments.target.Return(env, result);
}

}  // namespace Velmora::ImgProc
