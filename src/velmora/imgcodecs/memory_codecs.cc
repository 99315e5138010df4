// Decoding image files from memory and encoding them into memory.
#include <opencv2/imgcodecs.hpp>

#include <climits>
#include <cstring>
#include <vector>

#include "velmora/common/block_pool.h"
#include "velmora/common/bulk_copy.h"
#include "velmora/common/byte_view.h"
#include "velmora/common/messages.h"
#include "velmora/common/operation.h"
#include "velmora/imgcodecs/file_writer.h"
#include "velmora/imgcodecs/image_header.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"
#include "velmora/imgcodecs/scratch_file.h"

namespace Velmora::ImgCodecs {

using Common::Capture;
using Common::Kind;

namespace {

bool IsBytes(Napi::Value value) { return value.IsTypedArray() || value.IsDataView(); }

}  // namespace

std::vector<Napi::Value> ReadViews(const Napi::CallbackInfo& info) {
  if (info.Length() >= 1 && IsBytes(info[0])) return {info[0]};
  if (info.Length() < 1 || !info[0].IsArray()) throw Common::ArgumentError(Messages::kExpectBytes);
  return Common::ReadArrayArgument<Napi::Value>(info[0].As<Napi::Array>(), Messages::kExpectBytes,
                                                [](Napi::Value item) -> std::optional<Napi::Value> {
                                                  if (!IsBytes(item)) return std::nullopt;
                                                  return item;
                                                });
}

namespace {

// The views' bytes gathered into one copy: one row of 8-bit values, at most 2^31 - 1 of
// them, which is what the library takes; more, or none, give an empty matrix.
cv::Mat Gather(napi_env env, const std::vector<Napi::Value>& views) {
  std::vector<Common::ByteView> parts;
  size_t total = 0;
  for (const Napi::Value& view : views) {
    parts.push_back(Common::ViewBytes(env, view));
    total += parts.back().size;
    if (total > INT_MAX) return cv::Mat();
  }
  if (total == 0) return cv::Mat();
  cv::Mat bytes;
  bytes.allocator = Common::BlockPool::Allocator();
  bytes.create(1, static_cast<int>(total), CV_8U);
  uint8_t* out = bytes.data;
  for (const Common::ByteView& part : parts) {
    Common::CopyBytes(out, part.data, part.size);
    out += part.size;
  }
  return bytes;
}

bool IsPng(const HeaderBytes& bytes) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t start[sizeof(kSignature)];
  return bytes.Copy(0, start, sizeof(start)) && std::memcmp(start, kSignature, sizeof(start)) == 0;
}

}  // namespace

ImdecodeCall::Arguments ImdecodeCall::Read(const Napi::CallbackInfo& info, Capture) {
  const std::vector<Napi::Value> views = ReadViews(info);
  Arguments arguments{cv::Mat(), cv::IMREAD_COLOR, {}};
  if (Common::HasOptional(info, 1, Kind::Number)) arguments.flags = WithoutGdal(Common::ReadArgument<int>(info[1]));
  arguments.options = ReadDecodeOptions(info, 2);
  // The bytes are taken last, after every argument is read, and copied: the decoding runs
  // later, on another thread.
  arguments.bytes = Gather(info.Env(), views);
  return arguments;
}

cv::Mat DecodeBytes(const cv::Mat& bytes, int flags, const DecodeOptions& options) {
  if (bytes.empty()) return cv::Mat();
  // The header, as the library's decoder will read it, before it takes any memory.
  const HeaderBytes view(bytes.data, bytes.total());
  ImageHeader header;
  const HeaderStatus status = ReadImageHeader(view, header);
  const uint64_t limit = options.limitInputPixels;
  if (status != HeaderStatus::kUnknown && limit != 0 &&
      static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) > limit) {
    throw Common::OperationError(Messages::kInputPixelsOverLimit);
  }
  if (status == HeaderStatus::kRead) {
    if (options.shrinkTarget) flags = ShrinkingFlags(header, flags, *options.shrinkTarget);
    // The library would refuse it too, by its own bound: said as the same refusal.
    if (ShapeOfDecode(header, flags).overLimits) throw Common::OperationError(Messages::kInputPixelsOverLimit);
  }
  // A PNG's header runs to its last chunk: bytes that end before it, the library reads up
  // to the end and then refuses, but libpng first takes memory for each chunk as long as
  // the chunk says it is (a gigabyte for a 57-byte file), so they are refused here.
  if (status == HeaderStatus::kTruncated && IsPng(view)) return cv::Mat();
  if (!DecodesInMemory(bytes.data, bytes.total())) {
    // What the library reads only through a file, it reads from a scratch file.
    std::optional<ScratchFile> scratch = ScratchFile::Holding(bytes.data, bytes.total());
    return scratch ? cv::imread(scratch->name(), flags) : cv::Mat();
  }
  // Decoded into pooled memory, which becomes the result's Buffer. What the library
  // returns is its verdict: a failed decode may leave `image` allocated, never written.
  cv::Mat image;
  image.allocator = Common::BlockPool::ZeroingAllocator();
  return cv::imdecode(EndedAsInAFile(bytes), flags, &image);
}

cv::Mat EndedAsInAFile(const cv::Mat& bytes) {
  const size_t size = bytes.total();
  const uchar* data = bytes.data;
  const bool jpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  if (!jpeg || (data[size - 2] == 0xFF && data[size - 1] == 0xD9) || size > INT_MAX - 2) return bytes;
  cv::Mat ended;
  ended.allocator = Common::BlockPool::Allocator();
  ended.create(1, static_cast<int>(size + 2), CV_8U);
  Common::CopyBytes(ended.data, data, size);
  ended.data[size] = 0xFF;
  ended.data[size + 1] = 0xD9;
  return ended;
}

cv::Mat ImdecodeCall::Run(Arguments& arguments) {
  return DecodeBytes(arguments.bytes, arguments.flags, arguments.options);
}

Napi::Value ImdecodeCall::Return(Napi::Env env, Arguments&, cv::Mat& image) {
  if (image.empty()) throw Common::OperationError(Messages::kCannotDecodeImage);
  return Common::TypeConverter<cv::Mat>::ToNapi(env, image);
}

ImencodeCall::Arguments ImencodeCall::Read(const Napi::CallbackInfo& info, Capture) {
  return ReadNameAndImage(info, 2);
}

std::optional<std::vector<uchar>> ImencodeCall::Run(Arguments& arguments) {
  const cv::Mat& image = arguments.image.mat();
  if (!EncodesInMemory(arguments.name) && !RefusedBeforeWriting(arguments.name, image, arguments.params)) {
    // What the library writes only through a file, its imwrite writes to a scratch file.
    std::optional<ScratchFile> scratch = ScratchFile::ForWriting(TemporaryFolder(), LibraryExtension(arguments.name));
    if (!scratch || !cv::imwrite(scratch->name(), image, arguments.params)) return std::nullopt;
    return scratch->Bytes();
  }
  std::vector<uchar> encoded;
  if (!cv::imencode(arguments.name, image, encoded, arguments.params)) return std::nullopt;
  return encoded;
}

Napi::Value ImencodeCall::Return(Napi::Env env, Arguments& arguments, std::optional<std::vector<uchar>>& encoded) {
  if (!encoded) throw Common::OperationError(Messages::kCannotEncodeImage + arguments.name);
  return Napi::Buffer<uchar>::Copy(env, encoded->data(), encoded->size());
}

}  // namespace Velmora::ImgCodecs
