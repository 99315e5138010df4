/*
 * Turns the object detection table into placeholder handlers and their registration.
 */
#include "velmora/objdetect/objdetect.h"

namespace Velmora::Objdetect {

VELMORA_OBJDETECT_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_OBJDETECT_TABLE)

}  // namespace Velmora::Objdetect
