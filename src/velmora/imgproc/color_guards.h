#ifndef VELMORA_IMGPROC_COLOR_GUARDS_H_
#define VELMORA_IMGPROC_COLOR_GUARDS_H_

#include <opencv2/core.hpp>

// Colour conversions the library gets wrong on inputs it accepts, and what is done so
// that they neither crash nor touch memory beyond the images.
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

// The library converts packed 4:2:2 images (YUY2, UYVY, YVYU) to RGB two pixels at a
// time, so for an odd width it reads two bytes past the end of each source row and writes
// one pixel past the end of each result row: into the next row, and, for the last, past
// the end of the result. True for such a conversion of `source`.
bool ConvertsPastOddRows(const cv::Mat& source, int code);

// Storage for rows x cols of `type` with one row to spare after it, which takes what the
// library writes past the end; the matrix is a header over the first `rows` rows.
cv::Mat WithSpareRow(int rows, int cols, int type);

// A copy of `mat` followed by a zeroed spare row, which takes what the library reads past
// the end.
cv::Mat CopyWithSpareRow(const cv::Mat& mat);

}  // namespace Velmora::ImgProc

#endif  // VELMORA_IMGPROC_COLOR_GUARDS_H_
