/*
 * Expands the image processing table twice, first into the handlers' definitions and then into the
 * rows that RegisterFunctions publishes on the exports object.
 */
#include "velmora/imgproc/imgproc.h"

#include "velmora/common/operation.h"
#include "velmora/imgproc/imgproc_calls.h"

namespace Velmora::ImgProc {

VELMORA_IMGPROC_TABLE(VELMORA_DEFINE_WORKING, VELMORA_DEFINE_PLACEHOLDER)

void RegisterFunctions(Napi::Env env, Napi::Object exports) {
  // Working and placeholder rows use the same macro, so both kinds are published in table order.
  static constexpr Common::FunctionRow kRows[] = {VELMORA_IMGPROC_TABLE(VELMORA_TABLE_ROW, VELMORA_TABLE_ROW)};
  Common::Publish<kFunctionCount>(env, exports, kRows);
}

}  // namespace Velmora::ImgProc
