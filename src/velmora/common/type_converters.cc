/*
 * Converts numbers and strings between JavaScript and C++, and reads properties and elements.
 * Reads go through ReadOr with a zero or empty fallback, so callers must check for a pending
 * exception, as ReadArgument does, to tell a failed read from a real zero.
 */
#include "velmora/common/type_converters.h"

#include <stdexcept>

#include "velmora/common/arguments.h"

namespace Velmora::Common {

Napi::Value ReadProperty(Napi::Object object, const char* key) {
  return ReadOr(object, Napi::Value(), [key](Napi::Value from) { return from.As<Napi::Object>().Get(key); });
}

Napi::Value ReadElement(Napi::Object array, uint32_t index) {
  return ReadOr(array, Napi::Value(), [index](Napi::Value from) { return from.As<Napi::Object>().Get(index); });
}

Napi::Object ObjectOrThrow(Napi::Value value, const char* message) {
  // A wrong kind raises a C++ exception here rather than leaving a JavaScript one pending, so no
  // StopIfPending is needed after it.
  if (!IsKind(value, Kind::Object)) throw std::invalid_argument(message);
  return value.As<Napi::Object>();
}

Napi::Value TypeConverter<int>::ToNapi(Napi::Env env, const int& value) { return Napi::Number::New(env, value); }

int TypeConverter<int>::FromNapi(Napi::Value value) {
  // Fractions are cut off and larger numbers keep their low 32 bits: 2.9 gives 2, 4294967297 gives
  // 1.
  return ReadOr(value, 0, [](Napi::Value from) { return from.As<Napi::Number>().Int32Value(); });
}

Napi::Value TypeConverter<double>::ToNapi(Napi::Env env, const double& value) { return Napi::Number::New(env, value); }

double TypeConverter<double>::FromNapi(Napi::Value value) {
  return ReadOr(value, 0.0, [](Napi::Value from) { return from.As<Napi::Number>().DoubleValue(); });
}

Napi::Value TypeConverter<long long>::ToNapi(Napi::Env env, const long long& value) {
  // A double is exact only up to 2^53: 9007199254740993 arrives as 9007199254740992.
  return Napi::Number::New(env, static_cast<double>(value));
}

long long TypeConverter<long long>::FromNapi(Napi::Value value) {
  return ReadOr(value, 0LL, [](Napi::Value from) -> long long { return from.As<Napi::Number>().Int64Value(); });
}

Napi::Value TypeConverter<std::string>::ToNapi(Napi::Env env, const std::string& value) {
  // The explicit size keeps any NUL bytes inside the string.
  return Napi::String::New(env, value.data(), value.size());
}

std::string TypeConverter<std::string>::FromNapi(Napi::Value value) {
  return ReadOr(value, std::string(), [](Napi::Value from) { return from.As<Napi::String>().Utf8Value(); });
}

}  // namespace Velmora::Common
