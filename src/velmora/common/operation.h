#ifndef VELMORA_COMMON_OPERATION_H_
#define VELMORA_COMMON_OPERATION_H_

#include <napi.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "velmora/common/arguments.h"
#include "velmora/common/call_frame.h"
#include "velmora/common/library_work.h"
#include "velmora/common/mat_source.h"
#include "velmora/common/type_converters.h"

namespace Velmora::Common {

// Every working function is an operation: a struct with these members, each step with
// one job.
//   static constexpr LibraryAccess kAccess          how Run uses the library (library_work.h).
//   struct Arguments                                what Read gathers for Run and Return.
//   static Arguments Read(const Napi::CallbackInfo&, Capture)
//       On the JavaScript thread: the argument checks, then every conversion in argument
//       order, stopping at the first that fails (ReadArgument, ReadSource); then the
//       matrices are bound (MatSource::Bind) as Capture says: borrowed for a call that
//       runs now, copied for one that runs later.
//   static Result Run(Arguments&)
//       The library call(s), under the library lock of kAccess, and no Node-API call: it
//       may run on another thread. Any guard that inspects pixel values does so on bytes
//       of the call's own (Bind with Capture::kPrivate) and hands those same bytes to the
//       library: bytes the caller can still change, from another thread through shared
//       memory, are never checked and then used.
//   static Napi::Value Return(Napi::Env, Arguments&, Result&)
//       On the JavaScript thread: the result value.
// A call of the exports runs the three at once, in one guarded frame (RunNow); a Promise
// call runs Run on libuv's pool (async_operation.h). Both check the contract here first.

// The result of an operation that returns nothing.
struct Nothing {};

namespace Contract {

template <typename Operation, typename = void>
struct HasAccess : std::false_type {};
template <typename Operation>
struct HasAccess<Operation, std::void_t<decltype(Operation::kAccess)>>
    : std::is_same<std::remove_cv_t<decltype(Operation::kAccess)>, LibraryAccess> {};

template <typename Operation, typename = void>
struct HasArguments : std::false_type {};
template <typename Operation>
struct HasArguments<Operation, std::void_t<typename Operation::Arguments>> : std::true_type {};

template <typename Operation, typename = void>
struct HasRead : std::false_type {};
template <typename Operation>
struct HasRead<Operation,
               std::void_t<decltype(Operation::Read(std::declval<const Napi::CallbackInfo&>(), Capture::kBorrow))>>
    : std::is_same<decltype(Operation::Read(std::declval<const Napi::CallbackInfo&>(), Capture::kBorrow)),
                   typename Operation::Arguments> {};

template <typename Operation, typename = void>
struct HasRun : std::false_type {};
template <typename Operation>
struct HasRun<Operation, std::void_t<decltype(Operation::Run(std::declval<typename Operation::Arguments&>()))>>
    : std::negation<std::is_void<decltype(Operation::Run(std::declval<typename Operation::Arguments&>()))>> {};

template <typename Operation>
using Result = decltype(Operation::Run(std::declval<typename Operation::Arguments&>()));

template <typename Operation, typename = void>
struct HasReturn : std::false_type {};
template <typename Operation>
struct HasReturn<Operation, std::void_t<decltype(Operation::Return(std::declval<Napi::Env>(),
                                                                   std::declval<typename Operation::Arguments&>(),
                                                                   std::declval<Result<Operation>&>()))>>
    : std::is_same<decltype(Operation::Return(std::declval<Napi::Env>(), std::declval<typename Operation::Arguments&>(),
                                              std::declval<Result<Operation>&>())),
                   Napi::Value> {};

// Each check only once the members it needs are there, so that a missing or mistyped
// member is named by its own message rather than by a trace through the templates.
template <typename Operation>
constexpr bool Check() {
  static_assert(HasAccess<Operation>::value, "an operation needs `static constexpr LibraryAccess kAccess`");
  static_assert(HasArguments<Operation>::value, "an operation needs a type `Arguments`");
  if constexpr (HasArguments<Operation>::value) {
    static_assert(HasRead<Operation>::value,
                  "an operation needs `static Arguments Read(const Napi::CallbackInfo&, Capture)`");
    static_assert(HasRun<Operation>::value, "an operation needs `static Result Run(Arguments&)`, Result not void");
    if constexpr (HasRun<Operation>::value) {
      static_assert(HasReturn<Operation>::value,
                    "an operation needs `static Napi::Value Return(Napi::Env, Arguments&, Result&)`, Result being "
                    "what Run gives");
    }
  }
  return true;
}

}  // namespace Contract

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

// Runs `body` with the library's parallel loops on the calling thread. The library runs a
// loop on its threads only while no other loop of the process runs (its nested-region flag
// is process-wide), and otherwise on the caller's: inside a loop of one stripe, held for
// the whole body, every loop the body starts runs here, and any loop another thread starts
// meanwhile runs on that thread too, which the crowded pool wants anyway. A job that finds
// the flag held by another thread runs its loops on its own until that one ends.
template <typename Body>
auto OnThisThread(Body&& body) {
  std::optional<decltype(body())> result;
  cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) { result.emplace(body()); });
  return std::move(*result);
}

template <typename Operation>
auto RunLibrary(typename Operation::Arguments& arguments) {
  LibraryWork work(Operation::kAccess);
  if (Operation::kAccess == LibraryAccess::kShared && PoolCrowded()) {
    return OnThisThread([&] { return Operation::Run(arguments); });
  }
  return Operation::Run(arguments);
}

// The operation as a synchronous call on the caller's thread.
template <typename Operation>
Napi::Value RunNow(const Napi::CallbackInfo& info) {
  static_assert(Contract::Check<Operation>());
  return RunGuarded(info.Env(), [&] {
    typename Operation::Arguments arguments = Operation::Read(info, Capture::kBorrow);
    auto result = RunLibrary<Operation>(arguments);
    return Operation::Return(info.Env(), arguments, result);
  });
}

}  // namespace Velmora::Common

// Defines a module table's working handler: it runs its row's operation now.
#define VELMORA_DEFINE_WORKING(jsName, Handler, Operation) \
  Napi::Value Handler(const Napi::CallbackInfo& info) { return ::Velmora::Common::RunNow<Operation>(info); }

#endif  // VELMORA_COMMON_OPERATION_H_
