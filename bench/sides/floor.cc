// The same operations as the Node.js benchmark, calling the library directly from C++:
//   bare   the library call alone, on matrices made before timing starts;
//   bare new  the same with a new destination matrix per call, as a caller keeping each
//          result makes it;
//   bare fresh  the same with the new matrix in memory never used before (mapped for the
//          call and unmapped after it), where a result lands whose allocator has none warm;
//   floor  the call plus what any binding must do: copy the input into a fresh source
//          matrix, let the call make a fresh destination, copy the result out into fresh
//          memory.
// Usage: floor <image-dir>, then one command per line on stdin:
//   threads <n|default>        sets the library's thread count
//   <op>:<W>x<H> <calls>       times one batch of <calls> calls each way and prints
//                              {"bare_ns": ..., "bare_new_ns": ..., "bare_fresh_ns": ...,
//                              "floor_ns": ...}, nanoseconds per call (the pixel operations
//                              have bare_new_ns and bare_fresh_ns)
//   bare <op>:<W>x<H> <calls>  the bare batch alone: {"bare_ns": ...}
// The Node.js benchmark drives it batch by batch, interleaved with its own batches, so that
// both sides meet the same state of the machine.
#include <sys/mman.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The benchmark's test picture, byte for byte the one bench/images.js makes.
std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3);
  size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) bytes[i++] = static_cast<uint8_t>((x + 2 * y + 40 * c + ((x * y) >> 6)) & 255);
  return bytes;
}

// Nanoseconds per call of `run` over one batch of `calls` calls, after a few untimed ones
// (as the Node.js side warms up before each of its batches).
double BatchNs(int calls, const std::function<void()>& run) {
  for (int i = 0; i < std::min(calls, 5); ++i) run();
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) run();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

// What a binding must do with the result: a copy into memory of its own.
void CopyOut(const cv::Mat& result) {
  const size_t size = result.total() * result.elemSize();
  std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
  std::memcpy(out.get(), result.data, size);
  volatile uint8_t sink = out[size / 2];
  (void)sink;
}

cv::Mat CopyIn(const std::vector<uint8_t>& bytes, int width, int height) {
  cv::Mat source(height, width, CV_8UC3);
  std::memcpy(source.data, bytes.data(), bytes.size());
  return source;
}

using Operation = std::function<void(const cv::Mat& source, cv::Mat& destination)>;

Operation Transform(const std::string& op, int width, int height) {
  if (op == "gaussianBlur 3x3") return [](const cv::Mat& s, cv::Mat& d) { cv::GaussianBlur(s, d, {3, 3}, 0); };
  if (op == "gaussianBlur 5x5 s1.5") return [](const cv::Mat& s, cv::Mat& d) { cv::GaussianBlur(s, d, {5, 5}, 1.5); };
  if (op == "resize half linear")
    return [=](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, {width / 2, height / 2}, 0, 0, cv::INTER_LINEAR); };
  if (op == "resize half area")
    return [=](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, {width / 2, height / 2}, 0, 0, cv::INTER_AREA); };
  if (op == "cvtColor BGR2GRAY") return [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGR2GRAY); };
  if (op == "cvtColor BGR2RGB") return [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGR2RGB); };
  return nullptr;
}

// The bare call and the call with a binding's copies, for one operation and size.
struct Contenders {
  std::function<void()> bare;
  std::function<void()> floor;
  std::function<void()> bareNew;  // only for the pixel operations
  std::function<void()> bareFresh;
};

// A matrix of the shape and type `like` gives, in pages mapped now; unmapped with it.
cv::Mat FreshLike(const cv::Mat& like) {
  const size_t bytes = like.total() * like.elemSize();
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return cv::Mat(like.dims, like.size.p, like.type(), pages);
}

Contenders Prepare(const std::string& dir, const std::string& op, int width, int height) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(Pattern(width, height));
  const std::string file = dir + "/" + std::to_string(width) + "x" + std::to_string(height);
  if (Operation transform = Transform(op, width, height)) {
    auto source = std::make_shared<cv::Mat>(CopyIn(*bytes, width, height));
    auto destination = std::make_shared<cv::Mat>();
    return {[=] { transform(*source, *destination); },
            [=] {
              cv::Mat fresh;
              transform(CopyIn(*bytes, width, height), fresh);
              CopyOut(fresh);
            },
            [=] {
              cv::Mat fresh;
              transform(*source, fresh);
            },
            [=, shape = std::make_shared<cv::Mat>()] {
              if (shape->empty()) transform(*source, *shape);
              cv::Mat fresh = FreshLike(*shape);
              transform(*source, fresh);
              munmap(fresh.data, fresh.total() * fresh.elemSize());
            }};
  }
  if (op == "imread png" || op == "imread jpeg") {
    const std::string path = file + (op == "imread png" ? ".png" : ".jpg");
    return {[=] { cv::imread(path); }, [=] { CopyOut(cv::imread(path)); }};
  }
  if (op == "imwrite png" || op == "imwrite jpeg") {
    const std::string path = file + "-native" + (op == "imwrite png" ? ".png" : ".jpg");
    auto source = std::make_shared<cv::Mat>(CopyIn(*bytes, width, height));
    return {[=] { cv::imwrite(path, *source); }, [=] { cv::imwrite(path, CopyIn(*bytes, width, height)); }};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <image-dir>, commands on stdin\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int defaultThreads = cv::getNumThreads();
  std::map<std::string, Contenders> prepared;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("threads ", 0) == 0) {
      const std::string count = line.substr(8);
      cv::setNumThreads(count == "default" ? defaultThreads : std::atoi(count.c_str()));
      std::printf("{}\n");
    } else {
      const bool bareOnly = line.rfind("bare ", 0) == 0;
      if (bareOnly) line = line.substr(5);
      const size_t colon = line.rfind(':');
      const size_t times = line.rfind('x');
      const size_t space = line.rfind(' ');
      if (colon == std::string::npos || times == std::string::npos || space == std::string::npos || times < colon) {
        std::fprintf(stderr, "bad command: %s\n", line.c_str());
        return 2;
      }
      const std::string key = line.substr(0, space);
      auto found = prepared.find(key);
      if (found == prepared.end()) {
        Contenders contenders = Prepare(dir, line.substr(0, colon), std::atoi(line.c_str() + colon + 1),
                                        std::atoi(line.c_str() + times + 1));
        if (!contenders.bare) {
          std::fprintf(stderr, "unknown operation: %s\n", key.c_str());
          return 2;
        }
        found = prepared.emplace(key, std::move(contenders)).first;
      }
      const int calls = std::max(1, std::atoi(line.c_str() + space + 1));
      const double bare = BatchNs(calls, found->second.bare);
      if (bareOnly) {
        std::printf("{\"bare_ns\":%.0f}\n", bare);
      } else if (found->second.bareNew) {
        const double floor = BatchNs(calls, found->second.floor);
        const double bareNew = BatchNs(calls, found->second.bareNew);
        const double bareFresh = BatchNs(calls, found->second.bareFresh);
        std::printf("{\"bare_ns\":%.0f,\"bare_new_ns\":%.0f,\"bare_fresh_ns\":%.0f,\"floor_ns\":%.0f}\n", bare, bareNew,
                    bareFresh, floor);
      } else {
        const double floor = BatchNs(calls, found->second.floor);
        std::printf("{\"bare_ns\":%.0f,\"floor_ns\":%.0f}\n", bare, floor);
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
