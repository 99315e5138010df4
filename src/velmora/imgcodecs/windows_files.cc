// Windows only (binding.gyp): file names through the wide API, and the scratch files of
// the formats the library reads or writes only through a file.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "velmora/imgcodecs/windows_files.h"

#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>
#include <random>
#include <utility>
#include <vector>

#include "velmora/common/block_pool.h"
#include "velmora/imgcodecs/file_reader.h"
#include "velmora/imgcodecs/imgcodecs_calls.h"
#include "velmora/imgcodecs/scratch_file.h"

namespace Velmora::ImgCodecs {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// `wide` in the code page the narrow file functions use (the ANSI one, unless a program
// switched them to the OEM one), when it can be written there and reads back the same.
std::optional<std::string> InFileCodePage(const std::wstring& wide) {
  const UINT page = AreFileApisANSI() ? GetACP() : GetOEMCP();
  // UTF-8 takes neither the flag nor the question whether a character was replaced.
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL replaced = FALSE;
  BOOL* asked = page == CP_UTF8 ? nullptr : &replaced;
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(page, flags, wide.data(), length, nullptr, 0, nullptr, asked);
  if (size <= 0 || replaced) return std::nullopt;
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(page, flags, wide.data(), length, narrow.data(), size, nullptr, asked);
  const int back = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), size, nullptr, 0);
  std::wstring again(static_cast<size_t>(std::max(back, 0)), L'\0');
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, narrow.data(), size, again.data(), back);
  if (replaced || again != wide) return std::nullopt;
  return narrow;
}

std::optional<std::vector<uchar>> ReadWhole(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > INT_MAX ||
      !SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return std::nullopt;
  }
  std::vector<uchar> bytes(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr) || got == 0) {
      return std::nullopt;
    }
    done += got;
  }
  return bytes;
}

bool WriteWhole(HANDLE file, const uchar* data, size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// A security descriptor whose list grants the process's own user everything and no one
// else anything, inherited by what is made inside, and closed to what the parent folder
// grants.
class OwnerOnly {
 public:
  bool Make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    CloseHandle(token);
    if (!got) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(aclSize);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return true;
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

std::string RandomName() {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string name = "velmora-";
  for (int i = 0; i < 4; ++i) {
    const unsigned int value = device();
    for (int shift = 0; shift < 32; shift += 4) name += kDigits[(value >> shift) & 15];
  }
  return name;
}

// ScratchFile keeps Windows handles in its descriptor fields, as Windows allows: a handle's
// value fits 32 bits, and INVALID_HANDLE_VALUE is -1, the fields' "none".
int AsField(HANDLE handle) { return static_cast<int>(HandleToLong(handle)); }
HANDLE FromField(int field) { return LongToHandle(field); }

// The scratch file's entry, made new in `folder` and held open, shared for reading and
// writing (the library opens it by name) but not for deleting or renaming.
HANDLE MakeEntry(const std::string& folder, const std::string& entry) {
  return CreateFileW(Wide(folder + "\\" + entry).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

}  // namespace

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::optional<std::string> LibraryPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (std::optional<std::string> narrow = InFileCodePage(wide)) return narrow;
  // An existing file's short name, where the volume keeps them, is plain ASCII.
  const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring shortName(size, L'\0');
  const DWORD written = GetShortPathNameW(wide.c_str(), shortName.data(), size);
  if (written == 0 || written >= size) return std::nullopt;
  shortName.resize(written);
  return InFileCodePage(shortName);
}

std::optional<cv::Mat> ReadFileBytes(const std::string& path) {
  const Handle file(
      CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size) ||
      size.QuadPart > INT_MAX) {
    return std::nullopt;
  }
  if (size.QuadPart == 0) return cv::Mat();
  cv::Mat bytes;
  bytes.allocator = Common::BlockPool::Allocator();
  bytes.create(1, static_cast<int>(size.QuadPart), CV_8U);
  size_t done = 0;
  while (done < bytes.total()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data + done, static_cast<DWORD>(bytes.total() - done), &got, nullptr))
      return cv::Mat();
    if (got == 0) break;  // the file shrank since
    done += got;
  }
  if (done == 0) return cv::Mat();
  return done == bytes.total() ? bytes : bytes.colRange(0, static_cast<int>(done));
}

