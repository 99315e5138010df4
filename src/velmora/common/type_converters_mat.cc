/*
 * Converts matrices both ways by handing the work to ToMatObject and MatSource.
 */
#include "velmora/common/mat_object.h"
#include "velmora/common/mat_source.h"
#include "velmora/common/type_converters.h"

namespace Velmora::Common {

Napi::Value TypeConverter<cv::Mat>::ToNapi(Napi::Env env, const cv::Mat& mat) { return ToMatObject(env, mat); }

cv::Mat TypeConverter<cv::Mat>::FromNapi(Napi::Value value) {
  MatSource source = MatSource::Read(value);
  // The result outlives both `source` and this call, hence a copy; binding comes before the matrix
  // is taken.
  source.Bind(Capture::kCopy);
  return source.mat();
}

}  // namespace Velmora::Common
