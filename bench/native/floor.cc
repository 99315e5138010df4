// The same operations as the Node.js benchmark, calling the library directly from C++:
//   bare   the library call alone, on matrices made before timing starts;
//   floor  the call plus what any binding must do: copy the input into a fresh source
//          matrix, let the call make a fresh destination, copy the result out into fresh
//          memory.
// Usage: floor <image-dir> <threads|default> <batches> <min-batch-ms> op:WxH ...
// Prints one JSON object per op: {"op", "size", "bare_ns", "floor_ns"} (medians of
// the per-call time of each batch, after a warm-up).
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int batches;
  double minBatchNs;
};

// The benchmark's test picture, byte for byte the one bench/images.js makes.
std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3);
  size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) bytes[i++] = static_cast<uint8_t>((x + 2 * y + 40 * c + ((x * y) >> 6)) & 255);
  return bytes;
}

// Median per-call nanoseconds of `run`, over batches long enough to time reliably.
double MedianNs(const Settings& settings, const std::function<void()>& run) {
  run();
  const auto once = Clock::now();
  run();
  const double single = std::chrono::duration<double, std::nano>(Clock::now() - once).count();
  const int calls = std::max(1, static_cast<int>(settings.minBatchNs / std::max(single, 1.0)));
  std::vector<double> perCall;
  for (int b = 0; b < settings.batches; ++b) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) run();
    perCall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
  }
  std::nth_element(perCall.begin(), perCall.begin() + perCall.size() / 2, perCall.end());
  return perCall[perCall.size() / 2];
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

void Measure(const Settings& settings, const std::string& dir, const std::string& op, int width, int height) {
  const std::vector<uint8_t> bytes = Pattern(width, height);
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string file = dir + "/" + size;
  double bare = 0, floor = 0;
  if (Operation transform = Transform(op, width, height)) {
    const cv::Mat source = CopyIn(bytes, width, height);
    cv::Mat destination;
    bare = MedianNs(settings, [&] { transform(source, destination); });
    floor = MedianNs(settings, [&] {
      cv::Mat fresh;
      transform(CopyIn(bytes, width, height), fresh);
      CopyOut(fresh);
    });
  } else if (op == "imread png" || op == "imread jpeg") {
    const std::string path = file + (op == "imread png" ? ".png" : ".jpg");
    bare = MedianNs(settings, [&] { cv::imread(path); });
    floor = MedianNs(settings, [&] { CopyOut(cv::imread(path)); });
  } else if (op == "imwrite png" || op == "imwrite jpeg") {
    const std::string path = file + "-native" + (op == "imwrite png" ? ".png" : ".jpg");
    const cv::Mat source = CopyIn(bytes, width, height);
    bare = MedianNs(settings, [&] { cv::imwrite(path, source); });
    floor = MedianNs(settings, [&] { cv::imwrite(path, CopyIn(bytes, width, height)); });
  } else {
    std::fprintf(stderr, "unknown operation: %s\n", op.c_str());
    std::exit(2);
  }
  std::printf("{\"op\":\"%s\",\"size\":\"%s\",\"bare_ns\":%.0f,\"floor_ns\":%.0f}\n", op.c_str(), size.c_str(), bare, floor);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s <image-dir> <threads|default> <batches> <min-batch-ms> op:WxH ...\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (std::string(argv[2]) != "default") cv::setNumThreads(std::atoi(argv[2]));
  const Settings settings{std::atoi(argv[3]), std::atof(argv[4]) * 1e6};
  for (int i = 5; i < argc; ++i) {
    const std::string spec = argv[i];
    const size_t colon = spec.rfind(':');
    const size_t times = spec.rfind('x');
    if (colon == std::string::npos || times == std::string::npos || times < colon) {
      std::fprintf(stderr, "bad operation spec: %s\n", spec.c_str());
      return 2;
    }
    Measure(settings, dir, spec.substr(0, colon), std::atoi(spec.c_str() + colon + 1), std::atoi(spec.c_str() + times + 1));
  }
  return 0;
}
