#include "velmora/imgcodecs/file_writer.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <exception>
#include <optional>

#include "velmora/imgcodecs/file_reader.h"
#include "velmora/imgcodecs/scratch_file.h"

#if defined(_WIN32)
#include "velmora/imgcodecs/windows_files.h"
#else
#include <sys/stat.h>
#endif

namespace Velmora::ImgCodecs {

namespace {

// The library's limit on encoder parameters, at its default: 50 pairs.
constexpr size_t kLibraryMostParams = 100;

// Writes `bytes` to `file`, then closes it: false if any of it fails.
bool WriteAndClose(std::FILE* file, const std::vector<uchar>& bytes) {
  bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  written = std::fflush(file) == 0 && written;
  return std::fclose(file) == 0 && written;
}

// The bytes the library's imencode makes of `image`; nullopt when it fails, which imwrite
// reports as a file not written.
std::optional<std::vector<uchar>> EncodeInMemory(const std::string& path, const cv::Mat& image,
                                                 const std::vector<int>& params) {
  std::vector<uchar> bytes;
  try {
    if (!cv::imencode(path, image, bytes, params)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return bytes;
}

// Writes `bytes` to `path`, checking every step; a regular file left short is removed.
bool WriteChecked(const std::string& path, const std::vector<uchar>& bytes) {
#if defined(_WIN32)
  std::FILE* file = OpenForWriting(path);
  if (file == nullptr) return false;
  const std::optional<FileIdentity> regular = RegularFileIdentity(file);
  if (WriteAndClose(file, bytes)) return true;
  if (regular) RemoveIfSame(path, *regular);
  return false;
#else
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  struct stat opened {};
  const bool regular = fstat(fileno(file), &opened) == 0 && S_ISREG(opened.st_mode);
  if (WriteAndClose(file, bytes)) return true;
  // Only the very file written: never what a link points through, a device or a FIFO.
  struct stat named {};
  if (regular && lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    std::remove(path.c_str());
  }
  return false;
#endif
}

}  // namespace

bool RefusedBeforeWriting(const std::string& path, const cv::Mat& image, const std::vector<int>& params) {
  const int channels = image.channels();
  return image.empty() || (channels != 1 && channels != 3 && channels != 4) || params.size() % 2 != 0 ||
         params.size() > kLibraryMostParams || !cv::haveImageWriter(path);
}

bool WriteImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params) {
  if (RefusedBeforeWriting(path, image, params)) return cv::imwrite(path, image, params);
  std::optional<std::vector<uchar>> bytes;
  if (EncodesInMemory(path)) {
    bytes = EncodeInMemory(path, image, params);
  } else {
    // The library's own imwrite, into a scratch file beside `path` (on Windows, in the
    // user's own temporary folder): its checks, refusals and conversions stand as they are.
    // Where none can be made, it writes `path` itself, as it would have, by the name it can
    // open.
    std::optional<ScratchFile> scratch = ScratchFile::ForWriting(FolderOf(path), LibraryExtension(path));
    if (!scratch) {
      const std::optional<std::string> name = LibraryPath(path);
      return name && cv::imwrite(*name, image, params);
    }
    if (cv::imwrite(scratch->name(), image, params)) bytes = scratch->Bytes();
  }
  return bytes && WriteChecked(path, *bytes);
}

}  // namespace Velmora::ImgCodecs
