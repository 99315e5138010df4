/*
 * Holds one table of function names and handlers, and expands it with different row macros so that
 * the declarations here, the definitions and the registration come from the same list. Each
 * expansion supplies two macros, one for WORKING rows and one for PLACEHOLDER rows, so moving a
 * row from one kind to the other changes how every expansion treats it.
 */
#ifndef VELMORA_FLANN_FLANN_H_
#define VELMORA_FLANN_FLANN_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The nearest-neighbour search functions, in the order they are published, as ROW(JavaScript name, handler). None is
// implemented yet.
#define VELMORA_FLANN_TABLE(WORKING, PLACEHOLDER)                       \
  PLACEHOLDER(index_create, Index_Create)                               \
  PLACEHOLDER(index_build, Index_Build)                                 \
  PLACEHOLDER(index_knnsearch, Index_KnnSearch)                         \
  PLACEHOLDER(index_radiussearch, Index_RadiusSearch)                   \
  PLACEHOLDER(index_save, Index_Save)                                   \
  PLACEHOLDER(index_load, Index_Load)                                   \
  PLACEHOLDER(index_release, Index_Release)                             \
  PLACEHOLDER(index_getdistance, Index_GetDistance)                     \
  PLACEHOLDER(index_getalgorithm, Index_GetAlgorithm)                   \
  PLACEHOLDER(searchparams_create, SearchParams_Create)                 \
  PLACEHOLDER(searchparams_setchecks, SearchParams_SetChecks)           \
  PLACEHOLDER(searchparams_seteps, SearchParams_SetEps)                 \
  PLACEHOLDER(searchparams_setsorted, SearchParams_SetSorted)           \
  PLACEHOLDER(linearindexparams_create, LinearIndexParams_Create)       \
  PLACEHOLDER(kdtreeindexparams_create, KDTreeIndexParams_Create)       \
  PLACEHOLDER(kmeansindexparams_create, KMeansIndexParams_Create)       \
  PLACEHOLDER(compositeindexparams_create, CompositeIndexParams_Create) \
  PLACEHOLDER(autotunedindexparams_create, AutotunedIndexParams_Create) \
  PLACEHOLDER(savedindexparams_create, SavedIndexParams_Create)

namespace Velmora::Flann {

// Equals the number of rows in the table: 9 index, 4 searchparams and 6 indexparams rows make 19.
// It is written by hand, so adding or removing a row means changing it too.
inline constexpr size_t kFunctionCount = 19;

// Both arguments are the same macro because a handler needs its declaration whichever kind of row
// it has.
VELMORA_FLANN_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Flann

#endif  // VELMORA_FLANN_FLANN_H_
