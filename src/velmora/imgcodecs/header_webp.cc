// The WebP decoder's header (grfmt_webp.cpp): libwebp's WebPGetFeatures on the file's first
// 32 bytes, both as its signature check and as its header. An animation is refused (by the
// header in 4.10; 4.6 takes the header and then fails on the pixels).
#include <opencv2/core/hal/interface.h>

#include "velmora/imgcodecs/header_parsing.h"

namespace Velmora::ImgCodecs::Header {

namespace {

constexpr uint64_t kWindow = 32;  // WEBP_HEADER_SIZE
constexpr uint32_t kMaxChunkPayload = ~0u - 8 - 1;
constexpr uint64_t kMaxImageArea = 1ull << 32;
constexpr uint32_t kAnimationFlag = 0x02, kAlphaFlag = 0x10;

struct Features {
  int width = 0;
  int height = 0;
  bool alpha = false;
  bool animation = false;
};

// The window of bytes libwebp sees; one it would read and the file does not have yet
// leaves the outcome undecided.
class Window {
 public:
  explicit Window(const HeaderBytes& bytes) : bytes_(bytes) {}
  uint32_t operator[](uint64_t at) const {
    const int byte = bytes_.At(at);
    if (byte < 0) throw EndOfBytes{};
    return static_cast<uint32_t>(byte);
  }
  bool Tag(uint64_t at, const char* tag) const {
    for (int i = 0; i < 4; ++i) {
      if ((*this)[at + i] != static_cast<uint8_t>(tag[i])) return false;
    }
    return true;
  }
  uint32_t LE24(uint64_t at) const { return (*this)[at] | (*this)[at + 1] << 8 | (*this)[at + 2] << 16; }
  uint32_t LE32(uint64_t at) const { return LE24(at) | (*this)[at + 3] << 24; }

