#ifndef VELMORA_COMMON_OPERATION_H_
#define VELMORA_COMMON_OPERATION_H_

#include <napi.h>

#include "velmora/common/arguments.h"
#include "velmora/common/call_frame.h"
#include "velmora/common/library_lock.h"
#include "velmora/common/mat_source.h"
#include "velmora/common/type_converters.h"

namespace Velmora::Common {

// Every working function is an operation in three steps, each with one job:
//   Arguments Read(const Napi::CallbackInfo&, Capture)   on the JavaScript thread: the
//       argument checks, then every conversion in argument order, stopping at the first
//       that fails; then the matrices are bound (MatSource::Bind).
//   Result Run(Arguments&)                               the library call(s), and no
//       Node-API call: it may run on another thread, under the library lock of kAccess.
//   Napi::Value Return(Napi::Env, Arguments&, Result&)   on the JavaScript thread: the
//       result value.
// A call of the exports runs the three at once, in one guarded frame.

// The result of an operation that returns nothing.
struct Nothing {};

// One argument, converted by its TypeConverter; the read stops if the conversion failed.
template <typename T>
T ReadArgument(Napi::Value value) {
  T native = TypeConverter<T>::FromNapi(value);
  StopIfPending(value.Env());
  return native;
}

// A matrix argument, read but not yet bound.
inline MatSource ReadSource(Napi::Value value) {
  MatSource source = MatSource::Read(value);
  StopIfPending(value.Env());
  return source;
}

template <typename Operation>
auto RunLibrary(typename Operation::Arguments& arguments) {
  LibraryWork work(Operation::kAccess);
  return Operation::Run(arguments);
}

// The operation as a synchronous call on the caller's thread.
template <typename Operation>
Napi::Value RunNow(const Napi::CallbackInfo& info) {
  return RunGuarded(info.Env(), [&] {
    typename Operation::Arguments arguments = Operation::Read(info, Capture::kBorrow);
    auto result = RunLibrary<Operation>(arguments);
    return Operation::Return(info.Env(), arguments, result);
  });
}

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_OPERATION_H_
