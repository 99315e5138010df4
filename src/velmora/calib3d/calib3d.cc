#include "velmora/calib3d/calib3d.h"

namespace Velmora::Calib3d {

VELMORA_CALIB3D_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_CALIB3D_TABLE)

}  // namespace Velmora::Calib3d
