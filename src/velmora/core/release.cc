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

namespace {

// A matrix object: bytes alone (a Buffer, such as imencode's) are refused rather than given
// a matrix's fields.
Napi::Object RequireMatrix(const Napi::CallbackInfo& info) {
  Common::RequireArguments(info, Messages::kExpectMatObject, {Kind::Object});
  if (info[0].IsTypedArray() || info[0].IsDataView() || info[0].IsArrayBuffer()) {
    throw Common::ArgumentError(Messages::kExpectMatObject);
  }
  return info[0].As<Napi::Object>();
}

}  // namespace

MoveCall::Arguments MoveCall::Read(const Napi::CallbackInfo& info, Common::Capture) { return {RequireMatrix(info)}; }

ReleaseCall::Arguments ReleaseCall::Read(const Napi::CallbackInfo& info, Common::Capture) {
  Napi::Object matrix = RequireMatrix(info);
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
