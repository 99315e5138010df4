#include "velmora/common/block_pool.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Velmora::Common {

using Clock = std::chrono::steady_clock;

struct Block {
  uint8_t* base = nullptr;  // what the system gave
  uint8_t* data = nullptr;  // the usable bytes, kRoomAround after base
  size_t capacity = 0;
  int shares = 0;
  bool pooled = true;    // false: memory of the same layout that goes back with its last share
  bool exposed = false;  // a Buffer of JavaScript's is over it
  Clock::time_point freedAt;
};

namespace {

// Below this, the system's allocator hands out warm memory anyway.
constexpr size_t kPooledAtLeast = 64 * 1024;
// All blocks together, free and in use; past it callers use ordinary memory.
constexpr size_t kCap = 256 * 1024 * 1024;
// A free block unused this long goes back to the system.
constexpr auto kIdle = std::chrono::seconds(2);
constexpr size_t kAlignment = 64;

// Sizes in eight steps per octave, so that a block fits a request to within an eighth;
// for at most kCap bytes, so that the octaves never overflow.
size_t Capacity(size_t bytes) {
  size_t octave = kPooledAtLeast;
  while (octave <= kCap && octave * 2 <= bytes) octave *= 2;
  const size_t step = octave / 8;
  return (bytes + step - 1) / step * step;
}

// Fresh memory faults a page at a time when first written, and the library writes a result
// from several threads at once, whose faults then contend for the process's memory map. A
// new block's pages are mapped by one call instead (Linux 5.14 and newer; where the kernel
// does not know the advice, pages fault as before).
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

void Populate(uint8_t* base, size_t bytes) {
#if defined(__linux__)
  static std::atomic<bool> unknown{false};
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (unknown.load(std::memory_order_relaxed)) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(base) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(base) + bytes) / page * page;
  if (end <= start) return;
  if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
    unknown.store(true, std::memory_order_relaxed);
  }
#else
  (void)base;
  (void)bytes;
#endif
}

class Pool {
 public:
  Block* Take(size_t bytes) {
    Block* block = TakeBlock(bytes);
    if (block != nullptr) ClearAround(block, bytes);
    return block;
  }

  // Where the pool has no block to give (small sizes, or past the cap): a block of the
  // same layout, zeroed around, outside the pool's books.
  static Block* Standalone(size_t bytes) {
    Block* block = New(bytes);
    if (block == nullptr) return nullptr;
    block->pooled = false;
    ClearAround(block, bytes);
    return block;
  }

  Block* ShareOf(const void* data, size_t bytes) {
    const auto address = reinterpret_cast<uintptr_t>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = blocks_.upper_bound(address);
    if (found == blocks_.begin()) return nullptr;
    Block* block = (--found)->second;
    const auto start = reinterpret_cast<uintptr_t>(block->data);
    if (block->shares == 0 || address + bytes > start + block->capacity || address + bytes < address) return nullptr;
    ++block->shares;
    return block;
  }

