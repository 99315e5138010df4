#include <algorithm>
#include <cstring>

#include "velmora/common/type_converters.h"

namespace Velmora::Common {

namespace {

struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

size_t ElementBytes(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array:
      return 1;
    case napi_int16_array:
    case napi_uint16_array:
      return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array:
      return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array:
      return 8;
  }
  return 1;  // an element kind added later: at least a byte, never more than it holds
}

// The bytes of a typed array of any kind, from its first element (its offset into the
// ArrayBuffer honoured). When the value is no typed array the failure is left pending
// and there are no bytes. A detached buffer has none either.
Bytes ViewBytes(Napi::Value value) {
  return ReadOr(value, Bytes{}, [](Napi::Value from) {
    napi_typedarray_type type = napi_uint8_array;
    size_t length = 0;
    void* data = nullptr;
    if (napi_get_typedarray_info(from.Env(), from, &type, &length, &data, nullptr, nullptr) != napi_ok) {
      Napi::Error::New(from.Env()).ThrowAsJavaScriptException();
      return Bytes{};
    }
    return data == nullptr ? Bytes{} : Bytes{static_cast<const uint8_t*>(data), length * ElementBytes(type)};
  });
}

bool HasProperty(Napi::Object object, const char* key) {
  return ReadOr(object, false, [key](Napi::Value from) { return from.As<Napi::Object>().Has(key); });
}

// Copies what `data` covers and clears the rest, so that no uninitialised memory reaches
// a result or a file; bytes beyond the matrix are not read.
void Fill(cv::Mat& mat, Bytes data) {
  const size_t size = mat.total() * mat.elemSize();
  const size_t copied = std::min(size, data.size);
  if (copied > 0) std::memcpy(mat.data, data.data, copied);
  if (size > copied) std::memset(mat.data + copied, 0, size - copied);
}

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

Napi::Value TypeConverter<cv::Mat>::ToNapi(Napi::Env env, const cv::Mat& mat) {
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
  if (!mat.empty()) object.Set("data", CopyToBuffer(env, mat, elemSize));
  return object;
}

cv::Mat TypeConverter<cv::Mat>::FromNapi(Napi::Value value) {
  Napi::Object object = ObjectOrThrow(value, "期望 Mat 对象");
  const auto [rows, cols, type] = ReadFields<int>(object, {"rows", "cols", "type"});
  // A failed read has already decided how the call ends, so the shape its defaults make
  // (7 x 2^31-1 bytes, say) is not allocated and filled for nothing.
  if (object.Env().IsExceptionPending()) return cv::Mat();
  cv::Mat mat(rows, cols, type);
  Fill(mat, HasProperty(object, "data") ? ViewBytes(ReadProperty(object, "data")) : Bytes{});
  return mat;
}

}  // namespace Velmora::Common
