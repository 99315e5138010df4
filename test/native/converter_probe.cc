// Test-only addon: round trips through the converters, for the behaviour that no
// exported function reaches. Each probe returns [result, pending], where `pending` is
// the exception a failed Node-API read left behind (taken off the call so that the
// result can be inspected), or undefined.
#include <napi.h>

#include <opencv2/core.hpp>
#include <opencv2/core/version.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <fstream>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/call_frame.h"
#include "velmora/common/type_converters.h"

namespace {

using Velmora::Common::RunGuarded;
using Velmora::Common::TypeConverter;

Napi::Value TakePending(Napi::Env env) {
  return env.IsExceptionPending() ? env.GetAndClearPendingException().Value() : env.Undefined();
}

Napi::Value Pair(Napi::Env env, Napi::Value result, Napi::Value pending) {
  Napi::Array pair = Napi::Array::New(env, 2);
  pair.Set(0u, result.IsEmpty() ? env.Undefined() : result);
  pair.Set(1u, pending);
  return pair;
}

// FromNapi on argument 1, then ToNapi of what it gave.
template <typename T>
Napi::Value RoundTrip(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return RunGuarded(env, [&] {
    T native = TypeConverter<T>::FromNapi(info[0]);
    Napi::Value pending = TakePending(env);
    return Pair(env, TypeConverter<T>::ToNapi(env, native), pending);
  });
}

// The UTF-8 bytes FromNapi gives for argument 1.
Napi::Value StringFromNapi(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return RunGuarded(env, [&] {
    std::string bytes = TypeConverter<std::string>::FromNapi(info[0]);
    Napi::Value pending = TakePending(env);
    return Pair(env, Napi::Buffer<char>::Copy(env, bytes.data(), bytes.size()), pending);
  });
}

// The string ToNapi makes from the bytes of the Buffer in argument 1.
Napi::Value StringToNapi(const Napi::CallbackInfo& info) {
  Napi::Buffer<char> bytes = info[0].As<Napi::Buffer<char>>();
  return TypeConverter<std::string>::ToNapi(info.Env(), std::string(bytes.Data(), bytes.Length()));
}

// ToNapi of the 64-bit integer held by the BigInt in argument 1.
Napi::Value Int64ToNapi(const Napi::CallbackInfo& info) {
  bool lossless = false;
  const long long value = info[0].As<Napi::BigInt>().Int64Value(&lossless);
  return TypeConverter<long long>::ToNapi(info.Env(), value);
}

// Reads argument 1's properties named in the array argument 2 as int32 fields, in order,
// the way the converters read their fields.
Napi::Value ReadInt32Fields(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object object = info[0].As<Napi::Object>();
  Napi::Array keys = info[1].As<Napi::Array>();
  std::vector<std::string> names;
  for (uint32_t i = 0; i < keys.Length(); ++i) names.push_back(keys.Get(i).As<Napi::String>().Utf8Value());
  std::vector<int> values;
  for (const std::string& name : names) {
    values.push_back(TypeConverter<int>::FromNapi(Velmora::Common::ReadProperty(object, name.c_str())));
  }
  Napi::Value pending = TakePending(env);
  Napi::Array result = Napi::Array::New(env, values.size());
  for (uint32_t i = 0; i < values.size(); ++i) result.Set(i, Napi::Number::New(env, values[i]));
  return Pair(env, result, pending);
}

// Library matrices no handler returns: "noDims" (never shaped), "threeDims" (2 x 3 x 4,
// 8-bit, holding 0 to 23), "view" (the 2 x 2 middle of a 4 x 4 8-bit matrix holding 0
// to 15, rows apart in memory) and "zeroRows" (0 x 5, three channels).
Napi::Value MatToNapi(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return RunGuarded(env, [&] {
    const std::string kind = info[0].As<Napi::String>().Utf8Value();
    cv::Mat mat;
    if (kind == "threeDims") {
      const int sizes[] = {2, 3, 4};
      mat.create(3, sizes, CV_8U);
      std::iota(mat.data, mat.data + 24, 0);
    } else if (kind == "view") {
      cv::Mat whole(4, 4, CV_8U);
      std::iota(whole.data, whole.data + 16, 0);
      mat = whole(cv::Rect(1, 1, 2, 2));
    } else if (kind == "zeroRows") {
      mat.create(0, 5, CV_8UC3);
    }
    return TypeConverter<cv::Mat>::ToNapi(env, mat);
  });
}

// Throws a library error whose message (argument 1 bytes long) the call frame must copy,
// after limiting the process's address space so that there is no room for the copy.
Napi::Value ThrowWithoutRoomForMessage(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const size_t length = info[0].As<Napi::Number>().Int64Value();
  return RunGuarded(env, [&]() -> Napi::Value {
    const cv::Exception error(cv::Error::StsError, std::string(length, 'x'), "probe", __FILE__, __LINE__);
#if !defined(_WIN32)
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limit{static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16 << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
#endif
    throw error;
  });
}

// A Uint8Array of argument 1 bytes between inaccessible pages, so that touching memory
// outside it stops the process at once. It ends argument 2 bytes (0 when not a number)
// before the page after it; given argument 3, it begins that many bytes after the page
// before it instead.
Napi::Value GuardedBytes(const Napi::CallbackInfo& info) {
  const size_t size = info[0].As<Napi::Number>().Int64Value();
  const size_t slack = info[1].IsNumber() ? info[1].As<Napi::Number>().Int64Value() : 0;
  const bool atStart = info[2].IsNumber();
  const size_t offset = atStart ? info[2].As<Napi::Number>().Int64Value() : 0;
#if defined(_WIN32)
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
#else
  const size_t page = sysconf(_SC_PAGESIZE);
#endif
  const size_t inside = (offset + size + slack + page - 1) / page * page;
  const size_t mapped = inside + 2 * page;
#if defined(_WIN32)
  auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
  DWORD was = 0;
  if (base == nullptr || !VirtualProtect(base + page, inside, PAGE_READWRITE, &was)) return info.Env().Undefined();
#else
  auto* base = static_cast<uint8_t*>(mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) return info.Env().Undefined();
  mprotect(base + page, inside, PROT_READ | PROT_WRITE);
#endif
  uint8_t* data = atStart ? base + page + offset : base + page + inside - slack - size;
  auto* mapping = new std::pair<void*, size_t>(base, mapped);
  Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(
      info.Env(), data, size,
      [](Napi::Env, void*, std::pair<void*, size_t>* region) {
#if defined(_WIN32)
        VirtualFree(region->first, 0, MEM_RELEASE);
#else
        munmap(region->first, region->second);
#endif
        delete region;
      },
      mapping);
  return Napi::Uint8Array::New(info.Env(), size, buffer, 0);
}

// The library's own imwrite of argument 2 to the path argument 1, with the encoder
// parameters of the array argument 3 when given: the file writer the addon's imwrite
// must match byte for byte.
Napi::Value LibraryImwrite(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return RunGuarded(env, [&]() -> Napi::Value {
    const std::string path = info[0].As<Napi::String>().Utf8Value();
    cv::Mat image = TypeConverter<cv::Mat>::FromNapi(info[1]);
    std::vector<int> params;
    if (info[2].IsArray()) {
      Napi::Array list = info[2].As<Napi::Array>();
      for (uint32_t i = 0; i < list.Length(); ++i) params.push_back(list.Get(i).As<Napi::Number>().Int32Value());
    }
    return Napi::Boolean::New(env, cv::imwrite(path, image, params));
  });
}

// Loads the shared object at path argument 1 into the process for good, as another addon
// would be; true when it loaded. Only the build against a shared OpenCV is tested so.
Napi::Value LoadForGood(const Napi::CallbackInfo& info) {
#if defined(_WIN32)
  return Napi::Boolean::New(info.Env(), false);
#else
  const std::string path = info[0].As<Napi::String>().Utf8Value();
  return Napi::Boolean::New(info.Env(), dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr);
#endif
}

// The library's values for the names velmora/constants carries, as the compiler sees them.
Napi::Value Constants(const Napi::CallbackInfo& info) {
  Napi::Object values = Napi::Object::New(info.Env());
#define VELMORA_MACRO(name) values.Set(#name, static_cast<double>(name));
#define VELMORA_ENUMERATOR(name) values.Set(#name, static_cast<double>(cv::name));
#include "constant_names.inc"
#undef VELMORA_MACRO
#undef VELMORA_ENUMERATOR
  return values;
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("intFromNapi", Napi::Function::New(env, RoundTrip<int>));
  exports.Set("doubleFromNapi", Napi::Function::New(env, RoundTrip<double>));
  exports.Set("int64FromNapi", Napi::Function::New(env, RoundTrip<long long>));
  exports.Set("int64ToNapi", Napi::Function::New(env, Int64ToNapi));
  exports.Set("stringFromNapi", Napi::Function::New(env, StringFromNapi));
  exports.Set("stringToNapi", Napi::Function::New(env, StringToNapi));
  exports.Set("readInt32Fields", Napi::Function::New(env, ReadInt32Fields));
  exports.Set("matRoundTrip", Napi::Function::New(env, RoundTrip<cv::Mat>));
  exports.Set("matToNapi", Napi::Function::New(env, MatToNapi));
  exports.Set("pointRoundTrip", Napi::Function::New(env, RoundTrip<cv::Point2f>));
  exports.Set("rectRoundTrip", Napi::Function::New(env, RoundTrip<cv::Rect>));
  exports.Set("sizeRoundTrip", Napi::Function::New(env, RoundTrip<cv::Size>));
  exports.Set("scalarRoundTrip", Napi::Function::New(env, RoundTrip<cv::Scalar>));
  exports.Set("pointsRoundTrip", Napi::Function::New(env, RoundTrip<std::vector<cv::Point2f>>));
  exports.Set("rectsRoundTrip", Napi::Function::New(env, RoundTrip<std::vector<cv::Rect>>));
  exports.Set("throwWithoutRoomForMessage", Napi::Function::New(env, ThrowWithoutRoomForMessage));
  exports.Set("guardedBytes", Napi::Function::New(env, GuardedBytes));
  exports.Set("constants", Napi::Function::New(env, Constants));
  exports.Set("libraryImwrite", Napi::Function::New(env, LibraryImwrite));
  exports.Set("loadLibrary", Napi::Function::New(env, LoadForGood));
  return exports;
}

}  // namespace

NODE_API_MODULE(velmora_probe, Init)
