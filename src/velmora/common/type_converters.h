#ifndef VELMORA_COMMON_TYPE_CONVERTERS_H_
#define VELMORA_COMMON_TYPE_CONVERTERS_H_

#include <napi.h>

#include <string>

namespace Velmora::Common {

// Runs `read` on `value` unless there is nothing to read: the value is empty, or an
// earlier Node-API call of this call already left an exception pending. Then `fallback`
// is the result and Node-API is not asked again, since a second failure while an
// exception is pending aborts the process. Every converter read goes through here.
template <typename T, typename Read>
T ReadOr(Napi::Value value, T fallback, Read&& read) {
  if (value.IsEmpty() || value.Env().IsExceptionPending()) return fallback;
  return read(value);
}

// The property `key` of `object`, or an empty value when it cannot be read.
Napi::Value ReadProperty(Napi::Object object, const char* key);

// Converts one native type to and from JavaScript. A FromNapi whose Node-API read fails
// leaves that failure pending as a JavaScript exception and returns a default, so that
// the call ends with it; one that meets a value of the wrong kind throws
// std::invalid_argument.
template <typename T>
struct TypeConverter;

template <>
struct TypeConverter<int> {
  static Napi::Value ToNapi(Napi::Env env, const int& value);
  // ECMAScript ToInt32: fraction dropped, low 32 bits kept, NaN and infinities give 0.
  static int FromNapi(Napi::Value value);
};

template <>
struct TypeConverter<double> {
  static Napi::Value ToNapi(Napi::Env env, const double& value);
  static double FromNapi(Napi::Value value);
};

template <>
struct TypeConverter<long long> {
  // The nearest double: exact up to 2^53 in magnitude.
  static Napi::Value ToNapi(Napi::Env env, const long long& value);
  static long long FromNapi(Napi::Value value);
};

template <>
struct TypeConverter<std::string> {
  // Every byte is taken as UTF-8, NUL bytes included.
  static Napi::Value ToNapi(Napi::Env env, const std::string& value);
  static std::string FromNapi(Napi::Value value);
};

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_TYPE_CONVERTERS_H_
