#ifndef VELMORA_COMMON_CALL_FRAME_H_
#define VELMORA_COMMON_CALL_FRAME_H_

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

// Throws a plain Error (or TypeError) carrying exactly `message`, NUL bytes included, and no
// code. Raw Node-API calls: node-addon-api's Error objects add a reference and a property
// lookup to every throw. When the environment is shutting down nothing can be thrown, and
// nothing is.
enum class ErrorKind { kError, kTypeError };
void ThrowPlain(Napi::Env env, ErrorKind kind, std::string_view message);

// Raises the exception that is in flight as the call's single JavaScript exception.
// An exception already pending from a failed Node-API call wins and is left as it is.
void RaiseInFlight(Napi::Env env);

// Runs a working handler's body (argument checks, conversions, the library call and the
// conversion of its result) so that whatever it throws reaches JavaScript as one exception.
template <typename Body>
Napi::Value RunGuarded(Napi::Env env, Body&& body) {
  try {
    return body();
  } catch (...) {
    RaiseInFlight(env);
    return env.Undefined();
  }
}

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_CALL_FRAME_H_
