#ifndef VELMORA_COMMON_BYTE_VIEW_H_
#define VELMORA_COMMON_BYTE_VIEW_H_

#include <napi.h>

#include <cstddef>
#include <cstdint>

namespace Velmora::Common {

// A run of bytes owned by someone else: a typed array's elements, or a matrix's storage.
struct ByteView {
  uint8_t* data = nullptr;
  size_t size = 0;

  bool Overlaps(const ByteView& other) const {
    return size > 0 && other.size > 0 && data < other.data + other.size && other.data < data + size;
  }
  bool AlignedTo(size_t alignment) const { return reinterpret_cast<uintptr_t>(data) % alignment == 0; }
};

// True when `value` is a typed array of any kind. Otherwise the failure is left pending
// as the Node-API error it is ("Invalid argument").
bool RequireTypedArray(Napi::Value value);

// The bytes of typed array `value` as they are now, from its first element (its offset
// into the ArrayBuffer honoured). A detached or shrunk-away buffer has none.
ByteView TypedArrayBytes(napi_env env, napi_value value);

// The same for any ArrayBufferView: a typed array or a DataView.
ByteView ViewBytes(napi_env env, napi_value value);

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_BYTE_VIEW_H_
