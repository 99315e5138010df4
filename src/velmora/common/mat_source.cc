#include "velmora/common/mat_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "velmora/common/block_pool.h"
#include "velmora/common/bulk_copy.h"
#include "velmora/common/mat_object.h"
#include "velmora/common/messages.h"
#include "velmora/common/type_converters.h"

namespace Velmora::Common {

namespace {

bool HasProperty(Napi::Object object, const char* key) {
  return ReadOr(object, false, [key](Napi::Value from) { return from.As<Napi::Object>().Has(key); });
}

// Copies what `bytes` covers and clears the rest, so that no uninitialised memory reaches
// a result or a file.
void Fill(cv::Mat& mat, const ByteView& bytes) {
  const size_t size = mat.total() * mat.elemSize();
  const size_t copied = std::min(size, bytes.size);
  CopyBytes(mat.data, bytes.data, copied);
  if (size > copied) std::memset(mat.data + copied, 0, size - copied);
}

// The library's vector loops may read a little outside an image: its nearest-neighbour
// resize of 2-byte elements reads two bytes before the first and after the last. In its
// own storage that is heap; in the caller's it may be beyond a mapping. Memory is mapped a
// page at a time, so the rest of the first and last pages can always be read: borrowed
// bytes need this much of them before (a heap block's header, so that large blocks, which
// glibc maps 16 bytes into a page, qualify) and after (a vector's width at the widest).
constexpr size_t kReadableBefore = 16;
constexpr size_t kReadableAfter = 64;

size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

bool RoomAround(const ByteView& bytes, size_t size) {
  static const size_t page = PageSize();
  const size_t startInPage = reinterpret_cast<uintptr_t>(bytes.data) % page;
  const size_t endInPage = reinterpret_cast<uintptr_t>(bytes.data + size) % page;
  return startInPage >= kReadableBefore && endInPage != 0 && page - endInPage >= kReadableAfter;
}

// The mark of a matrix given up: a wrap of the object's, which JavaScript cannot see.
constexpr char kMoved = 0;

// Whether `object` was marked, the mark cleared.
bool TakeMoveMark(napi_env env, napi_value object) {
  void* wrapped = nullptr;
  if (napi_unwrap(env, object, &wrapped) != napi_ok || wrapped != &kMoved) return false;
  return napi_remove_wrap(env, object, nullptr) == napi_ok;
}

}  // namespace

void MarkMoved(napi_env env, napi_value object) {
  void* wrapped = nullptr;
  if (napi_unwrap(env, object, &wrapped) == napi_ok) return;  // marked already, or another addon's
  napi_wrap(env, object, const_cast<char*>(&kMoved), nullptr, nullptr, nullptr);
}

void RefuseNegativeSize(int rows, int cols) {
  // The assertion the library's matrix makes in 4.x; newer releases no longer make it.
  if (rows < 0 || cols < 0) cv::error(cv::Error::StsAssert, "s >= 0", "setSize", __FILE__, __LINE__);
}

size_t CheckedByteCount(int rows, int cols, int type) {
  RefuseNegativeSize(rows, cols);
  const size_t element = CV_ELEM_SIZE(type);
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);  // below 2^62
  if (element != 0 && count > SIZE_MAX / element) {
    CV_Error(cv::Error::StsOutOfRange, "The total matrix size does not fit to \"size_t\" type");
  }
  return count * element;
}

MatSource MatSource::Read(Napi::Value value) {
  Napi::Object object = ObjectOrThrow(value, Messages::kExpectMatObject);
  MatSource source;
  source.env_ = value.Env();
  source.object_ = object;
  const auto [rows, cols, type] = ReadFields<int>(object, {"rows", "cols", "type"});
  if (object.Env().IsExceptionPending()) return source;
  source.size_ = CheckedByteCount(rows, cols, type);
  source.read_ = true;
  source.rows_ = rows;
  source.cols_ = cols;
  source.type_ = type;
  if (!HasProperty(object, "data")) return source;
  Napi::Value data = ReadProperty(object, "data");
  if (ReadOr(data, false, RequireTypedArray)) source.data_ = data;
  return source;
}

cv::Mat& MatSource::Bind(Capture capture) {
  if (!read_) return mat_;
  caller_ = data_ != nullptr ? TypedArrayBytes(env_, data_) : ByteView{};
  const bool covered = size_ > 0 && caller_.size >= size_ && caller_.AlignedTo(CV_ELEM_SIZE1(type_));
  if (covered && capture == Capture::kBorrow && RoomAround(caller_, size_)) {
    mat_ = cv::Mat(rows_, cols_, type_, caller_.data);
    return mat_;
  }
  const bool moved = capture != Capture::kBorrow && TakeMoveMark(env_, object_);
  if (moved && data_ != nullptr) mat_ = BlockPool::TakeOver(env_, data_, rows_, cols_, type_);
  if (mat_.empty()) {
    // The addon's allocator leaves zeros around the copy, whatever the memory held before.
    mat_.allocator = BlockPool::Allocator();
    mat_.create(rows_, cols_, type_);
    Fill(mat_, caller_);
    if (moved && data_ != nullptr) BlockPool::Detach(env_, data_);
  }
  if (moved) EmptyMatrixObject(Napi::Env(env_), Napi::Object(env_, object_));
  return mat_;
}

}  // namespace Velmora::Common
