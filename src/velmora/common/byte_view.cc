/*
 * Turns JavaScript typed arrays and DataViews into pointer-and-size views of their memory, without
 * copying it. A DataView is read directly and every other value goes down the typed-array path,
 * where the element count is scaled to bytes. A failed read or null data gives an empty view, not
 * an exception.
 */
#include "velmora/common/byte_view.h"

namespace Velmora::Common {

namespace {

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

}  // namespace

bool RequireTypedArray(Napi::Value value) {
  if (value.IsTypedArray()) return true;
  if (!value.Env().IsExceptionPending()) {
    // The error Node-API reports for a typed-array read of anything else.
    napi_get_typedarray_info(value.Env(), value, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The message comes from the last Node-API status, so this must directly follow the failing
    // call above.
    Napi::Error::New(value.Env()).ThrowAsJavaScriptException();
  }
  return false;
}

ByteView TypedArrayBytes(napi_env env, napi_value value) {
  napi_typedarray_type type = napi_uint8_array;
  size_t length = 0;
  void* data = nullptr;
  if (napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr) != napi_ok || data == nullptr) {
    return {};
  }
  // Node-API reports the length in elements: a Float64Array of 3 gives 3 * 8 = 24 bytes.
  return {static_cast<uint8_t*>(data), length * ElementBytes(type)};
}

ByteView ViewBytes(napi_env env, napi_value value) {
  bool isDataView = false;
  if (napi_is_dataview(env, value, &isDataView) != napi_ok || !isDataView) return TypedArrayBytes(env, value);
  size_t length = 0;
  void* data = nullptr;
  // Unlike a typed array's, this length is already in bytes.
  if (napi_get_dataview_info(env, value, &length, &data, nullptr, nullptr) != napi_ok || data == nullptr) return {};
  return {static_cast<uint8_t*>(data), length};
}

}  // namespace Velmora::Common
