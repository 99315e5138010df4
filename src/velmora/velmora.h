#ifndef VELMORA_VELMORA_H_
#define VELMORA_VELMORA_H_

#include <napi.h>

namespace Velmora {

// Fills `exports` with `version`, `modules` and every module's functions, and returns it.
Napi::Object Init(Napi::Env env, Napi::Object exports);

}  // namespace Velmora

#endif  // VELMORA_VELMORA_H_
