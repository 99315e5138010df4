/*
 * Expands the one function table twice: into the handlers' definitions, then into the rows that
 * RegisterFunctions publishes on the exports object in table order.
 */
#include "velmora/imgcodecs/imgcodecs.h"

#include "velmora/common/operation.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"

namespace Velmora::ImgCodecs {

VELMORA_IMGCODECS_TABLE(VELMORA_DEFINE_WORKING, VELMORA_DEFINE_PLACEHOLDER)

void RegisterFunctions(Napi::Env env, Napi::Object exports) {
  static constexpr Common::FunctionRow kRows[] = {VELMORA_IMGCODECS_TABLE(VELMORA_TABLE_ROW, VELMORA_TABLE_ROW)};
  Common::Publish<kFunctionCount>(env, exports, kRows);
}

}  // namespace Velmora::ImgCodecs
