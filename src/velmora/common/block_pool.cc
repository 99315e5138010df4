#include "velmora/common/block_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmora/common/aligned_memory.h"
#include "velmora/common/byte_view.h"

namespace Velmora::Common {

using Clock = std::chrono::steady_clock;

struct Exposure;

struct Block {
  uint8_t* base = nullptr;  // what the system gave
  uint8_t* data = nullptr;  // the usable bytes, kRoomAround after base
  size_t capacity = 0;
  int shares = 0;
  bool pooled = true;            // false: memory of the same layout that goes back with its last share
  Exposure* exposure = nullptr;  // the Buffer of JavaScript's over it, if any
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
  bool Expose(Block* block, Exposure* exposure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (block->exposure != nullptr) return false;
    block->exposure = exposure;
    return true;
  }

  // Ends `exposure`, and gives back its Buffer's share. Nothing here throws.
  void Unexpose(Exposure* exposure) noexcept;

  // Ends `exposure`, and hands its Buffer's share in the block to the caller.
  Block* Disown(Exposure* exposure) noexcept;

  // The exposure whose Buffer is exactly the `bytes` at `data`, or null.
  Exposure* ExposureOf(const void* data, size_t bytes);

  // Called from finalizers and the library's deallocator: nothing here may throw.
  void Release(Block* block) noexcept {
    // A standalone block has one holder, outside the pool's books: no lock to take.
    if (!block->pooled) return Free(block);
    std::unique_lock<std::mutex> lock(mutex_);
    if (--block->shares > 0) return;
    block->exposure = nullptr;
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
    auto* base = static_cast<uint8_t*>(AllocateAligned(kAlignment, total));
    if (base == nullptr) return nullptr;
    auto* block = new (std::nothrow) Block();
    if (block == nullptr) {
      FreeAligned(base);
      return nullptr;
    }
    block->base = base;
    block->data = base + BlockPool::kRoomAround;
    block->capacity = capacity;
    block->shares = 1;
    return block;
  }

  static void Free(Block* block) noexcept {
    FreeAligned(block->base);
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

}  // namespace

// A Buffer handed to JavaScript over a block, from its making to its finalizer. Its share
// goes back with the finalizer, or earlier when the caller releases the Buffer (its
// ArrayBuffer detached first): `block` is null from then on.
struct Exposure {
  Block* block;
  const void* data;
  size_t bytes;
};

namespace {

Block* Pool::Disown(Exposure* exposure) noexcept {
  Block* block = exposure->block;
  if (block == nullptr) return nullptr;
  exposure->block = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (block->exposure == exposure) block->exposure = nullptr;
  return block;
}

void Pool::Unexpose(Exposure* exposure) noexcept {
  if (Block* block = Disown(exposure)) Release(block);
}

Exposure* Pool::ExposureOf(const void* data, size_t bytes) {
  const auto address = reinterpret_cast<uintptr_t>(data);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = blocks_.upper_bound(address);
  if (found == blocks_.begin()) return nullptr;
  Exposure* exposure = (--found)->second->exposure;
  return exposure != nullptr && exposure->data == data && exposure->bytes == bytes ? exposure : nullptr;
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

void FinalizeBuffer(napi_env, void*, void* hint) {
  auto* exposure = static_cast<Exposure*>(hint);
  ThePool().Unexpose(exposure);
  delete exposure;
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

napi_value BlockPool::ToBuffer(napi_env env, const cv::Mat& mat, size_t bytes) {
  if (!mat.isContinuous() || bytes == 0) return nullptr;
  Block* block = ThePool().ShareOf(mat.data, bytes);
  if (block == nullptr) return nullptr;
  auto* exposure = new (std::nothrow) Exposure{block, mat.data, bytes};
  if (exposure == nullptr || !ThePool().Expose(block, exposure)) {
    delete exposure;
    ThePool().Release(block);
    return nullptr;
  }
  napi_value buffer = nullptr;
  if (napi_create_external_buffer(env, bytes, mat.data, FinalizeBuffer, exposure, &buffer) != napi_ok) {
    ThePool().Unexpose(exposure);  // refused: the block is not JavaScript's after all
    delete exposure;
    return nullptr;
  }
  return buffer;
}

namespace {

// The ArrayBuffer `view` is a typed array over all of, with its bytes, or false. A
// SharedArrayBuffer cannot be detached, and an ArrayBuffer can be only as a whole: a view
// of part of one (a small Buffer lies in a slab shared with others) is left alone.
bool WholeArrayBuffer(napi_env env, napi_value view, napi_value* arrayBuffer, ByteView* bytes) {
  size_t offset = 0;
  bool isTypedArray = false;
  bool detached = true;
  void* data = nullptr;
  size_t size = 0;
  if (napi_is_typedarray(env, view, &isTypedArray) != napi_ok || !isTypedArray ||
      napi_get_typedarray_info(env, view, nullptr, nullptr, nullptr, arrayBuffer, &offset) != napi_ok ||
      napi_is_detached_arraybuffer(env, *arrayBuffer, &detached) != napi_ok || detached ||
      napi_get_arraybuffer_info(env, *arrayBuffer, &data, &size) != napi_ok || size == 0 || offset != 0 ||
      TypedArrayBytes(env, view).size != size) {
    return false;
  }
  *bytes = ByteView{static_cast<uint8_t*>(data), size};
  return true;
}

}  // namespace

// Once an ArrayBuffer is detached no view of it reaches its memory, and no other
// ArrayBuffer holds that memory: the engine moves memory to another only by detaching the
// first. So what was all of it can go back, or to a call, at once. Its exposure is looked up
// before: detached, the ArrayBuffer no longer tells where its memory was.
bool BlockPool::Detach(napi_env env, napi_value view) {
  napi_value arrayBuffer = nullptr;
  ByteView bytes;
  if (!WholeArrayBuffer(env, view, &arrayBuffer, &bytes)) return false;
  Exposure* exposure = ThePool().ExposureOf(bytes.data, bytes.size);
  if (napi_detach_arraybuffer(env, arrayBuffer) != napi_ok) return false;
  if (exposure != nullptr) ThePool().Unexpose(exposure);
  return true;
}

cv::Mat BlockPool::TakeOver(napi_env env, napi_value view, int rows, int cols, int type) {
  napi_value arrayBuffer = nullptr;
  ByteView bytes;
  if (!WholeArrayBuffer(env, view, &arrayBuffer, &bytes) || bytes.size != ByteCount(rows, cols, type)) {
    return cv::Mat();
  }
  Exposure* exposure = ThePool().ExposureOf(bytes.data, bytes.size);
  if (exposure == nullptr || napi_detach_arraybuffer(env, arrayBuffer) != napi_ok) return cv::Mat();
  Block* block = ThePool().Disown(exposure);
  return block != nullptr ? Header(block, bytes.data, rows, cols, type, bytes.size) : cv::Mat();
}

}  // namespace Velmora::Common
