/*
 * Mends hues that would trap the library's float HLS-to-RGB conversion. GuardHlsHue first filters
 * by code and type, then scans the pixels, and copies the matrix only when the scan finds a hue to
 * change. The scan and the repair share one limit, so a hue that passes the first is one the
 * second would leave alone.
 */
#include "velmora/imgproc/hls_hue.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace Velmora::ImgProc {

namespace {

constexpr float kLargestReducibleHue = 16777216.0f;  // 2^24: beyond it a float hue has no fraction

bool IsFloatHlsToRgb(const cv::Mat& source, int code) {
  const bool hlsToRgb = code == cv::COLOR_HLS2BGR || code == cv::COLOR_HLS2RGB || code == cv::COLOR_HLS2BGR_FULL ||
                        code == cv::COLOR_HLS2RGB_FULL;
  return hlsToRgb && source.type() == CV_32FC3;
}

// Finiteness is tested first because fmod of an infinity is NaN. A negative remainder is lifted by
// one turn: -16777216 leaves -136, which becomes 224.
float ReducibleHue(float hue) {
  if (!std::isfinite(hue)) return 0.0f;
  if (std::fabs(hue) < kLargestReducibleHue) return hue;
  const double turned = std::fmod(static_cast<double>(hue), 360.0);
  return static_cast<float>(turned < 0 ? turned + 360.0 : turned);
}

bool Reducible(const cv::Vec3f& pixel) {
  return std::isfinite(pixel[0]) && std::fabs(pixel[0]) < kLargestReducibleHue;
}

}  // namespace

// An empty source passes the scan and returns untouched. The pixel pointer is fetched again after
// the clone, since the earlier one still points into the old buffer.
void GuardHlsHue(cv::Mat& source, int code) {
  if (!IsFloatHlsToRgb(source, code)) return;
  // The operations' sources are continuous: one row of pixels end to end.
  const cv::Vec3f* first = source.ptr<cv::Vec3f>();
  if (std::all_of(first, first + source.total(), Reducible)) return;
  source = source.clone();
  auto* pixel = source.ptr<cv::Vec3f>();
  for (size_t i = 0, count = source.total(); i < count; ++i) pixel[i][0] = ReducibleHue(pixel[i][0]);
}

}  // namespace Velmora::ImgProc
