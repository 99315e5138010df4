#ifndef VELMORA_IMGPROC_COLOR_GUARDS_H_
#define VELMORA_IMGPROC_COLOR_GUARDS_H_

#include <opencv2/core.hpp>

// Colour conversions the library gets wrong on inputs it accepts, and what is done so
// that they neither crash, hang nor touch memory beyond the images.
namespace Velmora::ImgProc {

// The library's float HLS-to-RGB conversion brings each hue into range by adding or
// subtracting one sector at a time. For pixels it does not vectorise, a NaN hue then
// indexes its sector table out of bounds and an infinite or very large hue never
// converges. True for such a conversion of a source of `type`: its source must then be a
// copy of the call's own, which MakeHuesReducible mends before the library reads it.
bool GuardsHlsHue(int type, int code);

// Gives every hue of `source` (a CV_32FC3 matrix of the call's own, continuous) that the
// library cannot reduce a value it can: a non-finite hue becomes 0, and a hue of 2^24
// degrees or more in magnitude is reduced modulo 360. Smaller hues, all that a real image
// holds, are left exactly as they are.
void MakeHuesReducible(cv::Mat& source);

// The library converts packed 4:2:2 images (YUY2, UYVY, YVYU) to RGB two pixels at a
// time, so for an odd width it reads two bytes past the end of each source row and writes
// one pixel past the end of each result row. True for such a conversion of `source`.
bool ConvertsPastOddRows(const cv::Mat& source, int code);

// Storage for rows x cols of `type` with a pixel to spare after each row, which takes
// what the library writes past the row's end; the matrix is a header over the first
// `cols` pixels of each row. Each row has its own, so that stripes of rows converted on
// different threads never write the same pixel.
cv::Mat WithSparePixels(int rows, int cols, int type);

// A copy of `mat` followed by a zeroed spare row, which takes what the library reads past
// the end.
cv::Mat CopyWithSpareRow(const cv::Mat& mat);

}  // namespace Velmora::ImgProc

#endif  // VELMORA_IMGPROC_COLOR_GUARDS_H_
