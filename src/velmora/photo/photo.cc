/*
 * Turns the photo table into placeholder handlers and their registration.
 */
#include "velmora/photo/photo.h"

namespace Velmora::Photo {

VELMORA_PHOTO_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_PHOTO_TABLE)

}  // namespace Velmora::Photo
