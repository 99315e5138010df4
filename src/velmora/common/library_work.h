#ifndef VELMORA_COMMON_LIBRARY_WORK_H_
#define VELMORA_COMMON_LIBRARY_WORK_H_

namespace Velmora::Common {

// How a call uses the library's process-wide state. cv::setNumThreads replaces the thread
// pool that running calls are using, so it waits for them, and they for it; the rest share.
enum class LibraryAccess {
  kNone,       // no library call at all
  kShared,     // library work: any number at once, from any environment or thread
  kExclusive,  // changes the library's thread pool
};

// Holds the library lock for its lifetime, as `access` needs. There is one lock per
// library: a copy of the addon that links OpenCV statically has a library of its own, and
// copies that share the system's OpenCV share one lock, the first copy's (see
// library_work.cc). A waiting exclusive holder goes before new shared ones, so a
// thread-count change is not starved by a steady stream of calls. Not reentrant: a
// thread takes it once at a time.
class LibraryWork {
 public:
  explicit LibraryWork(LibraryAccess access);
  ~LibraryWork();
  LibraryWork(const LibraryWork&) = delete;
  LibraryWork& operator=(const LibraryWork&) = delete;

 private:
  LibraryAccess access_;
};

// False when another copy of the addon in this process uses the same library under a
// lock this copy cannot share (a release from before the lock was shared): changing the
// thread pool could then race with that copy's calls.
bool LibraryLockShared();

// True while no call of this copy of the addon holds the library: a hint, for work that
// may use the library's threads when nobody else needs them.
bool LibraryIdle();

// Marks the current thread as running a job of libuv's pool (a Promise call or a chain)
// for its lifetime, and counts it among the jobs running.
class PoolJob {
 public:
  PoolJob();
  ~PoolJob();
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;
};

// True on a thread of a pool job while the jobs running leave no room for the library's
// threads beside them: each job keeps a core busy, and the library would spread a call
// over its thread count on top. Such a job's library calls then run on its own thread
// (RunLibrary, operation.h). A job alone on the pool, or with few enough others, keeps
// the library's parallelism, and so does every synchronous call. Asked under the library
// lock, which keeps the thread count from changing meanwhile.
bool PoolCrowded();

}  // namespace Velmora::Common

#endif  // VELMORA_COMMON_LIBRARY_WORK_H_
