// metadata: what a decode would give, from the image file's header alone.
#include <opencv2/core/hal/interface.h>
#include <opencv2/imgcodecs.hpp>

#include <climits>

#include "velmora/common/byte_view.h"
#include "velmora/common/messages.h"
#include "velmora/common/operation.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"

namespace Velmora::ImgCodecs {

using Common::Capture;
using Common::Kind;

// The flags are settled before any view's pointer is taken, so nothing read from JavaScript comes
// between taking the pointers and returning them.
MetadataCall::Arguments MetadataCall::Read(const Napi::CallbackInfo& info, Capture) {
  const std::vector<Napi::Value> views = ReadViews(info);
  Arguments arguments;
  arguments.flags = cv::IMREAD_COLOR;
  if (Common::HasOptional(info, 1, Kind::Number)) arguments.flags = WithoutGdal(Common::ReadArgument<int>(info[1]));
  // The bytes are taken last, as imdecode takes them, but not copied: Run reads them now.
  size_t total = 0;
  // Each view becomes a span of its own, in the order given, and the chunks are not joined. The
  // spans borrow the caller's memory, so Run has to use them before JavaScript can run again.
  for (const Napi::Value& view : views) {
    const Common::ByteView bytes = Common::ViewBytes(info.Env(), view);
    arguments.spans.push_back({bytes.data, bytes.size});
    total += bytes.size;
  }
  // The limit is on the sum of the views: exactly 2147483647 bytes still pass.
  arguments.tooLarge = total > INT_MAX;
  return arguments;
}

// Too large an input leaves the status at kUnknown, which Return reports with the same error as
// bytes that are no image. The shape is worked out only after kRead, so Return has to check the
// status before it uses the shape.
MetadataCall::Result MetadataCall::Run(Arguments& arguments) {
  Result result{HeaderStatus::kUnknown, {}, {0, 0, 0}};
  if (arguments.tooLarge) return result;
  const HeaderBytes bytes(arguments.spans.data(), arguments.spans.size());
  result.status = ReadImageHeader(bytes, result.header);
  if (result.status == HeaderStatus::kRead) result.shape = ShapeOfDecode(result.header, arguments.flags);
  return result;
}

Napi::Value MetadataCall::Return(Napi::Env env, Arguments&, Result& result) {
  if (result.status == HeaderStatus::kTruncated) return env.Null();
  // No image, or none with these flags: as imdecode refuses it.
  if (result.status == HeaderStatus::kRead && result.shape.overLimits) {
    throw Common::OperationError(Messages::kInputPixelsOverLimit);
  }
  if (result.status != HeaderStatus::kRead || result.shape.rows == 0) {
    throw Common::OperationError(Messages::kCannotDecodeImage);
  }
  const ImageHeader& header = result.header;
  const DecodedShape& shape = result.shape;
  Napi::Object metadata = Napi::Object::New(env);
  // These come from the header alone, while rows, cols and type also depend on the flags.
  metadata.Set("format", header.format);
  metadata.Set("width", header.width);
  metadata.Set("height", header.height);
  metadata.Set("orientation", header.orientation);
  metadata.Set("rows", shape.rows);
  metadata.Set("cols", shape.cols);
  // The type packs both values: 16 (CV_8UC3) gives 3 channels and depth 0.
  metadata.Set("channels", CV_MAT_CN(shape.type));
  metadata.Set("depth", CV_MAT_DEPTH(shape.type));
  metadata.Set("type", shape.type);
  return metadata;
}

}  // namespace Velmora::ImgCodecs
