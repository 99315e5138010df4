// Giving a matrix's memory back before the collector finds it unreachable.
#include "velmora/common/block_pool.h"
#include "velmora/common/messages.h"
#include "velmora/common/type_converters.h"
#include "velmora/core/core_calls.h"

namespace Velmora::Core {

using Common::Kind;

ReleaseCall::Arguments ReleaseCall::Read(const Napi::CallbackInfo& info, Common::Capture) {
  Common::RequireArguments(info, Messages::kExpectMatObject, {Kind::Object});
  Napi::Object matrix = info[0].As<Napi::Object>();
  Napi::Value data = Common::ReadProperty(matrix, "data");
  Common::StopIfPending(info.Env());
  return {matrix, data};
}

Napi::Value ReleaseCall::Return(Napi::Env env, Arguments& arguments, Common::Nothing&) {
  // Emptied before its memory goes: a matrix that kept its size over no bytes would read as
  // zeros, where an empty one is refused by every call.
  Napi::Object matrix(env, arguments.matrix);
  for (const char* key : {"rows", "cols", "step"}) {
    matrix.Set(key, 0.0);
    Common::StopIfPending(env);
  }
  matrix.Set("empty", true);
  Common::StopIfPending(env);
  matrix.Delete("data");
  Common::StopIfPending(env);
  Common::BlockPool::Detach(env, arguments.data);
  return env.Undefined();
}

}  // namespace Velmora::Core
