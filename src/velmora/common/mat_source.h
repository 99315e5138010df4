#ifndef VELMORA_COMMON_MAT_SOURCE_H_
#define VELMORA_COMMON_MAT_SOURCE_H_

#include <napi.h>

#include <opencv2/core.hpp>

#include <cstddef>

#include "velmora/common/byte_view.h"

namespace Velmora::Common {

// How a call holds its matrix arguments' bytes until the library call.
enum class Capture {
  kBorrow,   // the library runs before any JavaScript can: it reads the caller's bytes
  kCopy,     // the library runs later, on another thread: the bytes are copied now, into
             // pooled memory, whoever's they are (an earlier result's Buffer too: the
             // caller may write it while the call runs)
  kPrivate,  // a copy of the call's own whatever the bytes, for a guard to inspect and change;
             // given to a Read, a step of a chain, whose result's place is chosen later
};

// Refuses a negative row or column count with the library's assertion error, so that no
// library call ever sees one (some releases size storage from it unchecked).
void RefuseNegativeSize(int rows, int cols);

// The bytes of a rows x cols matrix of `type`. Negative sizes are refused as above and a
// count beyond size_t by the library's out-of-range error, before anything is allocated.
size_t CheckedByteCount(int rows, int cols, int type);

// A matrix object given as an argument, turned into a library matrix in two steps, so that
// the address of the caller's bytes is taken only once no JavaScript can run before the
// library call (a getter of a later argument may detach or shrink the buffer):
//   Read, while the arguments are read: rows, cols and type (int32), then `data`, which
//   must be a typed array when present. A read that fails leaves its exception pending,
//   and the rest is not read.
//   Bind, after the last argument: the matrix.
// Marks matrix object `object` given up by its caller (move in velmora/promises): the next
// Bind of it that would copy its bytes (kCopy, kPrivate) takes its memory over instead,
// without a copy where it is a pooled result's Buffer, and leaves the object empty, its
// ArrayBuffer detached, as release does. A Bind that borrows leaves it as it is.
void MarkMoved(napi_env env, napi_value object);

class MatSource {
 public:
  static MatSource Read(Napi::Value value);

  // A header over the caller's bytes when they cover the matrix, lie on element
  // boundaries, leave the library room to read a little outside them, and `capture`
  // allows it; otherwise storage of its own holding the bytes `data` covers, then zeros
  // (the addon's allocator, block_pool.h, with zeros around it).
  cv::Mat& Bind(Capture capture);

  cv::Mat& mat() { return mat_; }
  // The type read, before Bind.
  int type() const { return type_; }
  // The caller's bytes as Bind found them, whether borrowed or copied.
  const ByteView& callerBytes() const { return caller_; }

 private:
  napi_env env_ = nullptr;
  napi_value object_ = nullptr;
  napi_value data_ = nullptr;
  bool read_ = false;
  int rows_ = 0;
  int cols_ = 0;
  int type_ = 0;
  size_t size_ = 0;  // the matrix's bytes
  ByteView caller_;
  cv::Mat mat_;
};

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_MAT_SOURCE_H_
