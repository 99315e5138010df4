/*
 * Loads Velmora into Node.js, handing the module's exports to Velmora::Init.
 */
#include <napi.h>

#include "velmora/velmora.h"

Napi::Object InitAll(Napi::Env env, Napi::Object exports) { return Velmora::Init(env, exports); }

NODE_API_MODULE(velmora, InitAll)
