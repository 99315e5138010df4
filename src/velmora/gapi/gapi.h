/*
 * Lists the graph functions once, as a table whose rows are expanded through macros passed in by
 * the user of the table. The header expands it to declare the handlers, and the source file
 * expands it again to define and register them, so a name or handler is edited in one place.
 */
#ifndef VELMORA_GAPI_GAPI_H_
#define VELMORA_GAPI_GAPI_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The graph API functions, in the order they are published, as ROW(JavaScript name, handler). None is implemented yet.
#define VELMORA_GAPI_TABLE(WORKING, PLACEHOLDER)                      \
  PLACEHOLDER(gcomputation_create, GComputation_Create)               \
  PLACEHOLDER(gcomputation_apply, GComputation_Apply)                 \
  PLACEHOLDER(gcomputation_applywithargs, GComputation_ApplyWithArgs) \
  PLACEHOLDER(gcomputation_compile, GComputation_Compile)             \
  PLACEHOLDER(gapiadd, GApiAdd)                                       \
  PLACEHOLDER(gapisubtract, GApiSubtract)                             \
  PLACEHOLDER(gapimultiply, GApiMultiply)                             \
  PLACEHOLDER(gapidivide, GApiDivide)                                 \
  PLACEHOLDER(gapiresize, GApiResize)                                 \
  PLACEHOLDER(gapifilter2d, GApiFilter2D)                             \
  PLACEHOLDER(gapiblur, GApiBlur)                                     \
  PLACEHOLDER(gapicvtcolor, GApiCvtColor)                             \
  PLACEHOLDER(gapicpu, GApiCPU)                                       \
  PLACEHOLDER(gapiocl, GApiOCL)                                       \
  PLACEHOLDER(gapiie, GApiIE)                                         \
  PLACEHOLDER(gstreamingcompile, GStreamingCompile)                   \
  PLACEHOLDER(gstreamingapply, GStreamingApply)

namespace Velmora::Gapi {

// Must be kept equal to the number of rows by hand: 4 gcomputation, 11 gapi and 2 gstreaming rows
// make 17.
inline constexpr size_t kFunctionCount = 17;

// The declaring macro is passed twice, so a row keeps its declaration when it changes kind.
VELMORA_GAPI_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Gapi

#endif  // VELMORA_GAPI_GAPI_H_
