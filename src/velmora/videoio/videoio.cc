/*
 * Expands the video table into placeholder handlers and their registration.
 */
#include "velmora/videoio/videoio.h"

namespace Velmora::Videoio {

VELMORA_VIDEOIO_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_VIDEOIO_TABLE)

}  // namespace Velmora::Videoio
