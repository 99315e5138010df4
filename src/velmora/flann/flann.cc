/*
 * Defines the placeholder handlers and the registration function from the table.
 */
#include "velmora/flann/flann.h"

namespace Velmora::Flann {

VELMORA_FLANN_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_FLANN_TABLE)

}  // namespace Velmora::Flann
