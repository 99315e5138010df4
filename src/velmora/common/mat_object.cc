#include "velmora/common/mat_object.h"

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

}  // namespace Velmora::Common
