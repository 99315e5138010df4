#include <cstring>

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

Napi::Object MatObject(Napi::Env env, const cv::Mat& mat, Napi::Value data) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("rows", mat.rows);
  object.Set("cols", mat.cols);
  object.Set("channels", mat.channels());
  object.Set("type", mat.type());
  object.Set("depth", mat.depth());
  object.Set("dims", mat.dims);
  object.Set("empty", mat.empty());
  const size_t elemSize = ElementSizeOf(mat);
  object.Set("elemSize", static_cast<double>(elemSize));
  object.Set("step", static_cast<double>(mat.step[0]));
  if (!mat.empty()) object.Set("data", data.IsEmpty() ? CopyToBuffer(env, mat, elemSize) : data);
  return object;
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
