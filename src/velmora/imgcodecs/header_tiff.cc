#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

void ReadTiff(const HeaderBytes&, const LibraryCodecs&, ImageHeader&) { Refuse(); }

}  // namespace Velmora::ImgCodecs::Header
