/*
 * Holds the table of computational photography functions, which is expanded here into declarations
 * and in photo.cc into definitions and registration. Its rows all go through the PLACEHOLDER
 * parameter, so the macro passed as WORKING is not applied to anything at present. The first name
 * in a row is the one JavaScript sees and is written in lower case throughout, unlike the camel
 * case of the other two tables; changing its spelling would change the published name.
 */
#ifndef VELMORA_PHOTO_PHOTO_H_
#define VELMORA_PHOTO_PHOTO_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The computational photography functions, in the order they are published, as ROW(JavaScript name, handler). None is
// implemented yet.
#define VELMORA_PHOTO_TABLE(WORKING, PLACEHOLDER)                                 \
  PLACEHOLDER(fastnlmeansdenoising, FastNlMeansDenoising)                         \
  PLACEHOLDER(fastnlmeansdenoisingcolored, FastNlMeansDenoisingColored)           \
  PLACEHOLDER(fastnlmeansdenoisingmulti, FastNlMeansDenoisingMulti)               \
  PLACEHOLDER(fastnlmeansdenoisingcoloredmulti, FastNlMeansDenoisingColoredMulti) \
  PLACEHOLDER(edgepreservingfilter, EdgePreservingFilter)                         \
  PLACEHOLDER(detailenhance, DetailEnhance)                                       \
  PLACEHOLDER(stylizationfilter, StylizationFilter)                               \
  PLACEHOLDER(pencilsketch, PencilSketch)                                         \
  PLACEHOLDER(inpaint, Inpaint)                                                   \
  PLACEHOLDER(fastinpaint, FastInpaint)                                           \
  PLACEHOLDER(createcalibratedebevec, CreateCalibrateDebevec)                     \
  PLACEHOLDER(createcalibraterobertson, CreateCalibrateRobertson)                 \
  PLACEHOLDER(createmergedebevec, CreateMergeDebevec)                             \
  PLACEHOLDER(createmergemertens, CreateMergeMertens)                             \
  PLACEHOLDER(createmergerobertson, CreateMergeRobertson)                         \
  PLACEHOLDER(createtonemapdrago, CreateTonemapDrago)                             \
  PLACEHOLDER(createtonemapdurand, CreateTonemapDurand)                           \
  PLACEHOLDER(createtonemapreinhard, CreateTonemapReinhard)                       \
  PLACEHOLDER(createtonemapmantiuk, CreateTonemapMantiuk)                         \
  PLACEHOLDER(seamlessclone, SeamlessClone)                                       \
  PLACEHOLDER(colorchange, ColorChange)                                           \
  PLACEHOLDER(illuminationchange, IlluminationChange)                             \
  PLACEHOLDER(textureflattening, TextureFlattening)                               \
  PLACEHOLDER(createalignmtb, CreateAlignMTB)                                     \
  PLACEHOLDER(createsimplewb, CreateSimpleWB)                                     \
  PLACEHOLDER(creategrayworldwb, CreateGrayworldWB)                               \
  PLACEHOLDER(createlearningbasedwb, CreateLearningBasedWB)                       \
  PLACEHOLDER(createbrief, CreateBRIEF)                                           \
  PLACEHOLDER(clahe_apply, CLAHE_Apply)                                           \
  PLACEHOLDER(denoisetv2, DenoiseTV2)                                             \
  PLACEHOLDER(denoisebayesian, DenoiseBayesian)

namespace Velmora::Photo {

// Has to match the table, which has 31 rows: for instance 4 for non-local means denoising, 5 for
// exposure calibration and merging, 4 for tone mapping and 3 for white balance, with 15 others.
// The compiler does not derive it from the table, so it changes by hand with each row added or
// removed.
inline constexpr size_t kFunctionCount = 31;

// Handlers are declared for both kinds of row, so moving one from PLACEHOLDER to WORKING leaves
// this line valid; only its definition then has to come from somewhere other than the placeholder
// macro in photo.cc.
VELMORA_PHOTO_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Photo

#endif  // VELMORA_PHOTO_PHOTO_H_
