/*
 * Reads a regular file through POSIX calls into a single-row matrix, and passes the other two
 * operations straight to the library or back to the caller.
 */
#include "velmora/imgcodecs/file_reader.h"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <climits>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "velmora/common/block_pool.h"

namespace Velmora::ImgCodecs {

// Windows has its own (windows_files.cc).
#if !defined(_WIN32)

namespace {

// Owns the descriptor, so every return path closes it; copying is deleted because two owners would
// close it twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<cv::Mat> ReadFileBytes(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  // The order matters: status is examined only after open and fstat succeed. The size limit exists
  // because the length becomes a column count, which is an int.
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > INT_MAX) {
    return std::nullopt;
  }
  if (status.st_size == 0) return cv::Mat();
  cv::Mat bytes;
  // Set before create, which allocates through it.
  bytes.allocator = Common::BlockPool::Allocator();
  bytes.create(1, static_cast<int>(status.st_size), CV_8U);
  size_t done = 0;
  while (done < bytes.total()) {
    const ssize_t got = read(file.get(), bytes.data + done, bytes.total() - done);
    if (got < 0 && errno == EINTR) continue;
    // A failed read discards the bytes already gathered.
    if (got < 0) return cv::Mat();
    if (got == 0) break;  // the file shrank since
    done += static_cast<size_t>(got);
  }
  if (done == 0) return cv::Mat();
  // If 1000 bytes were expected and 600 arrived, the result is a 1 x 600 view of the same buffer.
  return done == bytes.total() ? bytes : bytes.colRange(0, static_cast<int>(done));
}

cv::Mat ReadImageFile(const std::string& path, int flags) { return cv::imread(path, flags); }

std::optional<std::string> LibraryPath(const std::string& path) { return path; }

#endif

}  // namespace Velmora::ImgCodecs
