/*
 * Picks out colour conversions that need prepared images and prepares them. For float HLS sources,
 * hues are rewritten in place; for odd-width packed YUV, images are allocated with memory beyond
 * their visible area. The predicates change nothing, so acting on their answer is left to the
 * caller.
 */
#include "velmora/imgproc/color_guards.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Velmora::ImgProc {

namespace {

constexpr float kLargestReducibleHue = 16777216.0f;  // 2^24: beyond it a float hue has no fraction

// NaN and infinities become 0; a huge hue is wrapped into one turn, so 16777216 gives 136 and
// -16777216 gives 224.
float ReducibleHue(float hue) {
  if (!std::isfinite(hue)) return 0.0f;
  if (std::fabs(hue) < kLargestReducibleHue) return hue;
  const double turned = std::fmod(static_cast<double>(hue), 360.0);
  return static_cast<float>(turned < 0 ? turned + 360.0 : turned);
}

}  // namespace

bool GuardsHlsHue(int type, int code) {
  const bool hlsToRgb = code == cv::COLOR_HLS2BGR || code == cv::COLOR_HLS2RGB || code == cv::COLOR_HLS2BGR_FULL ||
                        code == cv::COLOR_HLS2RGB_FULL;
  return hlsToRgb && type == CV_32FC3;
}

// Needs a continuous CV_32FC3 matrix, since it walks all pixels from one pointer.
void MakeHuesReducible(cv::Mat& source) {
  auto* pixel = source.ptr<cv::Vec3f>();
  for (size_t i = 0, count = source.total(); i < count; ++i) pixel[i][0] = ReducibleHue(pixel[i][0]);
}

// These formats share chroma between two pixels, so width 5 leaves the last without a partner.
bool ConvertsPastOddRows(const cv::Mat& source, int code) {
  static constexpr int kPixelPairCodes[] = {
      cv::COLOR_YUV2RGB_UYVY,  cv::COLOR_YUV2BGR_UYVY,  cv::COLOR_YUV2RGBA_UYVY, cv::COLOR_YUV2BGRA_UYVY,
      cv::COLOR_YUV2RGB_YUY2,  cv::COLOR_YUV2BGR_YUY2,  cv::COLOR_YUV2RGB_YVYU,  cv::COLOR_YUV2BGR_YVYU,
      cv::COLOR_YUV2RGBA_YUY2, cv::COLOR_YUV2BGRA_YUY2, cv::COLOR_YUV2RGBA_YVYU, cv::COLOR_YUV2BGRA_YVYU,
  };
  return source.cols % 2 == 1 &&
         std::find(std::begin(kPixelPairCodes), std::end(kPixelPairCodes), code) != std::end(kPixelPairCodes);
}

cv::Mat WithSparePixels(int rows, int cols, int type) { return cv::Mat(rows, cols + 1, type).colRange(0, cols); }

cv::Mat CopyWithSpareRow(const cv::Mat& mat) {
  cv::Mat storage(mat.rows + 1, mat.cols, mat.type());
  storage.row(mat.rows).setTo(cv::Scalar::all(0));
  cv::Mat copy = storage.rowRange(0, mat.rows);
  // The view already has the right size and type, so copyTo fills it without reallocating, keeping
  // the zeroed row behind it.
  mat.copyTo(copy);
  return copy;
}

}  // namespace Velmora::ImgProc
