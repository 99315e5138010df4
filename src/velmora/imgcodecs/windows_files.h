#ifndef VELMORA_IMGCODECS_WINDOWS_FILES_H_
#define VELMORA_IMGCODECS_WINDOWS_FILES_H_

#include <cstdio>
#include <optional>
#include <string>

namespace Velmora::ImgCodecs {

// Windows' wide API for the file names JavaScript passes as UTF-8: the library's own file
// functions take narrow names in the ANSI code page, in which most of Unicode cannot be
// written (windows_files.cc, built on Windows only).

// `utf8` as UTF-16, the form Windows' file functions take.
std::wstring Wide(const std::string& utf8);

// The file opened as the library's writers open theirs (fopen "wb"), by its wide name.
std::FILE* OpenForWriting(const std::string& path);

// Which file an open stream writes, when it is a regular file on a disk.
struct FileIdentity {
  unsigned long volume = 0;
  unsigned long indexHigh = 0;
  unsigned long indexLow = 0;
};
std::optional<FileIdentity> RegularFileIdentity(std::FILE* file);

// Removes `path` when it still names that very file, not a link to it or anything else.
void RemoveIfSame(const std::string& path, const FileIdentity& identity);

}  // namespace Velmora::ImgCodecs

#endif  // VELMORA_IMGCODECS_WINDOWS_FILES_H_
