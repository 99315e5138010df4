#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

void ReadJpeg2000(const HeaderBytes&, bool, ImageHeader&) { Refuse(); }

}  // namespace Velmora::ImgCodecs::Header
