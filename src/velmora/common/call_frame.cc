#include "velmora/common/call_frame.h"

namespace Velmora::Common {

void RaiseInFlight(Napi::Env env) {
  // Throwing over a pending exception aborts the process, and the pending one is the
  // first failure of the call anyway.
  if (env.IsExceptionPending()) return;
  ThrowFailure(env, CurrentFailure());
}

}  // namespace Velmora::Common
