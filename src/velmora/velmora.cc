/*
 * Builds what the addon exports. Init first decides which of two shapes the caller wants: the
 * separate Promise object, or the passed exports filled with the version, the module names and
 * then each module's functions through its own RegisterFunctions. The two paths share no state.
 */
#include "velmora/velmora.h"

#include <opencv2/core/version.hpp>

#include "velmora/calib3d/calib3d.h"
#include "velmora/core/core.h"
#include "velmora/features2d/features2d.h"
#include "velmora/flann/flann.h"
#include "velmora/gapi/gapi.h"
#include "velmora/imgcodecs/imgcodecs.h"
#include "velmora/imgproc/imgproc.h"
#include "velmora/objdetect/objdetect.h"
#include "velmora/photo/photo.h"
#include "velmora/promises/promises.h"
#include "velmora/videoio/videoio.h"

namespace Velmora {

namespace {

// The OpenCV version the addon was compiled against.
Napi::Object MakeVersion(Napi::Env env) {
  Napi::Object version = Napi::Object::New(env);
  version.Set("major", Napi::Number::New(env, CV_VERSION_MAJOR));
  version.Set("minor", Napi::Number::New(env, CV_VERSION_MINOR));
  version.Set("revision", Napi::Number::New(env, CV_VERSION_REVISION));
  return version;
}

// The library modules the API is laid out after; a fixed list, whatever this build holds.
Napi::Object MakeModules(Napi::Env env) {
  // These names are only keys set to true; listing one registers nothing, and "ts" and "world"
  // have no RegisterFunctions call in Init. A new module needs both its name here and its call
  // there.
  static constexpr const char* kNames[] = {"core",  "imgproc", "imgcodecs", "objdetect", "features2d", "flann",
                                           "photo", "calib3d", "gapi",      "videoio",   "ts",         "world"};
  Napi::Object modules = Napi::Object::New(env);
  for (const char* name : kNames) modules.Set(name, Napi::Boolean::New(env, true));
  return modules;
}

}  // namespace

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  // Must come before the first Set: this path returns a fresh object and leaves `exports` as it
  // was passed.
  if (Promises::IsRequested(exports)) return Promises::Make(env);
  exports.Set("version", MakeVersion(env));
  exports.Set("modules", MakeModules(env));
  Core::RegisterFunctions(env, exports);
  ImgProc::RegisterFunctions(env, exports);
  ImgCodecs::RegisterFunctions(env, exports);
  Objdetect::RegisterFunctions(env, exports);
  Features2d::RegisterFunctions(env, exports);
  Photo::RegisterFunctions(env, exports);
  Calib3d::RegisterFunctions(env, exports);
  Flann::RegisterFunctions(env, exports);
  Videoio::RegisterFunctions(env, exports);
  Gapi::RegisterFunctions(env, exports);
  return exports;
}

}  // namespace Velmora
