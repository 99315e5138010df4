/*
 * Holds the table of object detection functions, which is expanded here into declarations and in
 * objdetect.cc into definitions and registration. The table takes a macro for working rows and one
 * for placeholders, like the image processing table, but its rows all use the second, so whatever
 * is passed first has no effect yet. A first WORKING row would change that: objdetect.cc passes a
 * skipping macro there, so the handler would need its definition from elsewhere.
 */
#ifndef VELMORA_OBJDETECT_OBJDETECT_H_
#define VELMORA_OBJDETECT_OBJDETECT_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The object detection functions, in the order they are published, as ROW(JavaScript name, handler). None is
// implemented yet.
#define VELMORA_OBJDETECT_TABLE(WORKING, PLACEHOLDER)                                          \
  PLACEHOLDER(cascadeClassifierCreate, CascadeClassifier_Create)                               \
  PLACEHOLDER(cascadeClassifierLoad, CascadeClassifier_Load)                                   \
  PLACEHOLDER(cascadeClassifierDetectMultiScale, CascadeClassifier_DetectMultiScale)           \
  PLACEHOLDER(cascadeClassifierDetectMultiScale2, CascadeClassifier_DetectMultiScale2)         \
  PLACEHOLDER(cascadeClassifierDetectMultiScale3, CascadeClassifier_DetectMultiScale3)         \
  PLACEHOLDER(cascadeClassifierEmpty, CascadeClassifier_Empty)                                 \
  PLACEHOLDER(cascadeClassifierGetFeatureType, CascadeClassifier_GetFeatureType)               \
  PLACEHOLDER(cascadeClassifierGetOriginalWindowSize, CascadeClassifier_GetOriginalWindowSize) \
  PLACEHOLDER(cascadeClassifierIsOldFormatCascade, CascadeClassifier_IsOldFormatCascade)       \
  PLACEHOLDER(hogDescriptorCreate, HOGDescriptor_Create)                                       \
  PLACEHOLDER(hogDescriptorSetSVMDetector, HOGDescriptor_SetSVMDetector)                       \
  PLACEHOLDER(hogDescriptorGetDefaultPeopleDetector, HOGDescriptor_GetDefaultPeopleDetector)   \
  PLACEHOLDER(hogDescriptorGetDaimlerPeopleDetector, HOGDescriptor_GetDaimlerPeopleDetector)   \
  PLACEHOLDER(hogDescriptorDetectMultiScale, HOGDescriptor_DetectMultiScale)                   \
  PLACEHOLDER(hogDescriptorDetect, HOGDescriptor_Detect)                                       \
  PLACEHOLDER(hogDescriptorCompute, HOGDescriptor_Compute)                                     \
  PLACEHOLDER(hogDescriptorComputeGradient, HOGDescriptor_ComputeGradient)                     \
  PLACEHOLDER(qrCodeDetectorCreate, QRCodeDetector_Create)                                     \
  PLACEHOLDER(qrCodeDetectorDecode, QRCodeDetector_Decode)                                     \
  PLACEHOLDER(qrCodeDetectorDetect, QRCodeDetector_Detect)                                     \
  PLACEHOLDER(qrCodeDetectorDetectAndDecode, QRCodeDetector_DetectAndDecode)                   \
  PLACEHOLDER(qrCodeDetectorSetEpsX, QRCodeDetector_SetEpsX)                                   \
  PLACEHOLDER(qrCodeDetectorSetEpsY, QRCodeDetector_SetEpsY)                                   \
  PLACEHOLDER(groupRectangles, GroupRectangles)                                                \
  PLACEHOLDER(groupRectanglesMeanshift, GroupRectangles_Meanshift)

namespace Velmora::Objdetect {

// Kept by hand in step with the table: 9 cascade classifier rows, 8 HOG descriptor rows, 6 QR code
// rows and 2 rectangle grouping rows make 25. A row added or removed changes this number as well.
inline constexpr size_t kFunctionCount = 25;

// The declaring macro is given in both places, so a row that later becomes WORKING keeps its
// declaration without a change here.
VELMORA_OBJDETECT_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Objdetect

#endif  // VELMORA_OBJDETECT_OBJDETECT_H_
