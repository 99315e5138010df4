#include "velmora/common/library_lock.h"

#include <pthread.h>

namespace Velmora::Common {

namespace {

// One lock for the process: every environment of it shares the library. Never destroyed,
// since work on libuv's pool may still hold it while the process exits.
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

}  // namespace

LibraryWork::LibraryWork(LibraryAccess access) : access_(access) {
  if (access_ == LibraryAccess::kShared) pthread_rwlock_rdlock(&Lock());
  if (access_ == LibraryAccess::kExclusive) pthread_rwlock_wrlock(&Lock());
}

LibraryWork::~LibraryWork() {
  if (access_ != LibraryAccess::kNone) pthread_rwlock_unlock(&Lock());
}

}  // namespace Velmora::Common
