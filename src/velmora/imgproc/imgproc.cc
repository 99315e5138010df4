#include "velmora/imgproc/imgproc.h"

namespace Velmora::ImgProc {

VELMORA_IMGPROC_TABLE(VELMORA_SKIP_ROW, VELMORA_DEFINE_PLACEHOLDER)

VELMORA_DEFINE_REGISTER_FUNCTIONS(VELMORA_IMGPROC_TABLE)

}  // namespace Velmora::ImgProc
