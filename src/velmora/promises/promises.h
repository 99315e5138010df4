#ifndef VELMORA_PROMISES_PROMISES_H_
#define VELMORA_PROMISES_PROMISES_H_

#include <napi.h>

// The image functions as Promises, run on libuv's thread pool: `velmora/promises`. Its
// loader loads the addon once more with an exports object that carries kEntryKey, and gets
// this object instead of the exports layout.
namespace Velmora::Promises {

inline constexpr const char* kEntryKey = "velmora:promises";

// True when `exports` is the Promise entry's: it has kEntryKey as an own property.
bool IsRequested(Napi::Object exports);

// A new object with the Promise functions, in the order they are published.
Napi::Object Make(Napi::Env env);

}  // namespace Velmora::Promises

#endif  // VELMORA_PROMISES_PROMISES_H_
