/*
 * Picks the value a failed call rejects its Promise with, and settles deferreds.
 */
#include "velmora/common/async_operation.h"

namespace Velmora::Common {

napi_value RejectionInFlight(napi_env env) {
  napi_value pending = nullptr;
  bool isPending = false;
  // The exception must be cleared as well as read: while one is pending, the settling call would
  // fail.
  if (napi_is_exception_pending(env, &isPending) == napi_ok && isPending &&
      napi_get_and_clear_last_exception(env, &pending) == napi_ok) {
    return pending;
  }
  return MakeError(env, CurrentFailure());
}

void Settle(napi_env env, napi_deferred deferred, napi_value value, bool resolved) {
  // An empty Napi::Value arrives here as null and settles as undefined.
  if (value == nullptr) napi_get_undefined(env, &value);
  if (resolved) {
    napi_resolve_deferred(env, deferred, value);
  } else {
    napi_reject_deferred(env, deferred, value);
  }
}

}  // namespace Velmora::Common
