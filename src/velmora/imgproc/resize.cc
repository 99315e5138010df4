// Resizing to an exact size.
#include <opencv2/imgproc.hpp>

#include "velmora/common/messages.h"
#include "velmora/common/operation.h"
#include "velmora/imgproc/imgproc_calls.h"

namespace Velmora::ImgProc {

using Common::Capture;
using Common::Kind;

// Unlike the blur, the result's shape comes from the requested size, with only the type taken from
// the source. Interpolation stays linear unless a third argument is given, and the destination is
// read from index 3 either way.
ResizeCall::Arguments ResizeCall::Read(const Napi::CallbackInfo& info, Capture capture) {
  Common::RequireArguments(info, Messages::kExpectMatSize, {Kind::Object, Kind::Object});
  // A size without area is refused by the library, negative or not.
  Arguments arguments{
      Common::ReadSource(info[0]), WithoutNegatives(Common::ReadArgument<cv::Size>(info[1])), cv::INTER_LINEAR, {}};
  if (Common::HasOptional(info, 2, Kind::Number)) arguments.interpolation = Common::ReadArgument<int>(info[2]);
  const Common::Destination destination = Common::Destination::Read(info, 3);
  const cv::Mat& source = arguments.source.Bind(capture);
  arguments.target.Prepare(info.Env(), Common::ResultShape(source, arguments.size, source.type()), destination,
                           arguments.source, capture);
  return arguments;
}

// Reads only what Read stored, so it needs no JavaScript environment.
cv::Mat ResizeCall::Run(Arguments& arguments) {
  cv::Mat result = arguments.target.mat();
  // The two zeros are scale factors, which the library works out from the sizes instead: 640x480
  // to 320x240 gives one half each way.
  cv::resize(arguments.source.mat(), result, arguments.size, 0.0, 0.0, arguments.interpolation);
  return result;
}

Napi::Value ResizeCall::Return(Napi::Env env, Arguments& arguments, cv::Mat& result) {
  return arguments.target.Return(env, result);
}

}  // namespace Velmora::ImgProc
