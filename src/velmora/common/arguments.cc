/*
 * Tests a call's arguments by JavaScript type, converting nothing: a bad required argument throws,
 * while a bad optional one only yields false.
 */
#include "velmora/common/arguments.h"

namespace Velmora::Common {

bool IsKind(Napi::Value value, Kind kind) {
  const napi_valuetype type = value.Type();
  switch (kind) {
    case Kind::Object:
      return type == napi_object || type == napi_function;
    case Kind::Number:
      return type == napi_number;
    case Kind::String:
      return type == napi_string;
  }
  return false;
}

void RequireArguments(const Napi::CallbackInfo& info, const char* message, std::initializer_list<Kind> kinds) {
  // Counting first means the loop reads only arguments that were passed; extra ones are ignored.
  if (info.Length() < kinds.size()) throw ArgumentError(message);
  size_t index = 0;
  for (Kind kind : kinds) {
    if (!IsKind(info[index++], kind)) throw ArgumentError(message);
  }
}

bool HasOptional(const Napi::CallbackInfo& info, size_t index, Kind kind) {
  return index < info.Length() && IsKind(info[index], kind);
}

}  // namespace Velmora::Common
