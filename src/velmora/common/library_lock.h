#ifndef VELMORA_COMMON_LIBRARY_LOCK_H_
#define VELMORA_COMMON_LIBRARY_LOCK_H_

namespace Velmora::Common {

// How a call uses the library's process-wide state. cv::setNumThreads replaces the thread
// pool that running calls are using, so it waits for them, and they for it; the rest share.
enum class LibraryAccess {
  kNone,       // no library call at all
  kShared,     // library work: any number at once, from any environment or thread
  kExclusive,  // changes the library's thread pool
};

// Holds the process-wide library lock for its lifetime, as `access` needs. A waiting
// exclusive holder goes before new shared ones, so a thread-count change is not starved by
// a steady stream of calls. Not reentrant: a thread takes it once at a time.
class LibraryWork {
 public:
  explicit LibraryWork(LibraryAccess access);
  ~LibraryWork();
  LibraryWork(const LibraryWork&) = delete;
  LibraryWork& operator=(const LibraryWork&) = delete;

 private:
  LibraryAccess access_;
};

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_LIBRARY_LOCK_H_
