#ifndef VELMORA_IMGCODECS_OPERATIONS_H_
#define VELMORA_IMGCODECS_OPERATIONS_H_

#include <napi.h>

#include <opencv2/core.hpp>

#include <string>

#include "velmora/common/library_lock.h"
#include "velmora/common/mat_source.h"

// The working image file functions as operations (read, run, return; see
// common/operation.h), shared by the exports and the Promise entry.
namespace Velmora::ImgCodecs {

// imread(path[, flags = IMREAD_COLOR])
struct ImreadCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  struct Arguments {
    std::string path;
    int flags = 0;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static cv::Mat Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, cv::Mat& image);
};

// imwrite(path, image): false when the library could not write the file.
struct ImwriteCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kShared;
  struct Arguments {
    std::string path;
    Common::MatSource image;
  };
  static Arguments Read(const Napi::CallbackInfo& info, Common::Capture capture);
  static bool Run(Arguments& arguments);
  static Napi::Value Return(Napi::Env env, Arguments& arguments, bool& written);
};

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_OPERATIONS_H_
