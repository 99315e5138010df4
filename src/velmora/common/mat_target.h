#ifndef VELMORA_COMMON_MAT_TARGET_H_
#define VELMORA_COMMON_MAT_TARGET_H_

#include <napi.h>

#include <opencv2/core.hpp>

#include <optional>

#include "velmora/common/byte_view.h"
#include "velmora/common/mat_source.h"

namespace Velmora::Common {

// The rows, cols and type a result will have.
struct MatShape {
  int rows = 0;
  int cols = 0;
  int type = 0;
};

// The shape of a result `size` and `type`, made from `source`; none for an empty source,
// which the library refuses.
inline std::optional<MatShape> ResultShape(const cv::Mat& source, cv::Size size, int type) {
  if (source.empty()) return std::nullopt;
  return MatShape{size.height, size.width, type};
}

// An optional destination argument: a matrix object that may take the result. Read while
// the arguments are read; what it holds is judged only once the result's shape is known.
// Fields of the wrong kind make it unfit, never an error; a getter that throws ends the
// call as any failed read does.
class Destination {
 public:
  static Destination Read(const Napi::CallbackInfo& info, size_t index);

 private:
  friend class MatTarget;
  napi_value object_ = nullptr;
  napi_value data_ = nullptr;
  double rows_ = 0;
  double cols_ = 0;
  double type_ = 0;
};

// Where an operation's matrix result is written. Prepared on the JavaScript thread once
// every argument is read, for the shape the result will have: the caller's destination
// when it fits exactly (and the library may write into it now, kBorrow), otherwise a
// Buffer made now. The library then writes straight into it. Return builds the result;
// should the library have made a matrix of its own instead, it is copied.
class MatTarget {
 public:
  // No shape (it is not known, or the library will refuse it): the library makes the
  // result. A byte count beyond size_t is refused here; a Buffer that cannot be made
  // leaves its exception pending and the read stops.
  void Prepare(Napi::Env env, std::optional<MatShape> shape, const Destination& destination, const MatSource& source,
               Capture capture);

  // On any thread, for a result no JavaScript has seen yet (a step of a chain): warm
  // memory of the pool for `shape`, or none, and the library then makes the result.
  void PrepareWarm(const MatShape& shape);

  // The matrix for the library to write into: a header over the target's memory, or
  // empty when the library makes the result.
  cv::Mat mat() const { return mat_; }

  Napi::Value Return(Napi::Env env, const cv::Mat& result);

 private:
  bool Fits(napi_env env, const Destination& destination, const MatShape& shape, const ByteView& sourceBytes) const;
  bool Holds(const cv::Mat& result) const;

  cv::Mat mat_;
  size_t size_ = 0;
  Napi::Reference<Napi::Object> destination_;
  Napi::Reference<Napi::Value> destinationData_;
  bool writtenInPlace_ = false;
  Napi::Reference<Napi::Value> buffer_;
};

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_MAT_TARGET_H_
