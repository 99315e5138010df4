/*
 * Keeps the calibration and 3-D functions in one table macro, where a single row supplies both the
 * JavaScript name and the C++ handler. Whoever expands the table passes two macros, the first for
 * rows with a working handler and the second for placeholders; at present each row goes to the
 * second. The header expands it to declare the handlers, and calib3d.cc expands it again to define
 * the placeholders and to build the array that RegisterFunctions publishes. The table is one
 * logical line joined by backslashes, so a row in the middle must keep its backslash and cannot
 * carry a // comment, which would swallow the rows after it.
 */
#ifndef VELMORA_CALIB3D_CALIB3D_H_
#define VELMORA_CALIB3D_CALIB3D_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The camera calibration and 3-D functions, in the order they are published, as ROW(JavaScript name, handler). None is
// implemented yet.
#define VELMORA_CALIB3D_TABLE(WORKING, PLACEHOLDER)                                                                   \
  PLACEHOLDER(calibratecamera, CalibrateCamera)                                                                       \
  PLACEHOLDER(calibratecameraextended, CalibrateCameraExtended)                                                       \
  PLACEHOLDER(calibratehandeye, CalibrateHandEye)                                                                     \
  PLACEHOLDER(calibraterobotworldhandeye, CalibrateRobotWorldHandEye)                                                 \
  PLACEHOLDER(findchessboardcorners, FindChessboardCorners)                                                           \
  PLACEHOLDER(findchessboardcornerssb, FindChessboardCornersSB)                                                       \
  PLACEHOLDER(drawchessboardcorners, DrawChessboardCorners)                                                           \
  PLACEHOLDER(find4quadcornersubpix, Find4QuadCornerSubpix)                                                           \
  PLACEHOLDER(cornersubpix, CornerSubPix)                                                                             \
  PLACEHOLDER(stereocalibrate, StereoCalibrate)                                                                       \
  PLACEHOLDER(stereorectify, StereoRectify)                                                                           \
  PLACEHOLDER(stereorectifyuncalibrated, StereoRectifyUncalibrated)                                                   \
  PLACEHOLDER(initcameramatrix2d, InitCameraMatrix2D)                                                                 \
  PLACEHOLDER(getoptimalnewcameramatrix, GetOptimalNewCameraMatrix)                                                   \
  PLACEHOLDER(initundistortrectifymap, InitUndistortRectifyMap)                                                       \
  PLACEHOLDER(undistort, Undistort)                                                                                   \
  PLACEHOLDER(undistortpoints, UndistortPoints)                                                                       \
  PLACEHOLDER(stereobm_create, StereoBM_Create)                                                                       \
  PLACEHOLDER(stereosgbm_create, StereoSGBM_Create)                                                                   \
  PLACEHOLDER(stereomatcher_compute, StereoMatcher_Compute)                                                           \
  PLACEHOLDER(validatedisparity, ValidateDisparity)                                                                   \
  PLACEHOLDER(reprojectimageto3d, ReprojectImageTo3D)                                                                 \
  PLACEHOLDER(triangulatepoints, TriangulatePoints)                                                                   \
  PLACEHOLDER(convertpointsfromhomogeneous, ConvertPointsFromHomogeneous)                                             \
  PLACEHOLDER(convertpointstohomogeneous, ConvertPointsToHomogeneous)                                                 \
  PLACEHOLDER(solvepnp, SolvePnP)                                                                                     \
  PLACEHOLDER(solvepnpransac, SolvePnPRansac)                                                                         \
  PLACEHOLDER(solvepnprefinelm, SolvePnPRefineLM)                                                                     \
  PLACEHOLDER(solvepnprefinevvs, SolvePnPRefineVVS)                                                                   \
  PLACEHOLDER(solvepnpgeneric, SolvePnPGeneric)                                                                       \
  PLACEHOLDER(solvep3p, SolveP3P)                                                                                     \
  PLACEHOLDER(estimateaffine2d, EstimateAffine2D)                                                                     \
  PLACEHOLDER(estimateaffine3d, EstimateAffine3D)                                                                     \
  PLACEHOLDER(estimateaffinepartial2d, EstimateAffinePartial2D)                                                       \
  PLACEHOLDER(projectpoints, ProjectPoints)                                                                           \
  PLACEHOLDER(rodrigues, Rodrigues)                                                                                   \
  PLACEHOLDER(composert, ComposeRT)                                                                                   \
  PLACEHOLDER(decomposeprojectionmatrix, DecomposeProjectionMatrix)                                                   \
  PLACEHOLDER(matmulderiv, MatMulDeriv)                                                                               \
  PLACEHOLDER(findessentialmat, FindEssentialMat)                                                                     \
  PLACEHOLDER(recoverpose, RecoverPose)                                                                               \
  PLACEHOLDER(findfundamentalmat, FindFundamentalMat)                                                                 \
  PLACEHOLDER(computecorrespondepilines, ComputeCorrespondEpilines)                                                   \
  PLACEHOLDER(checkchessboard, CheckChessboard)                                                                       \
  PLACEHOLDER(calibrationmatrixvalues, CalibrationMatrixValues)                                                       \
  PLACEHOLDER(fisheye_projectpoints, Fisheye_ProjectPoints)                                                           \
  PLACEHOLDER(fisheye_distortpoints, Fisheye_DistortPoints)                                                           \
  PLACEHOLDER(fisheye_undistortpoints, Fisheye_UndistortPoints)                                                       \
  PLACEHOLDER(fisheye_initundistortrectifymap, Fisheye_InitUndistortRectifyMap)                                       \
  PLACEHOLDER(fisheye_undistortimage, Fisheye_UndistortImage)                                                         \
  PLACEHOLDER(fisheye_estimatenewcameramatrixforundistortrectify, Fisheye_EstimateNewCameraMatrixForUndistortRectify) \
  PLACEHOLDER(fisheye_calibrate, Fisheye_Calibrate)                                                                   \
  PLACEHOLDER(fisheye_stereocalibrate, Fisheye_StereoCalibrate)                                                       \
  PLACEHOLDER(fisheye_stereorectify, Fisheye_StereoRectify)

namespace Velmora::Calib3d {

// Counts the rows of the table above: 45 plain ones and 9 whose JavaScript names begin with
// fisheye_, together 54. It is written by hand and not derived from the table, so adding or
// removing a row needs the same change here; one more row makes it 55. Turning a PLACEHOLDER row
// into a WORKING one leaves it alone, because RegisterFunctions builds its array from both kinds.
// That function passes the number to Common::Publish as a template argument, so it has to stay a
// compile-time constant. Being inline, it can be defined in a header that several source files
// include.
inline constexpr size_t kFunctionCount = 54;

// Both arguments are the same macro, so a handler is declared alike whether its row is WORKING or
// PLACEHOLDER, and changing the kind of a row needs no edit here. The first row, for example,
// becomes VELMORA_DECLARE_HANDLER(calibratecamera, CalibrateCamera). The definitions do depend on
// the kind: calib3d.cc sends WORKING rows to VELMORA_SKIP_ROW instead of
// VELMORA_DEFINE_PLACEHOLDER, so a row changed to WORKING needs its handler defined elsewhere, in
// this same namespace. The expansion happens inside Velmora::Calib3d, so handler names need to be
// unique only within it. The include of function_table.h has to stay above this line.
VELMORA_CALIB3D_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::Calib3d

#endif  // VELMORA_CALIB3D_CALIB3D_H_
