/*
 * Expands the core table twice: into handler definitions, then into the rows to publish.
 */
#include "velmora/core/core.h"

#include "velmora/common/operation.h"
#include "velmora/core/core_calls.h"

namespace Velmora::Core {

VELMORA_CORE_TABLE(VELMORA_DEFINE_WORKING, VELMORA_DEFINE_PLACEHOLDER)

void RegisterFunctions(Napi::Env env, Napi::Object exports) {
  // Working and placeholder rows share one macro here, so both land in a single list in table
  // order.
  static constexpr Common::FunctionRow kRows[] = {VELMORA_CORE_TABLE(VELMORA_TABLE_ROW, VELMORA_TABLE_ROW)};
  Common::Publish<kFunctionCount>(env, exports, kRows);
}

}  // namespace Velmora::Core
