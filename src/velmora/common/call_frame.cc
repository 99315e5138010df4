#include "velmora/common/call_frame.h"

#include <opencv2/core.hpp>

#include <string>

#include "velmora/common/arguments.h"

namespace Velmora::Common {

void ThrowPlain(Napi::Env env, ErrorKind kind, std::string_view message) {
  napi_value text = nullptr;
  napi_value error = nullptr;
  if (napi_create_string_utf8(env, message.data(), message.size(), &text) != napi_ok) return;
  const napi_status made = kind == ErrorKind::kTypeError ? napi_create_type_error(env, nullptr, text, &error)
                                                         : napi_create_error(env, nullptr, text, &error);
  if (made == napi_ok) napi_throw(env, error);
}

void RaiseInFlight(Napi::Env env) {
  // Throwing over a pending exception aborts the process, and the pending one is the
  // first failure of the call anyway.
  if (env.IsExceptionPending()) return;
  try {
    throw;
  } catch (const ArgumentError& error) {
    ThrowPlain(env, ErrorKind::kTypeError, error.what());
  } catch (const OperationError& error) {
    ThrowPlain(env, ErrorKind::kError, error.message());
  } catch (const cv::Exception& error) {
    ThrowPlain(env, ErrorKind::kError, std::string("OpenCV 错误: ") + error.what());
  } catch (const std::exception& error) {
    ThrowPlain(env, ErrorKind::kError, std::string("错误: ") + error.what());
  } catch (...) {
    ThrowPlain(env, ErrorKind::kError, "发生未知错误");
  }
}

}  // namespace Velmora::Common

