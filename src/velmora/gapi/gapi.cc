/*
 * Defines the placeholder handlers and the registration function from the table.
 */
#include "velmora/gapi/gapi.h"

namespace Velmora::Gapi {

VELMORA_GAPI_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_GAPI_TABLE)

}  // namespace Velmora::Gapi
