#include "velmora/common/library_work.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#if defined(VELMORA_SHARED_OPENCV)
#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>
#endif

namespace Velmora::Common {

namespace {

#if defined(_WIN32)
// Windows' slim reader/writer locks do not let readers starve a waiting writer. They are
// taken as they are: MinGW's std::shared_mutex is winpthreads' lock instead.
using Lock = SRWLOCK;
Lock* NewLock() { return new SRWLOCK(SRWLOCK_INIT); }
void LockShared(Lock* lock) { AcquireSRWLockShared(lock); }
void LockExclusive(Lock* lock) { AcquireSRWLockExclusive(lock); }
void Unlock(Lock* lock, LibraryAccess access) {
  if (access == LibraryAccess::kShared) ReleaseSRWLockShared(lock);
  if (access == LibraryAccess::kExclusive) ReleaseSRWLockExclusive(lock);
}
#else
using Lock = pthread_rwlock_t;
Lock* NewLock() {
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
}
void LockShared(Lock* lock) { pthread_rwlock_rdlock(lock); }
void LockExclusive(Lock* lock) { pthread_rwlock_wrlock(lock); }
void Unlock(Lock* lock, LibraryAccess access) {
  if (access != LibraryAccess::kNone) pthread_rwlock_unlock(lock);
}
#endif

// This copy's own lock. Never destroyed: work on libuv's pool may still hold it while the
// process exits, and other copies may be using it.
Lock* OwnLock() {
  static Lock* const lock = NewLock();
  return lock;
}

}  // namespace

}  // namespace Velmora::Common

#if defined(VELMORA_SHARED_OPENCV)
// Copies of the addon built against the system's OpenCV share its thread pool, so they
// must share one lock. Each publishes its own under this versioned name (the build keeps
// the addon loaded until the process ends, so a published lock never goes away), and each
// takes the lock of the first copy in the loader's list, which every copy finds the same.
extern "C" __attribute__((visibility("default"))) void* velmora_library_lock_v1() { return Velmora::Common::OwnLock(); }
#endif

namespace Velmora::Common {

namespace {

#if defined(VELMORA_SHARED_OPENCV)
// What a copy of the addon from before the lock was shared exports, and this one too.
constexpr const char kAddonSymbol[] = "_ZN7Velmora4InitEN4Napi3EnvENS_6ObjectE";

struct Copies {
  Lock* first = nullptr;    // the lock of the first copy that publishes one
  bool unsharable = false;  // a copy that does not publish one uses the library too
};

int CollectName(dl_phdr_info* info, size_t, void* names) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
    static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
  }
  return 0;
}

// The loaded objects are listed first and opened after: dlopen must not run while the
// loader's list is being walked.
Copies FindCopies() {
  std::vector<std::string> names;
  dl_iterate_phdr(CollectName, &names);
  Copies copies;
  for (const std::string& name : names) {
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    using Publish = void* (*)();
    auto publish = reinterpret_cast<Publish>(dlsym(handle, "velmora_library_lock_v1"));
    if (publish != nullptr && copies.first == nullptr) copies.first = static_cast<Lock*>(publish());
    if (publish == nullptr && dlsym(handle, kAddonSymbol) != nullptr) copies.unsharable = true;
    dlclose(handle);
  }
  if (copies.first == nullptr) copies.first = OwnLock();
  return copies;
}

// How many objects the loader has loaded and unloaded so far (glibc counts them in the
// first object's record), or a new number each time where it does not.
unsigned long long LoaderChanges() {
  static unsigned long long uncounted = 0;
  unsigned long long changes = ~0ull;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* counted) {
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
          *static_cast<unsigned long long*>(counted) = info->dlpi_adds + (info->dlpi_subs << 32);
        }
        return 1;  // the first object's record is enough
      },
      &changes);
  return changes != ~0ull ? changes : uncounted++;
}

const Copies& ProcessCopies() {
  static const Copies copies = FindCopies();
  return copies;
}

Lock* TheLock() { return ProcessCopies().first; }
#else
Lock* TheLock() { return OwnLock(); }
#endif

std::atomic<int> holders{0};
std::atomic<int> poolJobs{0};
thread_local bool onPoolJob = false;

}  // namespace

bool LibraryIdle() { return holders.load(std::memory_order_relaxed) == 0; }

PoolJob::PoolJob() {
  onPoolJob = true;
  poolJobs.fetch_add(1, std::memory_order_relaxed);
}

PoolJob::~PoolJob() {
  poolJobs.fetch_sub(1, std::memory_order_relaxed);
  onPoolJob = false;
}

bool PoolCrowded() {
  if (!onPoolJob) return false;
  static const int cpus = std::max(1, cv::getNumberOfCPUs());
  // The library's threads count the caller's own among them.
  const int room = std::max(1, cpus - cv::getNumThreads() + 1);
  return poolJobs.load(std::memory_order_relaxed) > room;
}

bool LibraryLockShared() {
#if defined(VELMORA_SHARED_OPENCV)
  // Such a copy may be loaded after this one's first call, so the loaded objects are looked
  // through again whenever the loader has loaded or unloaded any since the last look.
  static std::mutex* const mutex = new std::mutex();
  static unsigned long long lookedAt = ~0ull;
  static bool unsharable = false;
  const unsigned long long changes = LoaderChanges();
  std::lock_guard<std::mutex> lock(*mutex);
  if (changes != lookedAt) {
    unsharable = FindCopies().unsharable;
    lookedAt = changes;
  }
  return !unsharable;
#else
  return true;
#endif
}

LibraryWork::LibraryWork(LibraryAccess access) : access_(access) {
  if (access_ == LibraryAccess::kNone) return;
  holders.fetch_add(1, std::memory_order_relaxed);
  if (access_ == LibraryAccess::kShared) LockShared(TheLock());
  if (access_ == LibraryAccess::kExclusive) LockExclusive(TheLock());
}

LibraryWork::~LibraryWork() {
  if (access_ == LibraryAccess::kNone) return;
  Unlock(TheLock(), access_);
  holders.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace Velmora::Common
