#ifndef VELMORA_COMMON_ASYNC_OPERATION_H_
#define VELMORA_COMMON_ASYNC_OPERATION_H_

#include <napi.h>

#include <memory>
#include <optional>
#include <utility>

#include "velmora/common/failure.h"
#include "velmora/common/library_work.h"
#include "velmora/common/messages.h"
#include "velmora/common/operation.h"

namespace Velmora::Common {

// The value a Promise is rejected with for the exception in flight: the exception a failed
// Node-API call left pending (taken off the environment), or the error the failure maps
// to. Call it only inside a catch block.
napi_value RejectionInFlight(napi_env env);

// Settles `deferred`; a Promise that can no longer be settled (its environment is going
// away) is left as it is.
void Settle(napi_env env, napi_deferred deferred, napi_value value, bool resolved);

// An operation as a Promise (see operation.h): Read and Return on the JavaScript thread,
// Run on libuv's thread pool, so that the event loop goes on meanwhile. Read copies the
// pixel bytes (Capture::kCopy), so nothing the caller does afterwards reaches the library;
// Run touches no JavaScript value and makes no Node-API call. Read failures reject the
// Promise instead of throwing.
template <typename Operation>
class AsyncCall {
  static_assert(Contract::Check<Operation>());

 public:
  static Napi::Value Start(const Napi::CallbackInfo& info) {
    napi_env env = info.Env();
    napi_value promise = nullptr;
    napi_deferred deferred = nullptr;
    if (napi_create_promise(env, &deferred, &promise) != napi_ok) return Napi::Value();
    std::unique_ptr<AsyncCall> call(new AsyncCall(deferred));
    try {
      call->arguments_.emplace(Operation::Read(info, Capture::kCopy));
    } catch (...) {
      Settle(env, deferred, RejectionInFlight(env), false);
      return Napi::Value(env, promise);
    }
    napi_value name = nullptr;
    napi_create_string_utf8(env, "velmora", NAPI_AUTO_LENGTH, &name);
    if (napi_create_async_work(env, nullptr, name, Execute, Complete, call.get(), &call->work_) != napi_ok ||
        napi_queue_async_work(env, call->work_) != napi_ok) {
      // A Node-API failure: the Promise is rejected with the host's error for it, and the
      // work that was made but never queued goes with the call.
      Settle(env, deferred, Napi::Error::New(env).Value(), false);
      if (call->work_ != nullptr) napi_delete_async_work(env, call->work_);
      return Napi::Value(env, promise);
    }
    call.release();  // Complete owns it from now on
    return Napi::Value(env, promise);
  }

 private:
  explicit AsyncCall(napi_deferred deferred) : deferred_(deferred) {}

  // On a thread of libuv's pool.
  static void Execute(napi_env, void* data) {
    auto* call = static_cast<AsyncCall*>(data);
    PoolJob job;
    try {
      call->result_.emplace(RunLibrary<Operation>(*call->arguments_));
    } catch (...) {
      call->failure_.emplace(CurrentFailure());
    }
  }

  // Back on the JavaScript thread. With another status than napi_ok (napi_cancelled: the
  // environment is going away) the work may not have run: the Promise is rejected, which
  // also frees its deferred, if the environment can still settle it.
  static void Complete(napi_env env, napi_status status, void* data) {
    std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
    napi_delete_async_work(env, call->work_);
    Napi::HandleScope scope(env);
    if (status != napi_ok)
      return Settle(env, call->deferred_, MakeError(env, ErrorKind::kError, Messages::kCancelled), false);
    if (call->failure_) return Settle(env, call->deferred_, MakeError(env, *call->failure_), false);
    try {
      Napi::Value value = Operation::Return(env, *call->arguments_, *call->result_);
      StopIfPending(env);
      Settle(env, call->deferred_, value, true);
    } catch (...) {
      Settle(env, call->deferred_, RejectionInFlight(env), false);
    }
  }

  napi_deferred deferred_;
  napi_async_work work_ = nullptr;
  std::optional<typename Operation::Arguments> arguments_;
  std::optional<decltype(Operation::Run(std::declval<typename Operation::Arguments&>()))> result_;
  std::optional<Failure> failure_;
};

template <typename Operation>
Napi::Value RunLater(const Napi::CallbackInfo& info) {
  return AsyncCall<Operation>::Start(info);
}

// An operation so cheap that a thread hop would cost more than it (a header read), as a
// Promise: Read, Run and Return at once on the JavaScript thread, on the caller's bytes as
// they are now, and the Promise settled with what they give; every failure rejects it.
template <typename Operation>
Napi::Value SettleNow(const Napi::CallbackInfo& info) {
  static_assert(Contract::Check<Operation>());
  napi_env env = info.Env();
  napi_value promise = nullptr;
  napi_deferred deferred = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) return Napi::Value();
  try {
    typename Operation::Arguments arguments = Operation::Read(info, Capture::kBorrow);
    auto result = RunLibrary<Operation>(arguments);
    Napi::Value value = Operation::Return(env, arguments, result);
    StopIfPending(env);
    Settle(env, deferred, value, true);
  } catch (...) {
    Settle(env, deferred, RejectionInFlight(env), false);
  }
  return Napi::Value(env, promise);
}

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_ASYNC_OPERATION_H_
