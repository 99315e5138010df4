#ifndef VELMORA_IMGCODECS_FILE_WRITER_H_
#define VELMORA_IMGCODECS_FILE_WRITER_H_

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace Velmora::ImgCodecs {

// Writes `image` to `path` in the format its extension names, as the library's imwrite
// would, byte for byte, but reports a write that fails as false: some of the library's
// file writers check neither their last write nor the close, and answer true for an empty
// file on a full disk. The library encodes into memory, or for the formats it cannot
// encode into memory (Sun raster, Radiance HDR, PFM, JPEG 2000, OpenEXR) writes a scratch
// file of this process's own (scratch_file.h), never one in a shared folder; then every
// write and the close of `path` are checked here. The file is
// opened as the library opens it, so links, FIFOs and permissions act as they do there;
// a regular file left short by a failed write is removed, as the library removes what it
// failed to write. What the library refuses before it would touch the file (no writer for
// the extension, an empty image, an unsupported channel count) it still refuses itself,
// in its own words.
// True when the library's imwrite or imencode would refuse these before encoding: an
// empty image, an unsupported channel count, malformed parameters, no writer for the
// extension. The library then raises its own error.
bool RefusedBeforeWriting(const std::string& path, const cv::Mat& image, const std::vector<int>& params);

bool WriteImageFile(const std::string& path, const cv::Mat& image, const std::vector<int>& params);

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_FILE_WRITER_H_
