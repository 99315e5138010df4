/*
 * Holds the one table from which the image processing handlers are declared here and defined and
 * published in imgproc.cc. A user of the table passes two macros: the first is applied to rows
 * that name an operation type, the second to the others. No separator stands between rows, so the
 * macro passed must supply any comma or semicolon its use needs. To turn a placeholder into a
 * working function, its row changes to WORKING and names an operation with Read, Run and Return,
 * like those in imgproc_calls.h. Moving a row changes the order of publication.
 */
#ifndef VELMORA_IMGPROC_IMGPROC_H_
#define VELMORA_IMGPROC_IMGPROC_H_

#include <napi.h>

#include "velmora/common/function_table.h"

// The image processing functions, in the order they are published: WORKING(JavaScript name, handler,
// operation) and PLACEHOLDER(JavaScript name, handler).
#define VELMORA_IMGPROC_TABLE(WORKING, PLACEHOLDER)                           \
  PLACEHOLDER(blur, Blur)                                                     \
  WORKING(gaussianBlur, GaussianBlur, GaussianBlurCall)                       \
  PLACEHOLDER(medianBlur, MedianBlur)                                         \
  PLACEHOLDER(bilateralFilter, BilateralFilter)                               \
  PLACEHOLDER(filter2D, Filter2D)                                             \
  PLACEHOLDER(boxFilter, BoxFilter)                                           \
  PLACEHOLDER(sqrBoxFilter, SqrBoxFilter)                                     \
  PLACEHOLDER(sepFilter2D, SepFilter2D)                                       \
  WORKING(resize, Resize, ResizeCall)                                         \
  PLACEHOLDER(warpAffine, WarpAffine)                                         \
  PLACEHOLDER(warpPerspective, WarpPerspective)                               \
  PLACEHOLDER(getRotationMatrix2D, GetRotationMatrix2D)                       \
  PLACEHOLDER(getAffineTransform, GetAffineTransform)                         \
  PLACEHOLDER(getPerspectiveTransform, GetPerspectiveTransform)               \
  PLACEHOLDER(invertAffineTransform, InvertAffineTransform)                   \
  PLACEHOLDER(remap, Remap)                                                   \
  PLACEHOLDER(erode, Erode)                                                   \
  PLACEHOLDER(dilate, Dilate)                                                 \
  PLACEHOLDER(morphologyEx, MorphologyEx)                                     \
  PLACEHOLDER(getStructuringElement, GetStructuringElement)                   \
  PLACEHOLDER(pyrDown, PyrDown)                                               \
  PLACEHOLDER(pyrUp, PyrUp)                                                   \
  PLACEHOLDER(buildPyramid, BuildPyramid)                                     \
  PLACEHOLDER(findContours, FindContours)                                     \
  PLACEHOLDER(drawContours, DrawContours)                                     \
  PLACEHOLDER(contourArea, ContourArea)                                       \
  PLACEHOLDER(arcLength, ArcLength)                                           \
  PLACEHOLDER(convexHull, ConvexHull)                                         \
  PLACEHOLDER(convexityDefects, ConvexityDefects)                             \
  PLACEHOLDER(minAreaRect, MinAreaRect)                                       \
  PLACEHOLDER(minEnclosingCircle, MinEnclosingCircle)                         \
  PLACEHOLDER(minEnclosingTriangle, MinEnclosingTriangle)                     \
  PLACEHOLDER(fitEllipse, FitEllipse)                                         \
  PLACEHOLDER(fitLine, FitLine)                                               \
  PLACEHOLDER(boundingRect, BoundingRect)                                     \
  PLACEHOLDER(approxPolyDP, ApproxPolyDP)                                     \
  PLACEHOLDER(isContourConvex, IsContourConvex)                               \
  WORKING(cvtColor, CvtColor, CvtColorCall)                                   \
  PLACEHOLDER(calcHist, CalcHist)                                             \
  PLACEHOLDER(calcBackProject, CalcBackProject)                               \
  PLACEHOLDER(compareHist, CompareHist)                                       \
  PLACEHOLDER(equalizeHist, EqualizeHist)                                     \
  PLACEHOLDER(claheCreate, CLAHE_Create)                                      \
  PLACEHOLDER(matchTemplate, MatchTemplate)                                   \
  PLACEHOLDER(houghLines, HoughLines)                                         \
  PLACEHOLDER(houghLinesP, HoughLinesP)                                       \
  PLACEHOLDER(houghCircles, HoughCircles)                                     \
  PLACEHOLDER(distanceTransform, DistanceTransform)                           \
  PLACEHOLDER(distanceTransformWithLabels, DistanceTransformWithLabels)       \
  PLACEHOLDER(watershed, Watershed)                                           \
  PLACEHOLDER(grabCut, GrabCut)                                               \
  PLACEHOLDER(floodFill, FloodFill)                                           \
  PLACEHOLDER(line, Line)                                                     \
  PLACEHOLDER(rectangle, Rectangle)                                           \
  PLACEHOLDER(circle, Circle)                                                 \
  PLACEHOLDER(ellipse, Ellipse)                                               \
  PLACEHOLDER(polylines, Polylines)                                           \
  PLACEHOLDER(fillPoly, FillPoly)                                             \
  PLACEHOLDER(putText, PutText)                                               \
  PLACEHOLDER(canny, Canny)                                                   \
  PLACEHOLDER(sobel, Sobel)                                                   \
  PLACEHOLDER(scharr, Scharr)                                                 \
  PLACEHOLDER(laplacian, Laplacian)                                           \
  PLACEHOLDER(accumulateWeighted, AccumulateWeighted)                         \
  PLACEHOLDER(applyColorMap, ApplyColorMap)                                   \
  PLACEHOLDER(arrowedLine, ArrowedLine)                                       \
  PLACEHOLDER(connectedComponents, ConnectedComponents)                       \
  PLACEHOLDER(connectedComponentsWithStats, ConnectedComponentsWithStats)     \
  PLACEHOLDER(convertMaps, ConvertMaps)                                       \
  PLACEHOLDER(cornerEigenValsAndVecs, CornerEigenValsAndVecs)                 \
  PLACEHOLDER(cornerHarris, CornerHarris)                                     \
  PLACEHOLDER(cornerMinEigenVal, CornerMinEigenVal)                           \
  PLACEHOLDER(createBackgroundSubtractorKNN, CreateBackgroundSubtractorKNN)   \
  PLACEHOLDER(createBackgroundSubtractorMOG2, CreateBackgroundSubtractorMOG2) \
  PLACEHOLDER(emd, EMD)                                                       \
  PLACEHOLDER(getDerivKernels, GetDerivKernels)                               \
  PLACEHOLDER(getRectSubPix, GetRectSubPix)                                   \
  PLACEHOLDER(goodFeaturesToTrack, GoodFeaturesToTrack)                       \
  PLACEHOLDER(huMoments, HuMoments)                                           \
  PLACEHOLDER(integralImage, IntegralImage)                                   \
  PLACEHOLDER(linearPolar, LinearPolar)                                       \
  PLACEHOLDER(logPolar, LogPolar)                                             \
  PLACEHOLDER(matchShapes, MatchShapes)                                       \
  PLACEHOLDER(moments, Moments)                                               \
  PLACEHOLDER(morphGradient, MorphGradient)                                   \
  PLACEHOLDER(pointPolygonTest, PointPolygonTest)                             \
  PLACEHOLDER(preCornerDetect, PreCornerDetect)                               \
  PLACEHOLDER(spatialGradient, SpatialGradient)                               \
  PLACEHOLDER(subdiv2DCreate, Subdiv2D_Create)                                \
  PLACEHOLDER(subdiv2DGetTriangleList, Subdiv2D_GetTriangleList)              \
  PLACEHOLDER(subdiv2DGetVoronoiFacetList, Subdiv2D_GetVoronoiFacetList)      \
  PLACEHOLDER(subdiv2DInsert, Subdiv2D_Insert)

namespace Velmora::ImgProc {

// Must equal the number of rows in the table: 3 WORKING rows (gaussianBlur, resize and cvtColor)
// and 89 PLACEHOLDER rows make 92. The number is written by hand, so adding or removing a row
// means changing it too, while switching a row from one kind to the other leaves it as it is.
// RegisterFunctions passes it to Publish as a template argument, next to the array built from the
// same table, so the two have to agree.
inline constexpr size_t kFunctionCount = 92;

// The same macro is given for both kinds, because a handler needs a declaration whether or not it
// has an operation behind it. It therefore has to accept three arguments from a WORKING row and
// two from a PLACEHOLDER row. The second argument is the C++ name, which can differ from the
// JavaScript name by more than its first letter: the row for claheCreate names CLAHE_Create. The
// expansion stands inside the namespace, so short names such as Line and Circle stay out of the
// global scope.
VELMORA_IMGPROC_TABLE(VELMORA_DECLARE_HANDLER, VELMORA_DECLARE_HANDLER)

void RegisterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace Velmora::ImgProc

#endif  // VELMORA_IMGPROC_IMGPROC_H_
