/*
 * Translates the C++ exception being handled into a Failure, and an error kind and message into a
 * JavaScript error. The Failure value alone joins the two halves, so sorting the exception needs
 * no environment.
 */
#include "velmora/common/failure.h"

#include <opencv2/core.hpp>

#include "velmora/common/arguments.h"
#include "velmora/common/messages.h"

namespace Velmora::Common {

namespace {

Failure Describe() {
  try {
    // Rethrows the exception in flight to sort it by type; with none in flight this would
    // terminate the process. The std::exception handler must stay below those for its subclasses,
    // or their messages would gain the standard prefix.
    throw;
  } catch (const ArgumentError& error) {
    return {ErrorKind::kTypeError, error.what()};
  } catch (const OperationError& error) {
    // Copies the whole string, where what() would end at the first NUL.
    return {ErrorKind::kError, error.message()};
  } catch (const cv::Exception& error) {
    return {ErrorKind::kError, Messages::kLibraryPrefix + std::string(error.what())};
  } catch (const std::exception& error) {
    return {ErrorKind::kError, Messages::kStandardPrefix + std::string(error.what())};
  } catch (...) {
    return {ErrorKind::kError, std::string(Messages::kUnknown)};
  }
}

}  // namespace

Failure CurrentFailure() noexcept {
  try {
    return Describe();
  } catch (...) {
    // No memory to build the message: say what a failed allocation says, if even that fits.
  }
  // Starts as a plain Error with an empty message, so it is valid even if the assignment below
  // fails.
  Failure failure;
  try {
    failure.message = Messages::kOutOfMemory;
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