cv::Mat ReadImageFile(const std::string& path, int flags) {
  const std::optional<cv::Mat> bytes = ReadFileBytes(path);
  if (!bytes) {
    const std::optional<std::string> name = LibraryPath(path);
    return name ? cv::imread(*name, flags) : cv::Mat();
  }
  if (bytes->empty()) return cv::Mat();
  // Into ordinary memory, as the library's imread decodes; what it reads only through a
  // file, from a scratch file.
  if (!DecodesInMemory(bytes->data, bytes->total())) {
    const std::optional<ScratchFile> scratch = ScratchFile::Holding(bytes->data, bytes->total());
    return scratch ? cv::imread(scratch->name(), flags) : cv::Mat();
  }
  return cv::imdecode(EndedAsInAFile(*bytes), flags);
}

std::FILE* OpenForWriting(const std::string& path) {
  // As the C runtime's fopen "wb" opens it, with the right to read the file's attributes
  // added, which telling the written file apart later takes.
  const HANDLE handle =
      CreateFileW(Wide(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) _close(descriptor);
  return file;
}

std::optional<FileIdentity> RegularFileIdentity(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

void RemoveIfSame(const std::string& path, const FileIdentity& identity) {
  // The name itself, not what a link there leads to; removed through the handle checked.
  const Handle named(CreateFileW(Wide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!named.valid() || !GetFileInformationByHandle(named.get(), &information)) return;
  if (information.dwVolumeSerialNumber != identity.volume || information.nFileIndexHigh != identity.indexHigh ||
      information.nFileIndexLow != identity.indexLow) {
    return;
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(named.get(), FileDispositionInfo, &disposition, sizeof(disposition));
}

// The scratch file's folder is made in the user's own temporary folder, with a list that
// lets no one else in, whatever folder the caller names: a folder beside the file being
// written may be open to others. The folder is held open without sharing its deletion, so
// that no one can rename it and put another in its place while the library opens its name.
bool ScratchFile::MakeFolder(const std::string&) {
  const std::string parent = TemporaryFolder();
  OwnerOnly security;
  if (parent.empty() || !security.Make()) return false;
  for (int attempt = 0; attempt < 16 && folderPath_.empty(); ++attempt) {
    const std::string path = parent + "\\" + RandomName();
    if (CreateDirectoryW(Wide(path).c_str(), security.attributes()))
      folderPath_ = path;
    else if (GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  if (folderPath_.empty()) return false;
  folder_ = AsField(CreateFileW(Wide(folderPath_).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // The library opens names in the narrow code page: the folder needs a name there.
  std::optional<std::string> name = folder_ != -1 ? LibraryPath(folderPath_) : std::nullopt;
  if (!name) {
    if (folder_ != -1) CloseHandle(FromField(std::exchange(folder_, -1)));
    RemoveDirectoryW(Wide(folderPath_).c_str());
    folderPath_.clear();
    return false;
  }
  name_ = std::move(*name);
  return true;
}

ScratchFile::~ScratchFile() {
  // Only what was made is removed, by the narrow names made for it, which allocate nothing.
  if (file_ != -1) CloseHandle(FromField(file_));
  if (!entry_.empty()) {
    DeleteFileA(name_.c_str());
    name_.resize(name_.size() - entry_.size() - 1);
  }
  if (folder_ != -1) CloseHandle(FromField(folder_));
  if (!name_.empty()) RemoveDirectoryA(name_.c_str());
}

std::optional<ScratchFile> ScratchFile::Holding(const uchar* bytes, size_t size) {
  ScratchFile scratch;
  if (!scratch.MakeFolder(TemporaryFolder())) return std::nullopt;
  std::string entry = "image";
  std::string name = scratch.name_ + "\\" + entry;
  scratch.file_ = AsField(MakeEntry(scratch.folderPath_, entry));
  if (scratch.file_ == -1) return std::nullopt;
  scratch.name_ = std::move(name);
  scratch.entry_ = std::move(entry);
  if (!WriteWhole(FromField(scratch.file_), bytes, size)) return std::nullopt;
  return scratch;
}

std::optional<ScratchFile> ScratchFile::ForWriting(const std::string& folder, const std::string& extension) {
  ScratchFile scratch;
  if (!scratch.MakeFolder(folder)) return std::nullopt;
  std::string entry = "image" + extension;
  std::string name = scratch.name_ + "\\" + entry;
  scratch.file_ = AsField(MakeEntry(scratch.folderPath_, entry));
  if (scratch.file_ == -1) return std::nullopt;
  scratch.name_ = std::move(name);
  scratch.entry_ = std::move(entry);
  return scratch;
}

std::optional<std::vector<uchar>> ScratchFile::Bytes() const { return ReadWhole(FromField(file_)); }

std::string TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD size = GetTempPathW(MAX_PATH + 2, buffer);
  if (size == 0 || size > MAX_PATH + 1) return std::string();
  std::wstring folder(buffer, size);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return Utf8(folder);
}

}  // namespace Velmora::ImgCodecs
