#ifndef VELMORA_COMMON_FUNCTION_TABLE_H_
#define VELMORA_COMMON_FUNCTION_TABLE_H_

#include <napi.h>

#include <cstddef>

namespace Velmora::Common {

using Handler = Napi::Value (*)(const Napi::CallbackInfo& info);

// One exported function: the key it is published under and the handler it calls.
struct FunctionRow {
  const char* name;
  Handler handler;
};

// Publishes each row, in order, as a new function on `exports`. The functions carry no
// name and no data of their own; a row whose function cannot be made is left out.
void Publish(Napi::Env env, Napi::Object exports, const FunctionRow* rows, size_t count);

// The same for a module's table, whose row count must be the module's kFunctionCount.
template <size_t Expected, size_t N>
void Publish(Napi::Env env, Napi::Object exports, const FunctionRow (&rows)[N]) {
  static_assert(N == Expected, "the module table does not have kFunctionCount rows");
  Publish(env, exports, rows, N);
}

// Raises the plain Error a function that is not implemented yet answers every call with.
Napi::Value ThrowNotImplemented(Napi::Env env, const char* message);

}  // namespace Velmora::Common

// Expansions of a module table, whose rows are WORKING(JavaScript name, handler, operation)
// and PLACEHOLDER(JavaScript name, handler). A working handler runs its operation (see
// operation.h, which defines it from the row: VELMORA_DEFINE_WORKING).
#define VELMORA_DECLARE_HANDLER(jsName, Handler, ...) Napi::Value Handler(const Napi::CallbackInfo& info);

#define VELMORA_TABLE_ROW(jsName, Handler, ...) {#jsName, Handler},

#define VELMORA_SKIP_ROW(...)

// The message is the handler's own name, so that it cannot drift from the code.
#define VELMORA_DEFINE_PLACEHOLDER(jsName, Handler)                                      \
  Napi::Value Handler(const Napi::CallbackInfo& info) {                                  \
    return ::Velmora::Common::ThrowNotImplemented(info.Env(), #Handler " 函数尚未实现"); \
  }

#endif  // VELMORA_COMMON_FUNCTION_TABLE_H_
