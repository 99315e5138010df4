// The options object of velmora/promises' decodes.
#include <cmath>

#include "velmora/common/messages.h"
#include "velmora/common/type_converters.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"

namespace Velmora::ImgCodecs {

namespace {

// Integers a double holds exactly: a larger count could not have been meant as written.
constexpr double kLargestExactInteger = 9007199254740991.0;

Napi::Value Option(Napi::Object options, const char* key) {
  Napi::Value value = Common::ReadProperty(options, key);
  // Reading a property can run a getter that throws, so a pending exception is dealt with before
  // the value is used.
  Common::StopIfPending(options.Env());
  return value;
}

uint64_t ReadPixelLimit(Napi::Value value) {
  // true selects the default limit and false gives 0, the same value as the number 0.
  if (value.IsBoolean()) return value.As<Napi::Boolean>().Value() ? kDefaultInputPixels : 0;
  if (!value.IsNumber()) throw Common::ArgumentError(Messages::kExpectLimitInputPixels);
  const double count = value.As<Napi::Number>().DoubleValue();
  // Written as !(count >= 0) so that NaN is refused along with negatives; infinity fails the upper
  // bound, and 1.5 fails the floor test. What remains converts to uint64_t exactly.
  if (!(count >= 0) || count > kLargestExactInteger || std::floor(count) != count) {
    throw Common::ArgumentError(Messages::kExpectLimitInputPixels);
  }
  return static_cast<uint64_t>(count);
}

}  // namespace

DecodeOptions ReadDecodeOptions(const Napi::CallbackInfo& info, size_t index) {
  DecodeOptions options;
  // A missing, undefined or null argument leaves the defaults in place. Inside the object only
  // undefined does so: a null property goes on to the type checks and is refused.
  if (index >= info.Length() || info[index].IsUndefined() || info[index].IsNull()) return options;
  if (!Common::IsKind(info[index], Common::Kind::Object)) throw Common::ArgumentError(Messages::kExpectOptions);
  const Napi::Object object = info[index].As<Napi::Object>();
  const Napi::Value limit = Option(object, "limitInputPixels");
  if (!limit.IsUndefined()) options.limitInputPixels = ReadPixelLimit(limit);
  const Napi::Value shrink = Option(object, "shrinkOnLoad");
  if (!shrink.IsUndefined()) {
    if (!shrink.IsBoolean()) throw Common::ArgumentError(Messages::kExpectShrinkOnLoad);
    options.shrinkOnLoad = shrink.As<Napi::Boolean>().Value();
  }
  return options;
}

}  // namespace Velmora::ImgCodecs