  // False when the block is a Buffer's already.
  bool Expose(Block* block, bool exposed = true) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exposed && block->exposed) return false;
    block->exposed = exposed;
    return true;
  }

  // Called from finalizers and the library's deallocator: nothing here may throw.
  void Release(Block* block) noexcept {
    // A standalone block has one holder, outside the pool's books: no lock to take.
    if (!block->pooled) return Free(block);
    std::unique_lock<std::mutex> lock(mutex_);
    if (--block->shares > 0) return;
    block->exposed = false;
    block->freedAt = Clock::now();
    try {
      free_[block->capacity].push_back(block);
    } catch (...) {
      // No room to keep it: it goes back to the system at once.
      blocks_.erase(reinterpret_cast<uintptr_t>(block->data));
      bytes_ -= block->capacity;
      lock.unlock();
      Free(block);
      return;
    }
    StartTrimming();
  }

 private:
  Block* TakeBlock(size_t bytes) {
#if defined(VELMORA_WITHOUT_POOL)
    return nullptr;  // the benchmark's build without the pool
#endif
    if (bytes > kCap) return nullptr;
    const size_t capacity = Capacity(bytes);
    std::vector<Block*> evicted;
    Block* block = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::vector<Block*>& free = free_[capacity];
      if (!free.empty()) {
        block = free.back();
        free.pop_back();
        block->shares = 1;
        return block;
      }
      while (bytes_ + capacity > kCap) {
        Block* oldest = OldestFree();
        if (oldest == nullptr) return nullptr;
        Forget(oldest);
        evicted.push_back(oldest);
      }
      bytes_ += capacity;  // reserved, so that racing takes stay within the cap
    }
    Discard(evicted);
    block = New(capacity);
    std::lock_guard<std::mutex> lock(mutex_);
    if (block == nullptr) {
      bytes_ -= capacity;
      return nullptr;
    }
    blocks_.emplace(reinterpret_cast<uintptr_t>(block->data), block);
    return block;
  }

  // Zeros the room around the `bytes` asked for, before and after them.
  static void ClearAround(Block* block, size_t bytes) {
    std::memset(block->data - BlockPool::kRoomAround, 0, BlockPool::kRoomAround);
    std::memset(block->data + bytes, 0, BlockPool::kRoomAround);
  }

  static Block* New(size_t capacity) {
    const size_t total = (capacity + 2 * BlockPool::kRoomAround + kAlignment - 1) / kAlignment * kAlignment;
    auto* base = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, total));
    if (base == nullptr) return nullptr;
    Populate(base, total);
    auto* block = new (std::nothrow) Block();
    if (block == nullptr) {
      std::free(base);
      return nullptr;
    }
    block->base = base;
    block->data = base + BlockPool::kRoomAround;
    block->capacity = capacity;
    block->shares = 1;
    return block;
  }

  static void Free(Block* block) noexcept {
    std::free(block->base);
    delete block;
  }

  static void Discard(const std::vector<Block*>& blocks) {
    for (Block* block : blocks) Free(block);
  }

  // Under the lock. Where no thread can be made now (a process or container limit), the
  // free blocks stay pooled, within the cap, and the next release tries again.
  void StartTrimming() noexcept {
    if (trimming_) return;
    try {
      std::thread([this] { TrimWhileIdle(); }).detach();
      trimming_ = true;
    } catch (...) {
    }
  }

  Block* OldestFree() {
    Block* oldest = nullptr;
    for (auto& [capacity, free] : free_) {
      if (!free.empty() && (oldest == nullptr || free.front()->freedAt < oldest->freedAt)) oldest = free.front();
    }
    return oldest;
  }

  // Takes a free block out of the pool's books; the caller gives its memory back.
  void Forget(Block* block) {
    std::vector<Block*>& free = free_[block->capacity];
    free.erase(std::find(free.begin(), free.end(), block));
    blocks_.erase(reinterpret_cast<uintptr_t>(block->data));
    bytes_ -= block->capacity;
  }

  // On a thread of its own while free blocks remain: gives back those left idle.
  void TrimWhileIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      lock.lock();
      std::vector<Block*> idle;
      bool anyFree = false;
      const Clock::time_point now = Clock::now();
      for (auto& [capacity, free] : free_) {
        while (!free.empty() && now - free.front()->freedAt >= kIdle) {
          Block* block = free.front();
          Forget(block);
          idle.push_back(block);
        }
        anyFree = anyFree || !free.empty();
      }
      lock.unlock();
      Discard(idle);
      lock.lock();
      if (!anyFree) {
        trimming_ = false;
        return;
      }
    }
  }

  std::mutex mutex_;
  std::map<uintptr_t, Block*> blocks_;                    // every block, by its data's address
  std::unordered_map<size_t, std::vector<Block*>> free_;  // by capacity, the longest free first
  size_t bytes_ = 0;
  bool trimming_ = false;
};

// One pool for the process, never destroyed: Buffers over its blocks may be finalized
// while the process exits.
Pool& ThePool() {
  static Pool* const pool = new Pool();
  return *pool;
}

