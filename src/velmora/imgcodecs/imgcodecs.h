#ifndef VELMORA_IMGCODECS_IMGCODECS_H_
#define VELMORA_IMGCODECS_IMGCODECS_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The image file functions, in the order they are published: WORKING(JavaScript name, handler,
// operation) and PLACEHOLDER(JavaScript name, handler).
#define VELMORA_IMGCODECS_TABLE(WORKING, PLACEHOLDER) \
  WORKING(imread, Imread, ImreadCall)                 \
  WORKING(imwrite, Imwrite, ImwriteCall)              \
  PLACEHOLDER(imdecode, Imdecode)                     \
  PLACEHOLDER(imencode, Imencode)                     \
  PLACEHOLDER(haveImageReader, HaveImageReader)       \
  PLACEHOLDER(haveImageWriter, HaveImageWriter)       \
  PLACEHOLDER(imcountPages, ImcountPages)             \
  PLACEHOLDER(imreadMulti, ImreadMulti)               \
  PLACEHOLDER(imwriteMulti, ImwriteMulti)

namespace Velmora::ImgCodecs {

inline constexpr size_t kFunctionCount = 9;

VELMORA_IMGCODECS_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_IMGCODECS_H_
