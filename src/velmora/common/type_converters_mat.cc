#include <cstring>

#include "velmora/common/mat_object.h"
#include "velmora/common/mat_source.h"
#include "velmora/common/type_converters.h"

namespace Velmora::Common {

namespace {

// Mat::elemSize() checks this only in debug builds of the library; without dimensions
// there is no element size, and nothing sound to copy.
size_t ElementSizeOf(const cv::Mat& mat) {
  const size_t size = mat.dims > 0 ? mat.step[mat.dims - 1] : 0;
  if (size == 0) cv::error(cv::Error::StsAssert, "res != 0", "elemSize", __FILE__, __LINE__);
  return size;
}

// A Buffer with the elements in row-major order. A view whose rows lie apart is packed
// by the library, row by row, straight into the Buffer.
Napi::Value CopyToBuffer(Napi::Env env, const cv::Mat& mat, size_t elemSize) {
  const size_t size = mat.total() * elemSize;
  Napi::Buffer<uint8_t> buffer = Napi::Buffer<uint8_t>::New(env, size);
  if (buffer.IsEmpty()) return buffer;
  if (mat.isContinuous()) {
    std::memcpy(buffer.Data(), mat.data, size);
  } else {
    cv::Mat packed(mat.dims, mat.size.p, mat.type(), buffer.Data());
    mat.copyTo(packed);
  }
  return buffer;
}

}  // namespace

Napi::Value MatObject(Napi::Env env, const cv::Mat& mat, Napi::Value data) {
  const size_t elemSize = ElementSizeOf(mat);
  if (!mat.empty() && data.IsEmpty()) data = CopyToBuffer(env, mat, elemSize);
  if (env.IsExceptionPending()) return Napi::Value();
  return NewMatObject(env, {static_cast<double>(mat.rows), static_cast<double>(mat.cols),
                            static_cast<double>(mat.channels()), static_cast<double>(mat.type()),
                            static_cast<double>(mat.depth()), static_cast<double>(mat.dims), mat.empty(),
                            static_cast<double>(elemSize), static_cast<double>(mat.step[0]),
                            mat.empty() ? nullptr : static_cast<napi_value>(data)});
}

Napi::Value TypeConverter<cv::Mat>::ToNapi(Napi::Env env, const cv::Mat& mat) {
  return MatObject(env, mat);
}

cv::Mat TypeConverter<cv::Mat>::FromNapi(Napi::Value value) {
  MatSource source = MatSource::Read(value);
  source.Bind(Capture::kCopy);
  return source.mat();
}

}  // namespace Velmora::Common
