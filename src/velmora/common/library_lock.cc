#include "velmora/common/library_lock.h"

#if defined(_WIN32)
#include <shared_mutex>
#else
#include <pthread.h>
#endif

namespace Velmora::Common {

namespace {

// One lock for the process: every environment of it shares the library. Never destroyed,
// since work on libuv's pool may still hold it while the process exits.
#if defined(_WIN32)
// Windows' slim reader/writer locks do not let readers starve a waiting writer.
std::shared_mutex& Lock() {
  static std::shared_mutex* const lock = new std::shared_mutex();
  return *lock;
}

void LockShared() { Lock().lock_shared(); }
void LockExclusive() { Lock().lock(); }
void Unlock(LibraryAccess access) {
  if (access == LibraryAccess::kShared) Lock().unlock_shared();
  if (access == LibraryAccess::kExclusive) Lock().unlock();
}
#else
pthread_rwlock_t& Lock() {
  static pthread_rwlock_t* const lock = [] {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
#if defined(__GLIBC__)
    // glibc prefers readers by default, which would let calls starve setNumThreads.
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
    auto* made = new pthread_rwlock_t;
    pthread_rwlock_init(made, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    return made;
  }();
  return *lock;
}

void LockShared() { pthread_rwlock_rdlock(&Lock()); }
void LockExclusive() { pthread_rwlock_wrlock(&Lock()); }
void Unlock(LibraryAccess access) {
  if (access != LibraryAccess::kNone) pthread_rwlock_unlock(&Lock());
}
#endif

}  // namespace

LibraryWork::LibraryWork(LibraryAccess access) : access_(access) {
  if (access_ == LibraryAccess::kShared) LockShared();
  if (access_ == LibraryAccess::kExclusive) LockExclusive();
}

LibraryWork::~LibraryWork() {
  Unlock(access_);
}

}  // namespace Velmora::Common
