#include "velmora/promises/chain.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/common/async_operation.h"
#include "velmora/common/failure.h"
#include "velmora/common/function_table.h"
#include "velmora/common/messages.h"
#include "velmora/common/operation.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"
#include "velmora/imgproc/color_guards.h"
#include "velmora/imgproc/imgproc_calls.h"

namespace Velmora::Promises {

using Common::Capture;

namespace {

// One step of a chain, made on the JavaScript thread when it is added; run on the pool.
class Stage {
 public:
  explicit Stage(const char* name) : name_(name) {}
  virtual ~Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  const char* name() const { return name_; }

  // On any thread: the step on `current`, the previous step's result, which its own result
  // replaces. False when the step gave nothing; Return then raises its function's error.
  virtual bool Run(cv::Mat& current) = 0;

  // On the JavaScript thread: the value of a chain that ends with this step, as its
  // function gives it.
  virtual Napi::Value Return(Napi::Env env, cv::Mat& current) = 0;

  // The bytes of the caller's input the step holds a copy of until the chain runs.
  virtual size_t HeldBytes() { return 0; }

  // The size a resize step makes, for a decode just before it that may shrink on load.
  virtual std::optional<cv::Size> ResizeTarget() const { return std::nullopt; }
  virtual void ShrinkTo(cv::Size) {}

 private:
  const char* name_;
};

template <typename Operation>
class SourceStage : public Stage {
 public:
  SourceStage(const char* name, typename Operation::Arguments arguments)
      : Stage(name), arguments_(std::move(arguments)) {}

  bool Run(cv::Mat& current) override {
    current = Common::RunLibrary<Operation>(arguments_);
    return !current.empty();
  }

  Napi::Value Return(Napi::Env env, cv::Mat& current) override { return Operation::Return(env, arguments_, current); }

 protected:
  typename Operation::Arguments arguments_;
};

// imdecode and imread, which may decode a JPEG at a reduction when a resize follows
// (shrink-on-load).
template <typename Operation>
class DecodeStage : public SourceStage<Operation> {
 public:
  using SourceStage<Operation>::SourceStage;

  void ShrinkTo(cv::Size target) override {
    ImgCodecs::DecodeOptions& options = this->arguments_.options;
    if (options.shrinkOnLoad) options.shrinkTarget = target;
  }

  size_t HeldBytes() override { return HeldBytesOf(this->arguments_); }

 private:
  static size_t HeldBytesOf(const ImgCodecs::ImdecodeCall::Arguments& arguments) { return arguments.bytes.total(); }
  static size_t HeldBytesOf(const ImgCodecs::ImreadCall::Arguments&) { return 0; }
};

// Where an image step's result goes once its input is known, as its Read decides it for
// a matrix argument: warm memory of the result's shape, or none for what the library
// sizes or refuses itself.
void Fit(ImgProc::ResizeCall::Arguments& arguments) {
  const cv::Mat& source = arguments.source.mat();
  if (!source.empty()) arguments.target.PrepareWarm({arguments.size.height, arguments.size.width, source.type()});
}

void Fit(ImgProc::GaussianBlurCall::Arguments& arguments) {
  const cv::Mat& source = arguments.source.mat();
  if (!source.empty()) arguments.target.PrepareWarm({source.rows, source.cols, source.type()});
}

void Fit(ImgProc::CvtColorCall::Arguments& arguments) {
  cv::Mat& source = arguments.source.mat();
  if (source.empty()) return;
  // The hue guard mends its source in place, packed.
  if (ImgProc::GuardsHlsHue(source.type(), arguments.code) && !source.isContinuous()) source = source.clone();
  const std::optional<int> type = ImgProc::ColorResultType(source.type(), arguments.code);
  if (!type) return;
  if (ImgProc::ConvertsPastOddRows(source, arguments.code)) {
    arguments.sparePixelType = type;
    return;
  }
  arguments.target.PrepareWarm({source.rows, source.cols, *type});
}

size_t BytesOf(const cv::Mat& mat) { return mat.total() * mat.elemSize(); }

std::optional<cv::Size> TargetOf(const ImgProc::ResizeCall::Arguments& arguments) { return arguments.size; }
template <typename Arguments>
std::optional<cv::Size> TargetOf(const Arguments&) {
  return std::nullopt;
}

// gaussianBlur, resize, cvtColor. The input bound by Read (the chain's own, for a first
// step) is a copy of the step's own; otherwise the previous result takes its place.
template <typename Operation>
class ImageStage : public Stage {
 public:
  ImageStage(const char* name, typename Operation::Arguments arguments)
      : Stage(name), arguments_(std::move(arguments)), bound_(!arguments_.source.mat().empty()) {
    // Chosen again once the input is known (Read left the target unprepared, and a
    // destination is never written).
    if constexpr (std::is_same_v<Operation, ImgProc::CvtColorCall>) arguments_.sparePixelType.reset();
  }