// The library's matrices in pooled blocks, as the library's own allocator lays them out;
// what the pool cannot give is a standalone block, and only what cannot be laid out so
// (a size beyond size_t, a header over given data) comes from the library's own
// allocator, which then also frees it. A matrix's UMatData keeps its block in `handle`,
// and its share with it.
class PooledAllocator : public cv::MatAllocator {
 public:
  explicit PooledAllocator(bool zeroing) : zeroing_(zeroing) {}

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    size_t total = CV_ELEM_SIZE(type);
    bool fits = data0 == nullptr;
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr && fits) step[i] = total;
      fits = fits && !__builtin_mul_overflow(total, static_cast<size_t>(sizes[i]), &total);
    }
    Block* block = fits && total >= kPooledAtLeast ? ThePool().Take(total) : nullptr;
    if (block == nullptr && fits) block = Pool::Standalone(total);
    if (block == nullptr) {
      cv::UMatData* u = cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data0, step, flags, usage);
      if (zeroing_ && data0 == nullptr && u != nullptr) std::memset(u->data, 0, u->size);
      return u;
    }
    if (zeroing_) std::memset(block->data, 0, total);
    return Holding(block, block->data, total);
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    ThePool().Release(static_cast<Block*>(u->handle));
    delete u;
  }

  // The library's record of `bytes` at `data`, holding the caller's share in `block`.
  cv::UMatData* Holding(Block* block, uint8_t* data, size_t bytes) const {
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data;
    u->size = bytes;
    u->handle = block;
    return u;
  }

 private:
  bool zeroing_;
};

// One of each for the process, never destroyed: matrices hold them until they go.
const PooledAllocator* TheAllocator() {
  static const PooledAllocator* const allocator = new PooledAllocator(false);
  return allocator;
}

const PooledAllocator* TheZeroingAllocator() {
  static const PooledAllocator* const allocator = new PooledAllocator(true);
  return allocator;
}

}  // namespace

cv::MatAllocator* BlockPool::Allocator() { return const_cast<PooledAllocator*>(TheAllocator()); }

cv::MatAllocator* BlockPool::ZeroingAllocator() { return const_cast<PooledAllocator*>(TheZeroingAllocator()); }

namespace {

// A rows x cols header of `type` over `data` in `block` that owns the caller's share: the
// library gives it back, through the allocator, with the last copy of the header.
cv::Mat Header(Block* block, void* data, int rows, int cols, int type, size_t bytes) {
  cv::Mat mat(rows, cols, type, data);
  mat.u = TheAllocator()->Holding(block, static_cast<uint8_t*>(data), bytes);
  mat.u->refcount = 1;
  mat.allocator = BlockPool::Allocator();
  return mat;
}

size_t ByteCount(int rows, int cols, int type) {
  return static_cast<size_t>(rows) * static_cast<size_t>(cols) * CV_ELEM_SIZE(type);
}

}  // namespace

cv::Mat BlockPool::Take(int rows, int cols, int type) {
  const size_t bytes = ByteCount(rows, cols, type);
  Block* block = bytes >= kPooledAtLeast ? ThePool().Take(bytes) : nullptr;
  return block != nullptr ? Header(block, block->data, rows, cols, type, bytes) : cv::Mat();
}

namespace {

class Tracker;

// A pooled block handed to JavaScript as a Buffer. Node runs the Buffer's finalizer only in
// a later turn of the event loop (through setImmediate), so a synchronous loop would take a
// new block for every result until the pool is full. But a weak reference to the Buffer's
// ArrayBuffer is cleared by the collection that collects it: from then on no JavaScript
// can reach the memory, and the block goes back at once. The finalizer, when it comes, then
// only frees this record.
struct Exposure {
  Block* block = nullptr;
  Tracker* tracker = nullptr;
  napi_ref weak = nullptr;  // to the ArrayBuffer; null where it is not watched
  bool givenBack = false;
  Exposure* previous = nullptr;
  Exposure* next = nullptr;
};

// The exposed blocks of one environment, used only on its JavaScript thread. It lives while
// the environment or any of its Buffers does: at teardown the Buffers' finalizers may run
// before or after the environment's cleanup.
class Tracker {
 public:
  // Null when none can be made now (an exception is pending, or the host refuses).
  static Tracker* Of(napi_env env);

  // Whether a collected ArrayBuffer proves its memory unreachable here: not where the
  // engine can move a backing store to another ArrayBuffer (ArrayBuffer.prototype.transfer),
  // which may outlive the first.
  bool watches() const { return watches_; }

