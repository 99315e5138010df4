#ifndef VELMORA_COMMON_FAILURE_H_
#define VELMORA_COMMON_FAILURE_H_

#include <napi.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace Velmora::Common {

// A failure a handler reports in its own words; the call ends with an Error carrying
// exactly this message, every byte of it (a quoted path may hold a NUL).
class OperationError : public std::exception {
 public:
  explicit OperationError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

enum class ErrorKind { kError, kTypeError };

// How a call failed, as the JavaScript error it ends with: a plain Error or TypeError with
// this message and no code. A value, so that a throw now and a rejection later say the
// same thing.
struct Failure {
  ErrorKind kind = ErrorKind::kError;
  std::string message;
};

// The failure that the exception in flight stands for; call it only inside a catch block.
// Never throws: a message that cannot be built for want of memory becomes the fixed one a
// failed allocation has.
Failure CurrentFailure() noexcept;

// A new error object of `kind` carrying exactly `message`, NUL bytes included, or null when
// the environment cannot make one (it is shutting down, or an exception is pending).
napi_value MakeError(napi_env env, ErrorKind kind, std::string_view message);
inline napi_value MakeError(napi_env env, const Failure& failure) {
  return MakeError(env, failure.kind, failure.message);
}

// Throws such an error on `env`; when nothing can be thrown any more, nothing is.
void ThrowError(napi_env env, ErrorKind kind, std::string_view message);
inline void ThrowFailure(napi_env env, const Failure& failure) { ThrowError(env, failure.kind, failure.message); }

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_FAILURE_H_
