#include "velmora/common/mat_object.h"

#include "velmora/common/arguments.h"
#include "velmora/common/block_pool.h"
#include "velmora/common/bulk_copy.h"

namespace Velmora::Common {

namespace {

constexpr const char kFactorySource[] =
    "(function makeMatObject(rows, cols, channels, type, depth, dims, empty, elemSize, step, data) {\n"
    "  return data === undefined\n"
    "    ? { rows, cols, channels, type, depth, dims, empty, elemSize, step }\n"
    "    : { rows, cols, channels, type, depth, dims, empty, elemSize, step, data };\n"
    "})";

// What the addon keeps per environment: the factory, made on first use.
struct EnvironmentData {
  napi_ref factory = nullptr;
};

void DeleteEnvironmentData(napi_env env, void* data, void*) {
  auto* environment = static_cast<EnvironmentData*>(data);
  if (environment->factory != nullptr) napi_delete_reference(env, environment->factory);
  delete environment;
}

napi_value Factory(napi_env env) {
  void* stored = nullptr;
  napi_get_instance_data(env, &stored);
  auto* environment = static_cast<EnvironmentData*>(stored);
  if (environment == nullptr) {
    environment = new EnvironmentData();
    if (napi_set_instance_data(env, environment, DeleteEnvironmentData, nullptr) != napi_ok) {
      delete environment;
      return nullptr;
    }
  }
  napi_value factory = nullptr;
  if (environment->factory != nullptr && napi_get_reference_value(env, environment->factory, &factory) == napi_ok &&
      factory != nullptr) {
    return factory;
  }
  napi_value source = nullptr;
  if (napi_create_string_utf8(env, kFactorySource, sizeof(kFactorySource) - 1, &source) != napi_ok ||
      napi_run_script(env, source, &factory) != napi_ok ||
      napi_create_reference(env, factory, 1, &environment->factory) != napi_ok) {
    return nullptr;
  }
  return factory;
}

// Mat::elemSize() checks this only in debug builds of the library; without dimensions
// there is no element size, and nothing sound to copy.
size_t ElementSizeOf(const cv::Mat& mat) {
  const size_t size = mat.dims > 0 ? mat.step[mat.dims - 1] : 0;
  if (size == 0) cv::error(cv::Error::StsAssert, "res != 0", "elemSize", __FILE__, __LINE__);
  return size;
}

// A Buffer with the elements in row-major order. A view whose rows lie apart is packed
// by the library, row by row, straight into the Buffer.
Napi::Value CopyToBuffer(Napi::Env env, const cv::Mat& mat, size_t elemSize) {
  const size_t size = mat.total() * elemSize;
  Napi::Buffer<uint8_t> buffer = Napi::Buffer<uint8_t>::New(env, size);
  if (buffer.IsEmpty()) return buffer;
  if (mat.isContinuous()) {
    CopyBytes(buffer.Data(), mat.data, size);
  } else {
    cv::Mat packed(mat.dims, mat.size.p, mat.type(), buffer.Data());
    mat.copyTo(packed);
  }
  return buffer;
}

// The first dimension's stride in `data`: the packed one, whatever the rows of `mat` are.
size_t PackedStep(const cv::Mat& mat, size_t elemSize) {
  if (mat.isContinuous()) return mat.step[0];
  size_t step = elemSize;
  for (int i = 1; i < mat.dims; ++i) step *= static_cast<size_t>(mat.size[i]);
  return step;
}

}  // namespace

Napi::Value NewMatObject(Napi::Env env, const MatFields& fields) {
  napi_value factory = Factory(env);
  if (factory == nullptr) return Napi::Value();
  const double numbers[] = {fields.rows, fields.cols, fields.channels, fields.type, fields.depth, fields.dims};
  napi_value arguments[10] = {};
  for (size_t i = 0; i < 6; ++i) arguments[i] = Napi::Number::New(env, numbers[i]);
  arguments[6] = Napi::Boolean::New(env, fields.empty);
  arguments[7] = Napi::Number::New(env, fields.elemSize);
  arguments[8] = Napi::Number::New(env, fields.step);
  arguments[9] = fields.data != nullptr ? fields.data : static_cast<napi_value>(env.Undefined());
  napi_value object = nullptr;
  if (napi_call_function(env, env.Undefined(), factory, 10, arguments, &object) != napi_ok) return Napi::Value();
  return Napi::Value(env, object);
}

Napi::Value ToMatObject(Napi::Env env, const cv::Mat& mat, Napi::Value data) {
  const size_t elemSize = ElementSizeOf(mat);
  if (!mat.empty() && data.IsEmpty()) {
    // A result in pooled memory becomes the Buffer itself; any other is copied.
    napi_value pooled = BlockPool::ToBuffer(env, mat, mat.total() * elemSize);
    data = pooled != nullptr ? Napi::Value(env, pooled) : CopyToBuffer(env, mat, elemSize);
  }
  if (env.IsExceptionPending()) return Napi::Value();
  return NewMatObject(
      env, {static_cast<double>(mat.rows), static_cast<double>(mat.cols), static_cast<double>(mat.channels()),
            static_cast<double>(mat.type()), static_cast<double>(mat.depth()), static_cast<double>(mat.dims),
            mat.empty(), static_cast<double>(elemSize), static_cast<double>(PackedStep(mat, elemSize)),
            mat.empty() ? nullptr : static_cast<napi_value>(data)});
}

void EmptyMatrixObject(Napi::Env env, Napi::Object matrix) {
  for (const char* key : {"rows", "cols", "step"}) {
    matrix.Set(key, 0.0);
    StopIfPending(env);
  }
  matrix.Set("empty", true);
  StopIfPending(env);
  matrix.Delete("data");
  StopIfPending(env);
}

}  // namespace Velmora::Common