  // Watches `buffer`'s ArrayBuffer, not the Buffer: views made from it (subarray, .buffer)
  // keep the ArrayBuffer alive, and so the block.
  void Add(napi_env env, Exposure* exposure, napi_value buffer) {
    exposure->tracker = this;
    ++holders_;
    napi_value arrayBuffer = nullptr;
    if (!watches_ ||
        napi_get_typedarray_info(env, buffer, nullptr, nullptr, nullptr, &arrayBuffer, nullptr) != napi_ok ||
        napi_create_reference(env, arrayBuffer, 0, &exposure->weak) != napi_ok) {
      exposure->weak = nullptr;
      return;
    }
    exposure->next = head_.next;
    exposure->previous = &head_;
    head_.next->previous = exposure;
    head_.next = exposure;
    if (sentinel_ == nullptr) Renew(env);
  }

  // The finalizer's part; nothing here throws.
  void Finalize(napi_env env, Exposure* exposure) noexcept {
    if (!exposure->givenBack) GiveBack(exposure);
    if (exposure->weak != nullptr && !gone_) napi_delete_reference(env, exposure->weak);
    delete exposure;
    Drop();
  }

  // Gives back the blocks of the ArrayBuffers collected since the last look, oldest first,
  // so that the pool hands out the most recently used, warmest, block next. A fresh object
  // weakly held tells cheaply whether the collector has run since.
  void GiveBackCollected(napi_env env) {
    if (head_.next == &head_) return;
    Nudge(env);
    if (sentinel_ != nullptr && Alive(env, sentinel_)) return;
    for (Exposure* exposure = head_.previous; exposure != &head_;) {
      Exposure* older = exposure->previous;
      if (!Alive(env, exposure->weak)) GiveBack(exposure);
      exposure = older;
    }
    Renew(env);
  }

 private:
  explicit Tracker(bool watches) : watches_(watches) { head_.previous = head_.next = &head_; }

  // In a scope of its own: the value looked at would otherwise stay reachable from the
  // call's scope until it returns, through any collection the call itself causes.
  static bool Alive(napi_env env, napi_ref reference) {
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) return true;
    napi_value value = nullptr;
    const bool alive = napi_get_reference_value(env, reference, &value) != napi_ok || value != nullptr;
    napi_close_handle_scope(env, scope);
    return alive;
  }

  void GiveBack(Exposure* exposure) noexcept {
    if (exposure->next != nullptr) {
      exposure->previous->next = exposure->next;
      exposure->next->previous = exposure->previous;
      exposure->next = exposure->previous = nullptr;
    }
    exposure->givenBack = true;
    ThePool().Release(exposure->block);
  }

  // The engine collects its young generation early when the ArrayBuffers in it hold more
  // than a bound (twice its semi-space), but checks the bound only when it allocates an
  // ArrayBuffer's memory itself: a loop that makes only Buffers over pooled blocks would
  // never reach that check, and its dead results would wait for a full collection, when
  // external memory has grown by 64 MB. A one-byte ArrayBuffer of the engine's makes the
  // check here, as an ordinary Buffer's allocation would: the results of earlier calls are
  // then collected while they are young, before this call takes a block.
  static void Nudge(napi_env env) {
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) return;
    void* data = nullptr;
    napi_value probe = nullptr;
    napi_create_arraybuffer(env, 1, &data, &probe);
    napi_close_handle_scope(env, scope);
  }

  void Renew(napi_env env) {
    if (sentinel_ != nullptr) napi_delete_reference(env, sentinel_);
    sentinel_ = nullptr;
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) return;
    napi_value object = nullptr;
    if (napi_create_object(env, &object) != napi_ok || napi_create_reference(env, object, 0, &sentinel_) != napi_ok) {
      sentinel_ = nullptr;
    }
    napi_close_handle_scope(env, scope);
  }

  void Drop() noexcept {
    if (--holders_ == 0) delete this;
  }

  static void Cleanup(void* data);

  const bool watches_;
  bool gone_ = false;
  int holders_ = 1;  // the environment and each Buffer not yet finalized
  napi_ref sentinel_ = nullptr;
  Exposure head_;
};

// The trackers by environment. Environments come and go (Workers), and a freed
// environment's address may be reused, so each tracker leaves at its environment's cleanup.
std::mutex trackersMutex;
std::unordered_map<napi_env, Tracker*>* const trackers = new std::unordered_map<napi_env, Tracker*>();
thread_local std::pair<napi_env, Tracker*> lastTracker{nullptr, nullptr};

