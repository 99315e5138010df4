#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>

#include "velmora/common/arguments.h"
#include "velmora/common/messages.h"
#include "velmora/common/type_converters.h"

namespace Velmora::Common {

namespace {

// A plain object of number properties, set in the order given; every int and float
// value is exact as a double.
Napi::Object NumberObject(Napi::Env env, std::initializer_list<std::pair<const char*, double>> fields) {
  Napi::Object object = Napi::Object::New(env);
  for (const auto& [key, value] : fields) object.Set(key, value);
  return object;
}

// `value` rounded to the nearest float as IEEE 754 rounds it: beyond float's range that is
// an infinity, where C++ leaves the conversion undefined. Half a unit past the largest
// float rounds up to infinity, since the largest float's last bit is odd.
float NearestFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  constexpr double kFirstInfinite = kLargest + 0x1p103;  // the largest float plus half its last unit
  if (std::fabs(value) >= kFirstInfinite) return std::copysign(std::numeric_limits<float>::infinity(), value);
  if (std::fabs(value) > kLargest) return std::copysign(std::numeric_limits<float>::max(), value);
  return static_cast<float>(value);
}

// An array's length, 0 when it cannot be read.
uint32_t LengthOf(Napi::Value array) {
  return ReadOr(array, 0u, [](Napi::Value from) { return from.As<Napi::Array>().Length(); });
}

// The length is read again before every item, since reading an element may run a
// getter that changes it. A length says nothing of how many elements an array really
// holds (a sparse one may claim 2^32 - 1), so room is made as they are read.
template <typename Item>
std::vector<Item> ListFromNapi(Napi::Value value, const char* message) {
  constexpr uint32_t kReservedAtMost = 1024;
  if (!value.IsArray()) throw std::invalid_argument(message);
  Napi::Array array = value.As<Napi::Array>();
  std::vector<Item> items;
  items.reserve(std::min(LengthOf(array), kReservedAtMost));
  for (uint32_t i = 0; i < LengthOf(array); ++i) {
    items.push_back(TypeConverter<Item>::FromNapi(ReadElement(array, i)));
  }
  return items;
}

template <typename Item>
Napi::Value ListToNapi(Napi::Env env, const std::vector<Item>& items) {
  Napi::Array array = Napi::Array::New(env, items.size());
  for (uint32_t i = 0; i < items.size(); ++i) array.Set(i, TypeConverter<Item>::ToNapi(env, items[i]));
  return array;
}

}  // namespace

Napi::Value TypeConverter<cv::Point2f>::ToNapi(Napi::Env env, const cv::Point2f& point) {
  return NumberObject(env, {{"x", point.x}, {"y", point.y}});
}

cv::Point2f TypeConverter<cv::Point2f>::FromNapi(Napi::Value value) {
  const auto [x, y] = ReadFields<double>(ObjectOrThrow(value, Messages::kExpectPointObject), {"x", "y"});
  return {NearestFloat(x), NearestFloat(y)};
}

Napi::Value TypeConverter<cv::Rect>::ToNapi(Napi::Env env, const cv::Rect& rect) {
  return NumberObject(env, {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}});
}

cv::Rect TypeConverter<cv::Rect>::FromNapi(Napi::Value value) {
  const auto [x, y, width, height] =
      ReadFields<int>(ObjectOrThrow(value, Messages::kExpectRectObject), {"x", "y", "width", "height"});
  return {x, y, width, height};
}

Napi::Value TypeConverter<cv::Size>::ToNapi(Napi::Env env, const cv::Size& size) {
  return NumberObject(env, {{"width", size.width}, {"height", size.height}});
}

cv::Size TypeConverter<cv::Size>::FromNapi(Napi::Value value) {
  const auto [width, height] = ReadFields<int>(ObjectOrThrow(value, Messages::kExpectSizeObject), {"width", "height"});
  return {width, height};
}

Napi::Value TypeConverter<cv::Scalar>::ToNapi(Napi::Env env, const cv::Scalar& scalar) {
  Napi::Array array = Napi::Array::New(env, 4);
  for (uint32_t i = 0; i < 4; ++i) array.Set(i, scalar[i]);
  return array;
}

cv::Scalar TypeConverter<cv::Scalar>::FromNapi(Napi::Value value) {
  if (IsKind(value, Kind::Number)) return {TypeConverter<double>::FromNapi(value), 0, 0, 0};
  if (!value.IsArray()) throw std::invalid_argument(Messages::kExpectScalar);
  Napi::Array array = value.As<Napi::Array>();
  const uint32_t length = LengthOf(array);
  if (length == 0) throw std::invalid_argument(Messages::kExpectScalar);
  cv::Scalar scalar(0, 0, 0, 0);
  for (uint32_t i = 0; i < 4 && i < length; ++i) scalar[i] = TypeConverter<double>::FromNapi(ReadElement(array, i));
  return scalar;
}

Napi::Value TypeConverter<std::vector<cv::Point2f>>::ToNapi(Napi::Env env, const std::vector<cv::Point2f>& points) {
  return ListToNapi(env, points);
}

std::vector<cv::Point2f> TypeConverter<std::vector<cv::Point2f>>::FromNapi(Napi::Value value) {
  return ListFromNapi<cv::Point2f>(value, Messages::kExpectPointArray);
}

Napi::Value TypeConverter<std::vector<cv::Rect>>::ToNapi(Napi::Env env, const std::vector<cv::Rect>& rects) {
  return ListToNapi(env, rects);
}

std::vector<cv::Rect> TypeConverter<std::vector<cv::Rect>>::FromNapi(Napi::Value value) {
  return ListFromNapi<cv::Rect>(value, Messages::kExpectRectArray);
}

}  // namespace Velmora::Common
