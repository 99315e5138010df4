#include "velmora/common/mat_target.h"

#include "velmora/common/arguments.h"
#include "velmora/common/block_pool.h"
#include "velmora/common/bulk_copy.h"
#include "velmora/common/mat_object.h"
#include "velmora/common/type_converters.h"

namespace Velmora::Common {

namespace {

// A field of a destination: its number, or NaN (which equals nothing) for anything else.
double NumberField(Napi::Object object, const char* key) {
  Napi::Value value = ReadProperty(object, key);
  StopIfPending(object.Env());
  return value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : NAN;
}

}  // namespace

Destination Destination::Read(const Napi::CallbackInfo& info, size_t index) {
  Destination destination;
  if (!HasOptional(info, index, Kind::Object)) return destination;
  Napi::Object object = info[index].As<Napi::Object>();
  destination.rows_ = NumberField(object, "rows");
  destination.cols_ = NumberField(object, "cols");
  destination.type_ = NumberField(object, "type");
  Napi::Value data = ReadProperty(object, "data");
  StopIfPending(info.Env());
  if (data.IsTypedArray()) destination.data_ = data;
  destination.object_ = object;
  return destination;
}

void MatTarget::Prepare(Napi::Env env, std::optional<MatShape> shape, const Destination& destination,
                        const MatSource& source, Capture capture) {
  if (!shape || shape->rows <= 0 || shape->cols <= 0) return;
  size_ = CheckedByteCount(shape->rows, shape->cols, shape->type);
  // A step of a chain: its result's place is chosen when it runs (PrepareWarm).
  if (capture == Capture::kPrivate) return;
  if (Fits(env, destination, *shape, source.callerBytes())) {
    destination_ = Napi::Persistent(Napi::Object(env, destination.object_));
    if (capture == Capture::kBorrow) {
      // No JavaScript runs before the library call: it may write into the caller's bytes.
      mat_ = cv::Mat(shape->rows, shape->cols, shape->type, TypedArrayBytes(env, destination.data_).data);
      writtenInPlace_ = true;
      return;
    }
    // The library writes elsewhere, on another thread: the caller may read or write its
    // buffer meanwhile (an earlier result's too). Return copies the result into it.
    destinationData_ = Napi::Persistent(Napi::Value(env, destination.data_));
  }
  if (capture != Capture::kBorrow) {
    // Warm memory, handed to JavaScript as the result's Buffer without a copy.
    mat_ = BlockPool::Take(shape->rows, shape->cols, shape->type);
    if (!mat_.empty()) return;
  }
  Napi::Buffer<uint8_t> buffer = Napi::Buffer<uint8_t>::New(env, size_);
  StopIfPending(env);
  buffer_ = Napi::Persistent(Napi::Value(buffer));
  mat_ = cv::Mat(shape->rows, shape->cols, shape->type, buffer.Data());
}

void MatTarget::PrepareWarm(const MatShape& shape) {
  if (shape.rows <= 0 || shape.cols <= 0) return;
  size_ = CheckedByteCount(shape.rows, shape.cols, shape.type);
  mat_ = BlockPool::Take(shape.rows, shape.cols, shape.type);
}

bool MatTarget::Fits(napi_env env, const Destination& destination, const MatShape& shape,
                     const ByteView& sourceBytes) const {
  if (destination.object_ == nullptr || destination.data_ == nullptr) return false;
  if (destination.rows_ != shape.rows || destination.cols_ != shape.cols || destination.type_ != shape.type)
    return false;
  const ByteView bytes = TypedArrayBytes(env, destination.data_);
  return bytes.size == size_ && !bytes.Overlaps(sourceBytes) && bytes.AlignedTo(CV_ELEM_SIZE1(shape.type));
}

bool MatTarget::Holds(const cv::Mat& result) const {
  return !mat_.empty() && result.data == mat_.data && result.dims == 2 && result.rows == mat_.rows &&
         result.cols == mat_.cols && result.type() == mat_.type();
}

Napi::Value MatTarget::Return(Napi::Env env, const cv::Mat& result) {
  // The library made a matrix of its own: the result is made from it, as a new object.
  if (!Holds(result)) return TypeConverter<cv::Mat>::ToNapi(env, result);
  if (writtenInPlace_) return destination_.Value();
  if (!destination_.IsEmpty()) {
    // Written on another thread into memory of ours; the destination takes a copy if it
    // still has room for it (the caller may have detached or shrunk its buffer since).
    const ByteView bytes = TypedArrayBytes(env, destinationData_.Value());
    if (bytes.size == size_) {
      CopyBytes(bytes.data, mat_.data, size_);
      return destination_.Value();
    }
  }
  return ToMatObject(env, result, buffer_.IsEmpty() ? Napi::Value() : buffer_.Value());
}

}  // namespace Velmora::Common
