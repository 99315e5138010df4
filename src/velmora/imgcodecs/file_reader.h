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

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_FILE_READER_H_
