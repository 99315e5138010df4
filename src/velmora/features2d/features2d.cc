/*
 * Defines the feature handlers and their registration from the one table.
 */
#include "velmora/features2d/features2d.h"

namespace Velmora::Features2d {

VELMORA_FEATURES2D_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_FEATURES2D_TABLE)

}  // namespace Velmora::Features2d
