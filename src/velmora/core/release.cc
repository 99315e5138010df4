// Giving a matrix's memory back before the collector finds it unreachable, or over to the
// next call that would copy it.
#include "velmora/common/block_pool.h"
#include "velmora/common/mat_object.h"
#include "velmora/common/mat_source.h"
#include "velmora/common/messages.h"
#include "velmora/common/type_converters.h"
#include "velmora/core/core_calls.h"

namespace Velmora::Core {

using Common::Kind;

MoveCall::Arguments MoveCall::Read(const Napi::CallbackInfo& info, Common::Capture) {
  Common::RequireArguments(info, Messages::kExpectMatObject, {Kind::Object});
  return {info[0]};
}

ReleaseCall::Arguments ReleaseCall::Read(const Napi::CallbackInfo& info, Common::Capture) {
  Common::RequireArguments(info, Messages::kExpectMatObject, {Kind::Object});
  Napi::Object matrix = info[0].As<Napi::Object>();
  Napi::Value data = Common::ReadProperty(matrix, "data");
  Common::StopIfPending(info.Env());
  return {matrix, data};
}

Napi::Value ReleaseCall::Return(Napi::Env env, Arguments& arguments, Common::Nothing&) {
  Common::EmptyMatrixObject(env, Napi::Object(env, arguments.matrix));
  Common::BlockPool::Detach(env, arguments.data);
  return env.Undefined();
}

Napi::Value MoveCall::Return(Napi::Env env, Arguments& arguments, Common::Nothing&) {
  Common::MarkMoved(env, arguments.matrix);
  return Napi::Value(env, arguments.matrix);
}

}  // namespace Velmora::Core