  bool Run(cv::Mat& current) override {
    if (!bound_) arguments_.source.mat() = current;
    Fit(arguments_);
    current = Common::RunLibrary<Operation>(arguments_);
    arguments_.source.mat().release();
    return true;
  }

  Napi::Value Return(Napi::Env env, cv::Mat& current) override { return Operation::Return(env, arguments_, current); }

  std::optional<cv::Size> ResizeTarget() const override { return TargetOf(arguments_); }

  size_t HeldBytes() override { return bound_ ? BytesOf(arguments_.source.mat()) : 0; }

 private:
  typename Operation::Arguments arguments_;
  bool bound_;
};

// imencode, imwrite: the chain's value is their result.
template <typename Operation>
class EndStage : public Stage {
 public:
  EndStage(const char* name, typename Operation::Arguments arguments)
      : Stage(name), arguments_(std::move(arguments)), bound_(!arguments_.image.mat().empty()) {}

  bool Run(cv::Mat& current) override {
    if (!bound_) arguments_.image.mat() = current;
    result_.emplace(Common::RunLibrary<Operation>(arguments_));
    arguments_.image.mat().release();
    return true;
  }

  Napi::Value Return(Napi::Env env, cv::Mat&) override { return Operation::Return(env, arguments_, *result_); }

  size_t HeldBytes() override { return bound_ ? BytesOf(arguments_.image.mat()) : 0; }

 private:
  typename Operation::Arguments arguments_;
  bool bound_;
  std::optional<Common::Contract::Result<Operation>> result_;
};

// A step's handle for JavaScript: an external holding the step until the chain runs. The
// copy of the caller's input it holds is reported to V8 as external memory meanwhile, so
// that chains built and never run are collected as soon as Buffers of that size would be.
struct Holder {
  std::unique_ptr<Stage> stage;
  int64_t reported = 0;

  // The step, for the job that runs it, which owns it from now on.
  std::unique_ptr<Stage> Take(napi_env env) {
    Report(env, 0);
    return std::move(stage);
  }

  void Report(napi_env env, int64_t bytes) {
    int64_t total = 0;
    if (bytes != reported) napi_adjust_external_memory(env, bytes - reported, &total);
    reported = bytes;
  }
};

constexpr napi_type_tag kHolderTag = {0x8d3b5e0c71a24f96ULL, 0xb2c4e61f09d37a58ULL};

Napi::Value Wrap(Napi::Env env, std::unique_ptr<Stage> stage) {
  auto holder = std::make_unique<Holder>(Holder{std::move(stage)});
  napi_value external = nullptr;
  const auto finalize = [](napi_env env, void* data, void*) {
    auto* holder = static_cast<Holder*>(data);
    holder->Report(env, 0);
    delete holder;
  };
  if (napi_create_external(env, holder.get(), finalize, nullptr, &external) != napi_ok) {
    Common::StopIfPending(env);
    return env.Undefined();
  }
  Holder* owned = holder.release();  // the finalizer's from now on
  napi_type_tag_object(env, external, &kHolderTag);
  owned->Report(env, static_cast<int64_t>(owned->stage->HeldBytes()));
  return Napi::Value(env, external);
}

Holder* Unwrap(Napi::Value value) {
  bool tagged = false;
  if (value.Type() != napi_external ||
      napi_check_object_type_tag(value.Env(), value, &kHolderTag, &tagged) != napi_ok || !tagged) {
    return nullptr;
  }
  return static_cast<Holder*>(value.As<Napi::External<Holder>>().Data());
}

// A step's handler: its function's Read, with the step's input where the function takes
// its image, raising what the function would raise.
template <typename StageType, typename Operation>
Napi::Value AddStep(const Napi::CallbackInfo& info, const char* name) {
  return Common::RunGuarded(info.Env(), [&] {
    return Wrap(info.Env(), std::make_unique<StageType>(name, Operation::Read(info, Capture::kPrivate)));
  });
}

Napi::Value AddDecode(const Napi::CallbackInfo& info) {
  return AddStep<DecodeStage<ImgCodecs::ImdecodeCall>, ImgCodecs::ImdecodeCall>(info, "imdecode");
}

Napi::Value AddRead(const Napi::CallbackInfo& info) {
  return AddStep<DecodeStage<ImgCodecs::ImreadWithOptionsCall>, ImgCodecs::ImreadWithOptionsCall>(info, "imread");
}
Napi::Value AddBlur(const Napi::CallbackInfo& info) {
  return AddStep<ImageStage<ImgProc::GaussianBlurCall>, ImgProc::GaussianBlurCall>(info, "gaussianBlur");
}
Napi::Value AddResize(const Napi::CallbackInfo& info) {
  return AddStep<ImageStage<ImgProc::ResizeCall>, ImgProc::ResizeCall>(info, "resize");
}
Napi::Value AddColor(const Napi::CallbackInfo& info) {
  return AddStep<ImageStage<ImgProc::CvtColorCall>, ImgProc::CvtColorCall>(info, "cvtColor");
}
Napi::Value AddEncode(const Napi::CallbackInfo& info) {
  return AddStep<EndStage<ImgCodecs::ImencodeCall>, ImgCodecs::ImencodeCall>(info, "imencode");
}
Napi::Value AddWrite(const Napi::CallbackInfo& info) {
  return AddStep<EndStage<ImgCodecs::ImwriteWithParamsCall>, ImgCodecs::ImwriteWithParamsCall>(info, "imwrite");
}

Napi::Value Refuse(const Napi::CallbackInfo& info) {
  Common::ThrowError(info.Env(), Common::ErrorKind::kError, Messages::kChainStarted);
  return info.Env().Undefined();
}

// The whole chain as one operation (common/operation.h): Read takes the steps, Run runs
// them in order, each under the library lock its own operation needs, and Return gives
// the last step's value, or the failed step's error with the step named beside its
// message.
struct ChainCall {
  static constexpr Common::LibraryAccess kAccess = Common::LibraryAccess::kNone;
  static constexpr size_t kFinished = static_cast<size_t>(-1);
  struct Arguments {
    std::vector<std::unique_ptr<Stage>> stages;
    cv::Mat current;
    size_t stopped = kFinished;
    std::optional<Common::Failure> failure;
  };