struct TrackerCleanup {
  napi_env env;
  Tracker* tracker;
};

// Whether the engine can move a backing store to another ArrayBuffer; none when it cannot
// be asked now.
std::optional<bool> EngineMovesBackingStores(napi_env env) {
  static constexpr char kProbe[] =
      "typeof ArrayBuffer.prototype.transfer === 'function' || "
      "typeof ArrayBuffer.prototype.transferToFixedLength === 'function'";
  bool pending = true;
  if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return std::nullopt;
  napi_value source = nullptr;
  napi_value result = nullptr;
  bool moves = true;
  if (napi_create_string_utf8(env, kProbe, sizeof(kProbe) - 1, &source) != napi_ok ||
      napi_run_script(env, source, &result) != napi_ok || napi_get_value_bool(env, result, &moves) != napi_ok) {
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &result);
    return std::nullopt;
  }
  return moves;
}

Tracker* Tracker::Of(napi_env env) {
  if (lastTracker.first == env) return lastTracker.second;
  {
    std::lock_guard<std::mutex> lock(trackersMutex);
    auto found = trackers->find(env);
    if (found != trackers->end()) {
      lastTracker = *found;
      return found->second;
    }
  }
  const std::optional<bool> moves = EngineMovesBackingStores(env);
  if (!moves) return nullptr;
  auto* tracker = new Tracker(!*moves);
  auto* cleanup = new TrackerCleanup{env, tracker};
  if (napi_add_env_cleanup_hook(env, Cleanup, cleanup) != napi_ok) {
    delete cleanup;
    delete tracker;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(trackersMutex);
  trackers->emplace(env, tracker);
  lastTracker = {env, tracker};
  return tracker;
}

void Tracker::Cleanup(void* data) {
  auto* cleanup = static_cast<TrackerCleanup*>(data);
  Tracker* tracker = cleanup->tracker;
  {
    std::lock_guard<std::mutex> lock(trackersMutex);
    trackers->erase(cleanup->env);
  }
  if (lastTracker.first == cleanup->env) lastTracker = {nullptr, nullptr};
  if (tracker->sentinel_ != nullptr) napi_delete_reference(cleanup->env, tracker->sentinel_);
  tracker->sentinel_ = nullptr;
  // What is still watched is the environment's to free now; the blocks go back with the
  // Buffers' finalizers.
  for (Exposure* exposure = tracker->head_.next; exposure != &tracker->head_; exposure = exposure->next) {
    napi_delete_reference(cleanup->env, exposure->weak);
    exposure->weak = nullptr;
  }
  tracker->gone_ = true;
  delete cleanup;
  tracker->Drop();
}

void FinalizeBuffer(napi_env env, void*, void* hint) {
  auto* exposure = static_cast<Exposure*>(hint);
  if (exposure->tracker != nullptr) return exposure->tracker->Finalize(env, exposure);
  ThePool().Release(exposure->block);
  delete exposure;
}

}  // namespace

bool BlockPool::GiveBackCollected(napi_env env) {
  Tracker* tracker = Tracker::Of(env);
  if (tracker == nullptr) return false;
  tracker->GiveBackCollected(env);
  return tracker->watches();
}

napi_value BlockPool::ToBuffer(napi_env env, const cv::Mat& mat, size_t bytes) {
  if (!mat.isContinuous() || bytes == 0) return nullptr;
  Block* block = ThePool().ShareOf(mat.data, bytes);
  if (block == nullptr) return nullptr;
  if (!ThePool().Expose(block)) {
    ThePool().Release(block);
    return nullptr;
  }
  auto* exposure = new (std::nothrow) Exposure();
  if (exposure != nullptr) exposure->block = block;
  napi_value buffer = nullptr;
  if (exposure == nullptr ||
      napi_create_external_buffer(env, bytes, mat.data, FinalizeBuffer, exposure, &buffer) != napi_ok) {
    delete exposure;
    ThePool().Expose(block, false);  // refused: the block is not JavaScript's after all
    ThePool().Release(block);
    return nullptr;
  }
  if (Tracker* tracker = Tracker::Of(env)) tracker->Add(env, exposure, buffer);
  return buffer;
}

}  // namespace Velmora::Common
