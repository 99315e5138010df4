/*
 * Expands the calibration table twice, first for the placeholder handlers, then for the rows
 * published on the exports.
 */
#include "velmora/calib3d/calib3d.h"

namespace Velmora::Calib3d {

VELMORA_CALIB3D_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

void RegisterFunctions(Napi::Env env, Napi::Object exports) {
  static constexpr Common::FunctionRow kRows[] = {VELMORA_CALIB3D_TABLE(VELMORA_TABLE_ROW, VELMORA_TABLE_ROW)};
  Common::Publish<kFunctionCount>(env, exports, kRows);
}

}  // namespace Velmora::Calib3d