  static Arguments Read(const Napi::CallbackInfo& info, Capture) {
    Arguments arguments;
    std::vector<Holder*> holders;
    if (info.Length() >= 1 && info[0].IsArray()) {
      Napi::Array handles = info[0].As<Napi::Array>();
      for (uint32_t i = 0; i < handles.Length(); ++i) {
        Napi::Value handle = handles.Get(i);
        Common::StopIfPending(info.Env());
        Holder* holder = Unwrap(handle);
        if (holder == nullptr || !holder->stage) throw Common::OperationError(Messages::kChainStarted);
        holders.push_back(holder);
      }
    }
    if (holders.empty()) throw Common::OperationError(Messages::kChainEmpty);
    for (Holder* holder : holders) {
      // The same handle twice: its step is the job's already.
      arguments.stages.push_back(holder->Take(info.Env()));
      if (!arguments.stages.back()) throw Common::OperationError(Messages::kChainStarted);
    }
    if (arguments.stages.size() >= 2) {
      if (const std::optional<cv::Size> target = arguments.stages[1]->ResizeTarget()) {
        arguments.stages[0]->ShrinkTo(*target);
      }
    }
    return arguments;
  }

  static Common::Nothing Run(Arguments& arguments) {
    for (size_t i = 0; i < arguments.stages.size(); ++i) {
      try {
        if (!arguments.stages[i]->Run(arguments.current)) {
          arguments.stopped = i;
          break;
        }
      } catch (...) {
        arguments.failure.emplace(Common::CurrentFailure());
        arguments.stopped = i;
        break;
      }
    }
    return {};
  }

  static Napi::Value Return(Napi::Env env, Arguments& arguments, Common::Nothing&) {
    const size_t last = arguments.stopped == kFinished ? arguments.stages.size() - 1 : arguments.stopped;
    napi_value error = nullptr;
    if (arguments.failure) {
      error = Common::MakeError(env, *arguments.failure);
    } else {
      try {
        return arguments.stages[last]->Return(env, arguments.current);
      } catch (...) {
        error = Common::RejectionInFlight(env);
      }
    }
    Name(env, error, last, arguments.stages[last]->name());
    if (error != nullptr) napi_throw(env, error);
    throw Common::ReadStopped{};
  }

  // error.step = { index, name }: which step failed, beside the message its function gives.
  static void Name(napi_env env, napi_value error, size_t index, const char* name) {
    napi_valuetype type = napi_undefined;
    if (error == nullptr || napi_typeof(env, error, &type) != napi_ok || type != napi_object) return;
    napi_value step = nullptr;
    napi_value indexValue = nullptr;
    napi_value nameValue = nullptr;
    if (napi_create_object(env, &step) != napi_ok ||
        napi_create_uint32(env, static_cast<uint32_t>(index), &indexValue) != napi_ok ||
        napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &nameValue) != napi_ok ||
        napi_set_named_property(env, step, "index", indexValue) != napi_ok ||
        napi_set_named_property(env, step, "name", nameValue) != napi_ok) {
      return;
    }
    napi_set_named_property(env, error, "step", step);
  }
};

}  // namespace

Napi::Object MakeChainCore(Napi::Env env) {
  static constexpr Common::FunctionRow kRows[] = {
      {"imdecode", AddDecode}, {"imread", AddRead},     {"gaussianBlur", AddBlur}, {"resize", AddResize},
      {"cvtColor", AddColor},  {"imencode", AddEncode}, {"imwrite", AddWrite},     {"run", Common::RunLater<ChainCall>},
      {"refuse", Refuse},
  };
  Napi::Object core = Napi::Object::New(env);
  Common::Publish(env, core, kRows, std::size(kRows));
  return core;
}

}  // namespace Velmora::Promises