 private:
  const HeaderBytes& bytes_;
};

struct Failure {};  // a status other than VP8_STATUS_OK

// ParseHeadersInternal as WebPGetFeatures runs it (no headers, so never with all data).
Features GetFeatures(const Window& data) {
  Features features;
  uint64_t at = 0;
  uint64_t size = kWindow;
  uint64_t riffSize = 0;
  // ParseRIFF
  if (data.Tag(0, "RIFF")) {
    if (!data.Tag(8, "WEBP")) throw Failure{};
    const uint32_t declared = data.LE32(4);
    if (declared < 4 + 8 || declared > kMaxChunkPayload) throw Failure{};
    riffSize = declared;
    at += 12;
    size -= 12;
  }
  const bool riff = riffSize > 0;
  // ParseVP8X
  bool vp8x = false;
  int canvasWidth = 0, canvasHeight = 0;
  uint32_t flags = 0;
  if (data.Tag(at, "VP8X")) {
    if (data.LE32(at + 4) != 10) throw Failure{};
    canvasWidth = static_cast<int>(1 + data.LE24(at + 12));
    canvasHeight = static_cast<int>(1 + data.LE24(at + 15));
    if (static_cast<uint64_t>(canvasWidth) * static_cast<uint64_t>(canvasHeight) >= kMaxImageArea) throw Failure{};
    flags = data.LE32(at + 8);
    at += 18;
    size -= 18;
    vp8x = true;
  }
  features.animation = (flags & kAnimationFlag) != 0;
  if (!riff && vp8x) throw Failure{};
  features.alpha = (flags & kAlphaFlag) != 0;
  features.width = canvasWidth;
  features.height = canvasHeight;
  if (vp8x && features.animation) return features;
  // Not enough data for what follows: the VP8X header's features stand (with an ALPH
  // chunk seen meanwhile), or nothing does.
  bool alphaChunk = false;
  const auto notEnough = [&]() -> Features {
    if (!vp8x) throw Failure{};
    features.alpha = features.alpha || alphaChunk;
    return features;
  };
  if (size < 4) return notEnough();
  if ((riff && vp8x) || (!riff && !vp8x && data.Tag(at, "ALPH"))) {
    // ParseOptionalChunks
    uint64_t total = 4 + 8 + 10;
    for (;;) {
      if (size < 8) return notEnough();
      const uint32_t chunk = data.LE32(at + 4);
      if (chunk > kMaxChunkPayload) throw Failure{};
      const uint64_t onDisk = (8 + static_cast<uint64_t>(chunk) + 1) & ~1ull;
      total = static_cast<uint32_t>(total + onDisk);
      if (riffSize > 0 && total > riffSize) throw Failure{};
      if (data.Tag(at, "VP8 ") || data.Tag(at, "VP8L")) break;
      if (size < onDisk) return notEnough();
      if (data.Tag(at, "ALPH")) alphaChunk = true;
      at += onDisk;
      size -= onDisk;
    }
  }
  // ParseVP8Header
  if (size < 8) return notEnough();
  bool lossless = false;
  uint64_t compressed = 0;
  const bool vp8 = data.Tag(at, "VP8 ");
  const bool vp8l = data.Tag(at, "VP8L");
  if (vp8 || vp8l) {
    const uint32_t declared = data.LE32(at + 4);
    if (riffSize >= 12 && declared > riffSize - 12) throw Failure{};
    compressed = declared;
    at += 8;
    size -= 8;
    lossless = vp8l;
  } else {
    lossless = size >= 5 && data[at] == 0x2f && (data[at + 4] >> 5) == 0;
    compressed = size;
  }
  if (compressed > kMaxChunkPayload) throw Failure{};
  int width = 0, height = 0;
  if (!lossless) {
    if (size < 10) return notEnough();
    // VP8GetInfo
    if (!(data[at + 3] == 0x9d && data[at + 4] == 0x01 && data[at + 5] == 0x2a)) throw Failure{};
    const uint32_t bits = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
    width = static_cast<int>((data[at + 7] << 8 | data[at + 6]) & 0x3fff);
    height = static_cast<int>((data[at + 9] << 8 | data[at + 8]) & 0x3fff);
    if ((bits & 1) != 0 || ((bits >> 1) & 7) > 3 || !((bits >> 4) & 1) || (bits >> 5) >= compressed) throw Failure{};
    if (width == 0 || height == 0) throw Failure{};
  } else {
    if (size < 5) return notEnough();
    // VP8LGetInfo: 8 bits of signature, 14 and 14 of size less one, 1 of alpha, 3 of version
    if (!(data[at] == 0x2f && (data[at + 4] >> 5) == 0)) throw Failure{};
    uint64_t bits = 0;
    for (int i = 0; i < 5; ++i) bits |= static_cast<uint64_t>(data[at + i]) << (8 * i);
    width = static_cast<int>(((bits >> 8) & 0x3fff) + 1);
    height = static_cast<int>(((bits >> 22) & 0x3fff) + 1);
    features.alpha = ((bits >> 36) & 1) != 0;
  }
  if (vp8x && (canvasWidth != width || canvasHeight != height)) throw Failure{};
  features.alpha = features.alpha || alphaChunk;
  features.width = width;
  features.height = height;
  return features;
}

}  // namespace

Match WebpSignature(const HeaderBytes& bytes) {
  try {
    GetFeatures(Window(bytes));
    return bytes.size() >= kWindow ? Match::kYes : Match::kUndecided;
  } catch (const EndOfBytes&) {
    return Match::kUndecided;
  } catch (const Failure&) {
    return Match::kNo;
  }
}

void ReadWebp(const HeaderBytes& bytes, ImageHeader& header) {
  if (bytes.size() < kWindow) throw EndOfBytes{};
  const Features features = [&] {
    try {
      return GetFeatures(Window(bytes));
    } catch (const Failure&) {
      Refuse();
    }
  }();
  RefuseUnless(!features.animation);
  header.format = kWebp;
  header.width = features.width;
  header.height = features.height;
  header.type = features.alpha ? CV_8UC4 : CV_8UC3;
}

}  // namespace Velmora::ImgCodecs::Header
