#include "velmora/common/call_frame.h"

#include <opencv2/core.hpp>

#include <string>

#include "velmora/common/arguments.h"

namespace Velmora::Common {

void RaiseInFlight(Napi::Env env) {
  // Throwing over a pending exception aborts the process, and the pending one is the
  // first failure of the call anyway.
  if (env.IsExceptionPending()) return;
  try {
    throw;
  } catch (const ArgumentError& error) {
    Napi::TypeError::New(env, error.what()).ThrowAsJavaScriptException();
  } catch (const OperationError& error) {
    Napi::Error::New(env, error.message()).ThrowAsJavaScriptException();
  } catch (const cv::Exception& error) {
    Napi::Error::New(env, std::string("OpenCV 错误: ") + error.what()).ThrowAsJavaScriptException();
  } catch (const std::exception& error) {
    Napi::Error::New(env, std::string("错误: ") + error.what()).ThrowAsJavaScriptException();
  } catch (...) {
    Napi::Error::New(env, "发生未知错误").ThrowAsJavaScriptException();
  }
}

}  // namespace Velmora::Common

