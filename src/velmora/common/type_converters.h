#ifndef VELMORA_COMMON_TYPE_CONVERTERS_H_
#define VELMORA_COMMON_TYPE_CONVERTERS_H_

#include <napi.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/arguments.h"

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

// Element `index` of `array`, or an empty value when it cannot be read.
Napi::Value ReadElement(Napi::Object array, uint32_t index);

// The elements of an array argument, each turned into an Item by `take`, which gives none
// for an element it refuses: the call then ends with ArgumentError `message`. A getter of
// an element may run JavaScript, and a read that fails stops the call. An array's length
// says nothing of what it holds (a sparse one may claim 2^32 - 1 elements), so room is
// made as the elements are read.
template <typename Item, typename Take>
std::vector<Item> ReadArrayArgument(Napi::Array array, const char* message, Take&& take) {
  constexpr uint32_t kReservedAtMost = 1024;
  const uint32_t length = ReadOr(array, 0u, [](Napi::Value from) { return from.As<Napi::Array>().Length(); });
  StopIfPending(array.Env());
  std::vector<Item> items;
  items.reserve(std::min(length, kReservedAtMost));
  for (uint32_t i = 0; i < length; ++i) {
    Napi::Value element = ReadElement(array, i);
    StopIfPending(array.Env());
    std::optional<Item> item = take(element);
    if (!item) throw ArgumentError(message);
    items.push_back(std::move(*item));
  }
  return items;
}

// `value` as an object (functions count); anything else is refused with
// std::invalid_argument carrying `message`.
Napi::Object ObjectOrThrow(Napi::Value value, const char* message);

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

// The fields `keys` of `object`, in that order, each read as TypeConverter<T> reads it.
template <typename T, size_t N>
std::array<T, N> ReadFields(Napi::Object object, const char* const (&keys)[N]) {
  std::array<T, N> values{};
  for (size_t i = 0; i < N; ++i) values[i] = TypeConverter<T>::FromNapi(ReadProperty(object, keys[i]));
  return values;
}

// The matrix object: rows, cols, channels, type, depth, dims, empty, elemSize, step and,
// unless the matrix is empty, data: a Buffer with a copy of the elements in row-major
// order. FromNapi reads rows, cols and type (int32) and takes data, any typed array, as
// raw bytes into storage of its own (MatSource); bytes that data does not cover are zero,
// bytes beyond the matrix ignored.
template <>
struct TypeConverter<cv::Mat> {
  static Napi::Value ToNapi(Napi::Env env, const cv::Mat& mat);
  static cv::Mat FromNapi(Napi::Value value);
};

// { x, y }
template <>
struct TypeConverter<cv::Point2f> {
  static Napi::Value ToNapi(Napi::Env env, const cv::Point2f& point);
  static cv::Point2f FromNapi(Napi::Value value);
};

// { x, y, width, height }
template <>
struct TypeConverter<cv::Rect> {
  static Napi::Value ToNapi(Napi::Env env, const cv::Rect& rect);
  static cv::Rect FromNapi(Napi::Value value);
};

// { width, height }
template <>
struct TypeConverter<cv::Size> {
  static Napi::Value ToNapi(Napi::Env env, const cv::Size& size);
  static cv::Size FromNapi(Napi::Value value);
};

// An array of four numbers; FromNapi also takes a shorter array (the rest is 0) or a
// single number, which becomes the first component.
template <>
struct TypeConverter<cv::Scalar> {
  static Napi::Value ToNapi(Napi::Env env, const cv::Scalar& scalar);
  static cv::Scalar FromNapi(Napi::Value value);
};

template <>
struct TypeConverter<std::vector<cv::Point2f>> {
  static Napi::Value ToNapi(Napi::Env env, const std::vector<cv::Point2f>& points);
  static std::vector<cv::Point2f> FromNapi(Napi::Value value);
};

template <>
struct TypeConverter<std::vector<cv::Rect>> {
  static Napi::Value ToNapi(Napi::Env env, const std::vector<cv::Rect>& rects);
  static std::vector<cv::Rect> FromNapi(Napi::Value value);
};

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_TYPE_CONVERTERS_H_
