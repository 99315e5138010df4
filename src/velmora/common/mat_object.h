#ifndef VELMORA_COMMON_MAT_OBJECT_H_
#define VELMORA_COMMON_MAT_OBJECT_H_

#include <napi.h>

#include <opencv2/core.hpp>

namespace Velmora::Common {

// The fields of a matrix object, in the order they are set.
struct MatFields {
  double rows;
  double cols;
  double channels;
  double type;
  double depth;
  double dims;
  bool empty;
  double elemSize;
  double step;
  napi_value data;  // null when the matrix is empty: the object then has no data at all
};

// A new matrix object: a plain object with the standard prototype and these fields as its
// own data properties, in order. It is made by an object literal in a small JavaScript
// function compiled once per environment: V8 makes such objects from a shape it keeps,
// where ten property sets from native code cost ten shape transitions, about twenty times
// as long. An empty value when the object cannot be made (an exception is then pending).
Napi::Value NewMatObject(Napi::Env env, const MatFields& fields);

// The matrix object for `mat`. Its data is `data`, a Buffer that already holds the
// elements in row-major order, or, when `data` is empty, a new Buffer with a copy of them
// (packed row by row when the rows of `mat` lie apart). Its step is always that of the
// packed rows. The library's assertion error for a matrix without dimensions.
Napi::Value ToMatObject(Napi::Env env, const cv::Mat& mat, Napi::Value data = Napi::Value());

// Makes `matrix` empty, as the library's Mat::release leaves one: rows, cols and step 0,
// empty true, and no data (its other fields stay). A matrix that kept its size over no
// bytes would read as zeros, where an empty one is refused by every call. A setter that
// throws stops the read (ReadStopped), its exception pending.
void EmptyMatrixObject(Napi::Env env, Napi::Object matrix);

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_MAT_OBJECT_H_
