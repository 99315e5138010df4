/*
 * Lists the feature detection and matching functions once, as a macro over two row macros in the
 * same form as the core table, and declares a handler for each row. features2d.cc expands the list
 * again to define those handlers as placeholders. It also passes the bare name
 * VELMORA_FEATURES2D_TABLE to the macro that produces the registration: a function-like macro
 * named without parentheses is not expanded on the spot, so the receiving macro can apply it to
 * row macros of its choice. A change to a row here thus reaches declaration, definition and
 * registration together, without an edit in the source file.
 */
#ifndef VELMORA_FEATURES2D_FEATURES2D_H_
#define VELMORA_FEATURES2D_FEATURES2D_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The feature detection and matching functions, in the order they are published, as ROW(JavaScript name, handler). None
// is implemented yet.
#define VELMORA_FEATURES2D_TABLE(WORKING, PLACEHOLDER)                                           \
  PLACEHOLDER(akazeCreate, AKAZE_Create)                                                         \
  PLACEHOLDER(akazeSetDescriptorChannels, AKAZE_SetDescriptorChannels)                           \
  PLACEHOLDER(akazeSetDescriptorSize, AKAZE_SetDescriptorSize)                                   \
  PLACEHOLDER(akazeSetDescriptorType, AKAZE_SetDescriptorType)                                   \
  PLACEHOLDER(akazeSetDiffusivity, AKAZE_SetDiffusivity)                                         \
  PLACEHOLDER(akazeSetNOctaveLayers, AKAZE_SetNOctaveLayers)                                     \
  PLACEHOLDER(akazeSetNOctaves, AKAZE_SetNOctaves)                                               \
  PLACEHOLDER(akazeSetThreshold, AKAZE_SetThreshold)                                             \
  PLACEHOLDER(bfMatcherCreate, BFMatcher_Create)                                                 \
  PLACEHOLDER(bfMatcherIsCrossCheck, BFMatcher_IsCrossCheck)                                     \
  PLACEHOLDER(bfMatcherKnnMatch, BFMatcher_KnnMatch)                                             \
  PLACEHOLDER(bfMatcherMatch, BFMatcher_Match)                                                   \
  PLACEHOLDER(bfMatcherRadiusMatch, BFMatcher_RadiusMatch)                                       \
  PLACEHOLDER(briskCreate, BRISK_Create)                                                         \
  PLACEHOLDER(briskCreateWithPattern, BRISK_CreateWithPattern)                                   \
  PLACEHOLDER(computeCorrespondEpilines, ComputeCorrespondEpilines)                              \
  PLACEHOLDER(computeRecallPrecisionCurve, ComputeRecallPrecisionCurve)                          \
  PLACEHOLDER(drawKeypoints, DrawKeypoints)                                                      \
  PLACEHOLDER(drawMatches, DrawMatches)                                                          \
  PLACEHOLDER(drawMatchesKnn, DrawMatchesKnn)                                                    \
  PLACEHOLDER(evaluateFeatureDetector, EvaluateFeatureDetector)                                  \
  PLACEHOLDER(getRecall, GetRecall)                                                              \
  PLACEHOLDER(keyPointConvert, KeyPoint_Convert)                                                 \
  PLACEHOLDER(keyPointOverlap, KeyPoint_Overlap)                                                 \
  PLACEHOLDER(fastFeatureDetectorCreate, FastFeatureDetector_Create)                             \
  PLACEHOLDER(fastFeatureDetectorSetNonmaxSuppression, FastFeatureDetector_SetNonmaxSuppression) \
  PLACEHOLDER(fastFeatureDetectorSetThreshold, FastFeatureDetector_SetThreshold)                 \
  PLACEHOLDER(fastFeatureDetectorSetType, FastFeatureDetector_SetType)                           \
  PLACEHOLDER(feature2DCompute, Feature2D_Compute)                                               \
  PLACEHOLDER(feature2DDetect, Feature2D_Detect)                                                 \
  PLACEHOLDER(feature2DDetectAndCompute, Feature2D_DetectAndCompute)                             \
  PLACEHOLDER(feature2DGetDefaultName, Feature2D_GetDefaultName)                                 \
  PLACEHOLDER(findFundamentalMat, FindFundamentalMat)                                            \
  PLACEHOLDER(findHomography, FindHomography)                                                    \
  PLACEHOLDER(flannBasedMatcherCreate, FlannBasedMatcher_Create)                                 \
  PLACEHOLDER(flannBasedMatcherKnnMatch, FlannBasedMatcher_KnnMatch)                             \
  PLACEHOLDER(flannBasedMatcherMatch, FlannBasedMatcher_Match)                                   \
  PLACEHOLDER(flannBasedMatcherRadiusMatch, FlannBasedMatcher_RadiusMatch)                       \
  PLACEHOLDER(mserCreate, MSER_Create)                                                           \
  PLACEHOLDER(mserDetectRegions, MSER_DetectRegions)                                             \
  PLACEHOLDER(mserSetDelta, MSER_SetDelta)                                                       \
  PLACEHOLDER(mserSetMaxArea, MSER_SetMaxArea)                                                   \
  PLACEHOLDER(mserSetMaxVariation, MSER_SetMaxVariation)                                         \
  PLACEHOLDER(mserSetMinArea, MSER_SetMinArea)                                                   \
  PLACEHOLDER(mserSetMinDiversity, MSER_SetMinDiversity)                                         \
  PLACEHOLDER(orbCreate, ORB_Create)                                                             \
  PLACEHOLDER(orbSetEdgeThreshold, ORB_SetEdgeThreshold)                                         \
  PLACEHOLDER(orbSetFastThreshold, ORB_SetFastThreshold)                                         \
  PLACEHOLDER(orbSetFirstLevel, ORB_SetFirstLevel)                                               \
  PLACEHOLDER(orbSetMaxFeatures, ORB_SetMaxFeatures)                                             \
  PLACEHOLDER(orbSetNLevels, ORB_SetNLevels)                                                     \
  PLACEHOLDER(orbSetPatchSize, ORB_SetPatchSize)                                                 \
  PLACEHOLDER(orbSetScaleFactor, ORB_SetScaleFactor)                                             \
  PLACEHOLDER(orbSetScoreType, ORB_SetScoreType)                                                 \
  PLACEHOLDER(orbSetWTA_K, ORB_SetWTA_K)                                                         \
  PLACEHOLDER(siftCreate, SIFT_Create)                                                           \
  PLACEHOLDER(siftSetContrastThreshold, SIFT_SetContrastThreshold)                               \
  PLACEHOLDER(siftSetEdgeThreshold, SIFT_SetEdgeThreshold)                                       \
  PLACEHOLDER(siftSetNFeatures, SIFT_SetNFeatures)                                               \
  PLACEHOLDER(siftSetNOctaveLayers, SIFT_SetNOctaveLayers)                                       \
  PLACEHOLDER(siftSetSigma, SIFT_SetSigma)                                                       \
  PLACEHOLDER(simpleBlobDetectorCreate, SimpleBlobDetector_Create)                               \
  PLACEHOLDER(simpleBlobDetectorSetParams, SimpleBlobDetector_SetParams)

namespace Velmora::Features2d {

// The number of rows in the table above, all of them PLACEHOLDER, counted by hand and therefore to
// be changed together with it. Adding one function makes it 64; dropping the ten rows whose names
// begin with orb would make it 53. Moving rows about leaves the number alone but changes the order
// in which the functions are published, and so does not go unnoticed by whoever depends on that
// order. The constant belongs to this namespace, so it is independent of the core one, which
// counts 90 rows. Being inline, it can sit in a header that several source files include.
inline constexpr size_t kFunctionCount = 63;

// Declares one handler for each row. No row uses WORKING so far, so only the second argument has
// an effect; with the same macro in both places a later WORKING row would be declared without
// touching this line. features2d.cc differs there: it passes VELMORA_SKIP_ROW for WORKING where
// core.cc passes a defining macro, so the first working row calls for a look at that expansion
// too. All handlers share this namespace, so the prefix in names such as AKAZE_Create and
// ORB_Create is what keeps them distinct; a new handler needs a name that no other row has.
VELMORA_FEATURES2D_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Features2d

#endif  // VELMORA_FEATURES2D_FEATURES2D_H_
