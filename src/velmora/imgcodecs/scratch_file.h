#ifndef VELMORA_IMGCODECS_SCRATCH_FILE_H_
#define VELMORA_IMGCODECS_SCRATCH_FILE_H_

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Velmora::ImgCodecs {

// A file that only this process can reach, for the library's codecs that read or write
// only through a file name (Sun raster, Radiance HDR, PFM, JPEG 2000, OpenEXR). The
// library's own way, a name in the shared temporary folder that it removes and opens
// again, lets another local user read the image, or plant a link or a FIFO there.
//
// On Linux the bytes live in memory (memfd_create) and never in any folder: the library
// reaches them through /proc/self/fd. A writer chooses its format by the name's
// extension, so for writing the name is a link of that extension in a folder made for the
// purpose (mkdtemp, mode 0700) and reached through a descriptor of that folder, so that
// renaming it leads nowhere else. Other POSIX systems, and Linux without /proc, keep the
// file itself in such a folder. On Windows the file is made new in a folder of the user's
// own temporary folder that only that user may enter, whichever folder was asked for, and
// both are held open so that neither can be renamed or removed meanwhile; the library is
// given a name in the code page it opens names in (windows_files.cc). Whatever was made is
// removed when the ScratchFile goes, on every path.
class ScratchFile {
 public:
  // A file holding `bytes`, for the library to read by name.
  static std::optional<ScratchFile> Holding(const uchar* bytes, size_t size);
  // An empty file for the library to write, named with `extension` (".hdr") and reached
  // through a folder made in `folder`.
  static std::optional<ScratchFile> ForWriting(const std::string& folder, const std::string& extension);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&&) = delete;
  ScratchFile(const ScratchFile&) = delete;
  ~ScratchFile();

  // The name to hand the library.
  const std::string& name() const { return name_; }
  // What the file holds now; nullopt when it cannot be read back.
  std::optional<std::vector<uchar>> Bytes() const;

 private:
  ScratchFile() = default;
  bool MakeFolder(const std::string& parent);

  int file_ = -1;    // the file's descriptor (on Windows, its handle)
  int folder_ = -1;  // the made folder's descriptor, when there is one (on Windows, its handle)
  std::string folderPath_;
  std::string entry_;  // the file's (or link's) name in that folder
  std::string name_;
};

// The system's folder for temporary files (for a scratch folder when no other place fits);
// on Windows the user's own.
std::string TemporaryFolder();

// The folder a path's file is in, as the system would find it ("." for a bare name).
std::string FolderOf(const std::string& path);

// The extension the library chooses a writer by: the letters and digits after the last
// '.', with the dot, or "" when there is no '.'.
std::string LibraryExtension(const std::string& name);

// True when the library encodes the format `name` names into memory, false for the
// formats it can only write through a file (and any it may learn later).
bool EncodesInMemory(const std::string& name);

// True when the library decodes `bytes` from memory, judged by the signatures of the
// formats it reads that way; anything else it would decode through a file.
bool DecodesInMemory(const uchar* bytes, size_t size);

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_SCRATCH_FILE_H_
