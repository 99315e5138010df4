/*
 * Gives the image library a file name to read from or write to when the image itself is in memory,
 * and tells from an extension or from leading bytes whether such a file is needed. On Linux the
 * contents live in a memory file reached through /proc; where that does not resolve, they go into
 * a file in a fresh private folder. A ScratchFile owns its descriptors and folder, so name() is
 * usable only while the object lives. After ForWriting, the library writes to the name first and
 * Bytes then collects the result.
 */
#include "velmora/imgcodecs/scratch_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Velmora::ImgCodecs {

namespace {

#if !defined(_WIN32)

// The entry every scratch folder holds: one name, made by this process alone.
constexpr char kEntry[] = "image";

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated; any other error, or a write of nothing, fails.
bool WriteAll(int file, const uchar* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(file, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads at explicit offsets, so a descriptor whose position is at the end still gives the whole
// file. An empty file gives an empty vector, while one that ends before the size fstat reported
// gives nullopt.
std::optional<std::vector<uchar>> ReadAll(int file) {
  struct stat status {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::vector<uchar> bytes(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return bytes;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the library can open a descriptor's /proc path: without /proc (some containers
// and chroots) it cannot, and the file must have a name in a folder of its own instead.
bool Resolves(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

#endif

}  // namespace

// The descriptors are replaced by -1 in the source, so its destructor neither closes them nor
// unlinks the entry that now belongs to the new object.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : file_(std::exchange(other.file_, -1)),
      folder_(std::exchange(other.folder_, -1)),
      folderPath_(std::move(other.folderPath_)),
      entry_(std::move(other.entry_)),
      name_(std::move(other.name_)) {}

// Windows has its own (windows_files.cc).
#if !defined(_WIN32)

ScratchFile::~ScratchFile() {
  // The entry has to go before the folder, since rmdir removes only an empty one.
  if (folder_ >= 0) {
    unlinkat(folder_, entry_.c_str(), 0);
    close(folder_);
  }
  if (!folderPath_.empty()) rmdir(folderPath_.c_str());
  if (file_ >= 0) close(file_);
}

bool ScratchFile::MakeFolder(const std::string& parent) {
  std::string path = parent + "/.velmora-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return false;
  // Recorded before the open, so that the destructor removes the folder even when opening it
  // fails.
  folderPath_ = path;
  folder_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return folder_ >= 0;
}

std::optional<ScratchFile> ScratchFile::Holding(const uchar* bytes, size_t size) {
#if defined(__linux__)
  {
    ScratchFile scratch;
    scratch.file_ = memfd_create("velmora-image", MFD_CLOEXEC);
    // When there is no memory file or its path does not resolve, control leaves this block, the
    // destructor closes the descriptor and the folder is used instead. A failed write gives up at
    // once.
    if (scratch.file_ >= 0 && Resolves(FdPath(scratch.file_))) {
      if (!WriteAll(scratch.file_, bytes, size)) return std::nullopt;
      scratch.name_ = FdPath(scratch.file_);
      return scratch;
    }
  }
#endif
  ScratchFile scratch;
  if (!scratch.MakeFolder(TemporaryFolder())) return std::nullopt;
  scratch.entry_ = kEntry;
  // O_EXCL makes the call fail if the entry already exists, and mode 0600 keeps the file to its
  // owner.
  scratch.file_ = openat(scratch.folder_, kEntry, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (scratch.file_ < 0 || !WriteAll(scratch.file_, bytes, size)) return std::nullopt;
  scratch.name_ = scratch.folderPath_ + "/" + kEntry;
  return scratch;
}

// The entry carries the extension because the library's writer picks the format by it. With /proc,
// the name is a link in the folder that leads to the memory file; without it, the writer creates a
// plain file there and file_ stays unset.
std::optional<ScratchFile> ScratchFile::ForWriting(const std::string& folder, const std::string& extension) {
  ScratchFile scratch;
  if (!scratch.MakeFolder(folder)) return std::nullopt;
  scratch.entry_ = kEntry + extension;
#if defined(__linux__)
  if (Resolves(FdPath(scratch.folder_))) {
    // The writer opens the link by its name and so writes into the memory file.
    scratch.file_ = memfd_create("velmora-image", MFD_CLOEXEC);
    if (scratch.file_ < 0 || symlinkat(FdPath(scratch.file_).c_str(), scratch.folder_, scratch.entry_.c_str()) != 0) {
      return std::nullopt;
    }
    scratch.name_ = FdPath(scratch.folder_) + "/" + scratch.entry_;
    return scratch;
  }
#endif
  scratch.name_ = scratch.folderPath_ + "/" + scratch.entry_;
  return scratch;
}

// The memory file is read through the descriptor already held. Otherwise the entry is opened
// relative to the folder's descriptor, and O_NOFOLLOW refuses a link in its place.
std::optional<std::vector<uchar>> ScratchFile::Bytes() const {
  if (file_ >= 0) return ReadAll(file_);
  const int file = openat(folder_, entry_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  std::optional<std::vector<uchar>> bytes = ReadAll(file);
  close(file);
  return bytes;
}

std::string TemporaryFolder() {
#if defined(P_tmpdir)
  return P_tmpdir;
#else
  return "/tmp";
#endif
}

#endif

// "a.png" gives ".", "/a.png" gives "/" and "/x/a.png" gives "/x".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Takes the last dot and at most 128 letters or digits after it, so "a.tar.gz" gives ".gz" and
// "a.png?x" gives ".png".
std::string LibraryExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return "";
  size_t end = dot + 1;
  while (end < name.size() && end - dot <= 128 && std::isalnum(static_cast<unsigned char>(name[end]))) ++end;
  return name.substr(dot, end - dot);
}

bool EncodesInMemory(const std::string& name) {
  static const char* const kInMemory[] = {".bmp", ".dib", ".jpeg", ".jpg", ".jpe", ".png",  ".webp", ".pbm",
                                          ".pgm", ".ppm", ".pxm",  ".pnm", ".pam", ".tiff", ".tif"};
  std::string extension = LibraryExtension(name);
  // Lowercased for the comparison, so ".JPG" matches ".jpg"; a name without a dot matches nothing.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : kInMemory) {
    if (extension == known) return true;
  }
  return false;
}

bool DecodesInMemory(const uchar* bytes, size_t size) {
  // Lengths are passed explicitly because some signatures contain zero bytes, where a string
  // length would stop early. The size is checked before comparing, so short input is not read past
  // its end.
  const auto starts = [bytes, size](const char* signature, size_t length, size_t at = 0) {
    return size >= at + length && std::memcmp(bytes + at, signature, length) == 0;
  };
  const bool pxm = size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' && std::isspace(bytes[2]);
  return pxm || starts("BM", 2) || starts("\xFF\xD8\xFF", 3) || starts("\x89PNG\r\n\x1A\n", 8) ||
         starts("II\x2A\x00", 4) || starts("MM\x00\x2A", 4) || starts("II\x2B\x00", 4) || starts("MM\x00\x2B", 4) ||
         (starts("RIFF", 4) && starts("WEBP", 4, 8)) || starts("\x00\x00\x00\x0CjP  \r\n\x87\n", 12) ||
         starts("\xFF\x4F\xFF\x51", 4);
}

}  // namespace Velmora::ImgCodecs
