#ifndef VELMORA_IMGCODECS_FILE_READER_H_
#define VELMORA_IMGCODECS_FILE_READER_H_

#include <opencv2/core.hpp>

#include <optional>
#include <string>

namespace Velmora::ImgCodecs {

// The bytes of the regular file at `path`, read whole into warm memory as one row of 8-bit
// values (empty when a read fails or the file is empty); none when `path` names no regular
// file that can be opened (a missing file, a folder, a FIFO, a device) or the file holds
// more than the library decodes from memory (2^31 - 1 bytes): the library's own imread
// then judges the path.
std::optional<cv::Mat> ReadFileBytes(const std::string& path);

// The library's imread of the file JavaScript names `path`. On Windows, whose library opens
// names in the ANSI code page, the file's bytes are read through the wide API and decoded
// from memory (windows_files.cc).
cv::Mat ReadImageFile(const std::string& path, int flags);

// `path` as the library's own file functions must be given it: the same string, or on
// Windows a name in the code page they open names in that leads to the same file (its short
// name, for an existing file that has one); none when there is no such name.
std::optional<std::string> LibraryPath(const std::string& path);

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_FILE_READER_H_
