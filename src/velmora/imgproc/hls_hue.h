#ifndef VELMORA_IMGPROC_HLS_HUE_H_
#define VELMORA_IMGPROC_HLS_HUE_H_

#include <opencv2/core.hpp>

namespace Velmora::ImgProc {

// The library's float HLS-to-RGB conversion brings each hue into range by adding or
// subtracting one sector at a time. For pixels it does not vectorise, a NaN hue then
// indexes its sector table out of bounds and an infinite or very large hue never
// converges. Before such a conversion, this gives every hue of `source` that the library
// cannot reduce a value it can: a non-finite hue becomes 0, and a hue of 2^24 degrees or
// more in magnitude is reduced modulo 360. Smaller hues, all that a real image holds, are
// left exactly as they are. When a hue must change, `source` first becomes a copy of its
// own, so the caller's bytes are never written.
void GuardHlsHue(cv::Mat& source, int code);

}  // namespace Velmora::ImgProc

#endif  // VELMORA_IMGPROC_HLS_HUE_H_
