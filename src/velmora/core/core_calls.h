#ifndef VELMORA_CORE_CORE_CALLS_H_
#define VELMORA_CORE_CORE_CALLS_H_

#include <napi.h>

#include <string>

#include "velmora/common/library_work.h"
#include "velmora/common/mat_source.h"
#include "velmora/common/operation.h"

// The working core functions as operations (read, run, return; see common/operation.h).
namespace Velmora::Core {

// A call without arguments whose result is one value: what Ask gives.
template <typename T, T (*Ask)(), Common::LibraryAccess Access = Common::LibraryAccess::kShared>
struct Query {
  static constexpr Common::LibraryAccess kAccess = Access;
  struct Arguments {};
  static Arguments Read(const Napi::CallbackInfo&, Common::Capture) { return {}; }
  static T Run(Arguments&) { return Ask(); }
  static Napi::Value Return(Napi::Env env, Arguments&, T& value) {
    return Common::TypeConverter<T>::ToNapi(env, value);
  }
};

std::string BuildInformation();
int NumThreads();
long long TickCount();
double TickFrequency();
// The version numbers of the headers the addon was compiled against.
int VersionMajor();
int VersionMinor();
int VersionRevision();

using BuildInformationCall = Query<std::string, BuildInformation>;
using NumThreadsCall = Query<int, NumThreads>;
using TickCountCall = Query<long long, TickCount>;
using TickFrequencyCall = Query<double, TickFrequency>;
using VersionMajorCall = Query<int, VersionMajor, Common::LibraryAccess::kNone>;
using VersionMinorCall = Query<int, VersionMinor, Common::LibraryAccess::kNone>;
using VersionRevisionCall = Query<int, VersionRevision, Common::LibraryAccess::kNone>;

// setNumThreads(count)
struct SetNumThreadsCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kExclusive;
  struct Arguments {
    int count;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture);
  static Common::Nothing Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments&, Common::Nothing&) { return env.Undefined(); }
};

// release(mat), published by velmora/promises: the matrix becomes empty (mat_object.h) and
// its memory goes back at once (common/block_pool.h, Detach).
struct ReleaseCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kNone;
  struct Arguments {
    napi_value matrix;
    napi_value data;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture);
  static Common::Nothing Run(Arguments&) { return {}; }
  static Napi::Value Return(Napi::Env env, Arguments& arguments, Common::Nothing&);
};

// move(mat), published by velmora/promises: marks the matrix given up, so that the next call
// that would copy it as a source takes its memory over instead (common/mat_source.h).
struct MoveCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kNone;
  struct Arguments {
    napi_value matrix;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture);
  static Common::Nothing Run(Arguments&) { return {}; }
  static Napi::Value Return(Napi::Env env, Arguments& arguments, Common::Nothing&);
};

}  // namespace Velmora::Core

#endif  // VELMORA_CORE_CORE_CALLS_H_
