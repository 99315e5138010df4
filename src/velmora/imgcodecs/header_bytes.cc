/*
 * Presents several separate spans as one run of bytes. At remembers the span it last found, which
 * makes forward reads cheap, and Copy relies on that remembered place.
 */
#include <algorithm>
#include <cstring>

#include "velmora/imgcodecs/header_parsing.h"
#include "velmora/imgcodecs/image_header.h"

namespace Velmora::ImgCodecs {

// Keeps the pointer to the spans, so the array must outlive this object.
HeaderBytes::HeaderBytes(const Span* spans, size_t count) : one_{nullptr, 0}, spans_(spans), size_(0) {
  for (size_t i = 0; i < count; ++i) size_ += spans[i].size;
}

int HeaderBytes::At(uint64_t offset) const {
  if (offset >= size_) return -1;
  // The search only moves forward, so an earlier offset restarts it.
  if (offset < lastStart_) {
    last_ = 0;
    lastStart_ = 0;
  }
  // With spans of 4 and 6 bytes, offset 7 stops at the second span, index 3.
  while (offset - lastStart_ >= spans_[last_].size) {
    lastStart_ += spans_[last_].size;
    ++last_;
  }
  return spans_[last_].data[offset - lastStart_];
}

bool HeaderBytes::Copy(uint64_t offset, void* out, size_t count) const {
  if (!Has(offset, count)) return false;
  auto* to = static_cast<uint8_t*>(out);
  while (count > 0) {
    At(offset);  // finds the span
    const size_t within = offset - lastStart_;
    const size_t run = std::min(count, spans_[last_].size - within);
    std::memcpy(to, spans_[last_].data + within, run);
    to += run;
    offset += run;
    count -= run;
  }
  return true;
}

namespace Header {

// A mismatch decides at once; running out of bytes while all match stays undecided.
Match Starts(const HeaderBytes& bytes, uint64_t at, const char* literal, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const int byte = bytes.At(at + i);
    if (byte < 0) return Match::kUndecided;
    if (byte != static_cast<uint8_t>(literal[i])) return Match::kNo;
  }
  return Match::kYes;
}

}  // namespace Header

}  // namespace Velmora::ImgCodecs
