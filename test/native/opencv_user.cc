// Another native addon of the process that uses the same OpenCV and knows nothing of
// Velmora: what it allocates must not depend on whether Velmora is, or was, loaded.
#include <node_api.h>

#include <opencv2/core.hpp>

namespace {

napi_value Allocate(napi_env env, napi_callback_info) {
  const cv::Mat mat(256, 256, CV_8UC3, cv::Scalar::all(1));
  napi_value sum = nullptr;
  napi_create_double(env, cv::sum(mat)[0], &sum);
  return sum;
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value allocate = nullptr;
  napi_create_function(env, "allocate", NAPI_AUTO_LENGTH, Allocate, nullptr, &allocate);
  napi_set_named_property(env, exports, "allocate", allocate);
  return exports;
}
