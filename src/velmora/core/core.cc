#include "velmora/core/core.h"

namespace Velmora::Core {

VELMORA_CORE_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_CORE_TABLE)

}  // namespace Velmora::Core
