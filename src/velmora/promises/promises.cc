#include "velmora/promises/promises.h"

#include <iterator>

#include "velmora/common/async_operation.h"
#include "velmora/common/function_table.h"
#include "velmora/common/operation.h"
#include "velmora/core/core_calls.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"
#include "velmora/imgproc/imgproc_calls.h"
#include "velmora/promises/chain.h"

namespace Velmora::Promises {

using Common::RunLater;

bool IsRequested(Napi::Object exports) {
  bool has = false;
  return napi_has_own_property(exports.Env(), exports, Napi::String::New(exports.Env(), kEntryKey), &has) == napi_ok &&
         has;
}

Napi::Object Make(Napi::Env env) {
  // Each takes the arguments of its synchronous twin and settles with the same result;
  // imwrite and imencode also take encoder parameters, and imdecode the chunks of a file.
  // metadata, a Promise twin of no function, reads a file's header on the JavaScript thread;
  // release and move run at once: what a caller is done with goes back, or to the next call
  // that would copy it, before anything else runs.
  static constexpr Common::FunctionRow kRows[] = {
      {"imread", RunLater<ImgCodecs::ImreadWithOptionsCall>}, {"imwrite", RunLater<ImgCodecs::ImwriteWithParamsCall>},
      {"imdecode", RunLater<ImgCodecs::ImdecodeCall>},        {"imencode", RunLater<ImgCodecs::ImencodeCall>},
      {"gaussianBlur", RunLater<ImgProc::GaussianBlurCall>},  {"resize", RunLater<ImgProc::ResizeCall>},
      {"cvtColor", RunLater<ImgProc::CvtColorCall>},          {"metadata", Common::SettleNow<ImgCodecs::MetadataCall>},
      {"release", Common::RunNow<Core::ReleaseCall>},         {"move", Common::RunNow<Core::MoveCall>},
  };
  Napi::Object promises = Napi::Object::New(env);
  Common::Publish(env, promises, kRows, std::size(kRows));
  // The chain's core, for promises.js alone: not enumerable, and taken off by it.
  const napi_property_descriptor core = {kChainKey,          nullptr,           nullptr, nullptr, nullptr,
                                         MakeChainCore(env), napi_configurable, nullptr};
  napi_define_properties(env, promises, 1, &core);
  return promises;
}

}  // namespace Velmora::Promises
