#include "velmora/common/function_table.h"

#include "velmora/common/failure.h"

namespace Velmora::Common {

void Publish(Napi::Env env, Napi::Object exports, const FunctionRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // A failed creation or assignment leaves its exception pending; the host reports the
    // first one to the loader once registration has run to its end.
    exports.Set(rows[i].name, Napi::Function::New(env, rows[i].handler));
  }
}

Napi::Value ThrowNotImplemented(Napi::Env env, const char* message) {
  ThrowError(env, ErrorKind::kError, message);
  return env.Undefined();
}

}  // namespace Velmora::Common
