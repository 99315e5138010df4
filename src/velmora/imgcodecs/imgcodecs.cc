#include "velmora/imgcodecs/imgcodecs.h"

namespace Velmora::ImgCodecs {

VELMORA_IMGCODECS_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_IMGCODECS_TABLE)

}  // namespace Velmora::ImgCodecs
