#ifndef VELMORA_COMMON_ARGUMENTS_H_
#define VELMORA_COMMON_ARGUMENTS_H_

#include <napi.h>

#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace Velmora::Common {

// The JavaScript kinds a handler accepts. None converts: "4" is not a number.
enum class Kind {
  Object,  // an object or a function; arrays pass, null does not
  Number,  // a number primitive, NaN and the infinities included
  String,  // a string primitive
};

// A failed argument check; the call ends with a TypeError carrying exactly this message.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown once reading an argument has left an exception pending: that exception ends the
// call, and nothing more is read, allocated or run.
struct ReadStopped {};

inline void StopIfPending(Napi::Env env) {
  if (env.IsExceptionPending()) throw ReadStopped{};
}

bool IsKind(Napi::Value value, Kind kind);

// Checks the argument count, then each required argument's kind in order, and throws
// ArgumentError with `message` at the first that fails.
void RequireArguments(const Napi::CallbackInfo& info, const char* message, std::initializer_list<Kind> kinds);

// True when the optional argument at `index` was passed and is of `kind`; any other value
// means the caller gets the default.
bool HasOptional(const Napi::CallbackInfo& info, size_t index, Kind kind);

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_ARGUMENTS_H_
