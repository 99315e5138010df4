#include "velmora/promises/promises.h"

#include "velmora/common/async_operation.h"
#include "velmora/common/function_table.h"
#include "velmora/imgcodecs/operations.h"
#include "velmora/imgproc/operations.h"

namespace Velmora::Promises {

using Common::RunLater;

bool IsRequested(Napi::Object exports) {
  bool has = false;
  return napi_has_own_property(exports.Env(), exports, Napi::String::New(exports.Env(), kEntryKey), &has) == napi_ok &&
         has;
}

Napi::Object Make(Napi::Env env) {
  // Each takes the arguments of its synchronous twin and settles with the same result.
  static constexpr Common::FunctionRow kRows[] = {
      {"imread", RunLater<ImgCodecs::ImreadCall>},
      {"imwrite", RunLater<ImgCodecs::ImwriteCall>},
      {"imdecode", RunLater<ImgCodecs::ImdecodeCall>},
      {"imencode", RunLater<ImgCodecs::ImencodeCall>},
      {"gaussianBlur", RunLater<ImgProc::GaussianBlurCall>},
      {"resize", RunLater<ImgProc::ResizeCall>},
      {"cvtColor", RunLater<ImgProc::CvtColorCall>},
  };
  Napi::Object promises = Napi::Object::New(env);
  Common::Publish(env, promises, kRows);
  return promises;
}

}  // namespace Velmora::Promises
