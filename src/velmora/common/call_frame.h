#ifndef VELMORA_COMMON_CALL_FRAME_H_
#define VELMORA_COMMON_CALL_FRAME_H_

#include <napi.h>

#include "velmora/common/failure.h"

namespace Velmora::Common {

// Raises the exception in flight as the call's single JavaScript exception; call it only
// inside a catch block. An exception already pending from a failed Node-API call wins and
// is left as it is.
void RaiseInFlight(Napi::Env env);

// Runs a handler's body so that whatever it throws reaches JavaScript as one exception.
template <typename Body>
Napi::Value RunGuarded(Napi::Env env, Body&& body) {
  try {
    return body();
  } catch (...) {
    RaiseInFlight(env);
    return env.Undefined();
  }
}

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_CALL_FRAME_H_
