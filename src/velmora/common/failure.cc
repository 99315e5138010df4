#include "velmora/common/failure.h"

#include <opencv2/core.hpp>

#include "velmora/common/arguments.h"

namespace Velmora::Common {

namespace {

constexpr std::string_view kLibraryPrefix = "OpenCV 错误: ";
constexpr std::string_view kStandardPrefix = "错误: ";
constexpr std::string_view kUnknown = "发生未知错误";
// What a failed allocation reads as: the standard prefix and std::bad_alloc's what().
constexpr std::string_view kOutOfMemory = "错误: std::bad_alloc";

Failure Describe() {
  try {
    throw;
  } catch (const ArgumentError& error) {
    return {ErrorKind::kTypeError, error.what()};
  } catch (const OperationError& error) {
    return {ErrorKind::kError, error.message()};
  } catch (const cv::Exception& error) {
    return {ErrorKind::kError, std::string(kLibraryPrefix) + error.what()};
  } catch (const std::exception& error) {
    return {ErrorKind::kError, std::string(kStandardPrefix) + error.what()};
  } catch (...) {
    return {ErrorKind::kError, std::string(kUnknown)};
  }
}

}  // namespace

Failure CurrentFailure() noexcept {
  try {
    return Describe();
  } catch (...) {
    // No memory to build the message: say what a failed allocation says, if even that fits.
  }
  Failure failure;
  try {
    failure.message = kOutOfMemory;
  } catch (...) {
    // The error carries no message at all.
  }
  return failure;
}

napi_value MakeError(napi_env env, ErrorKind kind, std::string_view message) {
  napi_value text = nullptr;
  napi_value error = nullptr;
  if (napi_create_string_utf8(env, message.data(), message.size(), &text) != napi_ok) return nullptr;
  const napi_status made = kind == ErrorKind::kTypeError ? napi_create_type_error(env, nullptr, text, &error)
                                                         : napi_create_error(env, nullptr, text, &error);
  return made == napi_ok ? error : nullptr;
}

void ThrowError(napi_env env, ErrorKind kind, std::string_view message) {
  if (napi_value error = MakeError(env, kind, message)) napi_throw(env, error);
}

}  // namespace Velmora::Common
