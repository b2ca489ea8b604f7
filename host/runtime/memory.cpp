// memory.cpp - the host services over checking or fast movable memory, and
// the global option.
//
// Every block carries kGuard trailing bytes of a known pattern, checked when
// the block is unlocked, resized or freed.  In checking mode a block that
// loses its last lock is copied to new storage; the old storage is poisoned
// and kept for a while (retired) so that a stale pointer reads poison rather
// than reused memory, and a stale write is found when the retired copy is
// checked.  A resize answers a new handle, and copies the same way.
//
// Copying is what costs: a block of up to kMoveAlways bytes moves at every
// unlock and resize; a larger one only once the unlocks and resizes since
// its last move add up to its size at kMoveAlways bytes each (a 1 MB block
// every 256th time), and a resize that needs more room copies into twice the
// room.  So the bytes copied stay within kMoveAlways per call, whatever the
// blocks' sizes, and a filter that grows one large block by small steps, or
// locks it often, runs in linear time; a stale pointer into a small block is
// still found at once, and into a large one at its next move.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wmlhost.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WMLHOST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(WMLHOST_ASAN)
#define WMLHOST_ASAN 1
#endif
#ifdef WMLHOST_ASAN
#include <sanitizer/asan_interface.h>
#define WMLHOST_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define WMLHOST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define WMLHOST_POISON(p, n) ((void)(p), (void)(n))
#define WMLHOST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace wmlhost {

namespace {

thread_local Host *tCurrent = nullptr;

constexpr uint64_t kHandleBase = 0x5100000001ull;
constexpr uint32_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xFD;
constexpr size_t kRetiredMaxBytes = size_t{8} << 20;
constexpr size_t kRetiredMaxCount = 4096;
constexpr size_t kMaxErrors = 200;
constexpr uint32_t kMoveAlways = 4096;

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}

Host &Current(const char *service) {
  if (tCurrent == nullptr) {
    std::fprintf(stderr, "wmlhost: %s called with no current host\n", service);
    std::abort();
  }
  return *tCurrent;
}

}  // namespace

struct Host::Block {
  Bytes data;  // capacity + kGuard bytes
  uint32_t size = 0;
  uint32_t capacity = 0;  // usable bytes (the guard follows size, within capacity + kGuard)
  uint64_t moveCredit = 0;  // checking mode: bytes of copying earned since the last move
  int locks = 0;
  bool live = false;
  bool leakReported = false;
};

struct Host::Retired {
  Bytes data;
  uint32_t size = 0;  // bytes poisoned (the guard is not)
  uint64_t handle = 0;
};

Host::Host(MemoryMode mode) : mode_(mode), previous_(tCurrent) { tCurrent = this; }

Host::~Host() {
  if (tCurrent == this) tCurrent = previous_;
  for (size_t i = retiredHead_; i < retired_.size(); ++i)
    WMLHOST_UNPOISON(retired_[i].data.get(), retired_[i].size);
}

Host *Host::current() { return tCurrent; }

Host::Scope::Scope(Host &h) : previous_(tCurrent) { tCurrent = &h; }
Host::Scope::~Scope() { tCurrent = previous_; }

void Host::error(std::string text) {
  if (errors_.size() < kMaxErrors) errors_.push_back(std::move(text));
  else if (errors_.size() == kMaxErrors) errors_.push_back("further errors not recorded");
}

const Host::Block *Host::findQuiet(uint64_t handle) const {
  if (handle < kHandleBase || handle - kHandleBase >= blocks_.size()) return nullptr;
  return &blocks_[handle - kHandleBase];
}

// Inline: every lock, unlock and free asks.
[[gnu::always_inline]] inline Host::Block *Host::find(uint64_t handle, const char *op) {
  const uint64_t index = handle - kHandleBase;
  if (handle >= kHandleBase && index < blocks_.size() && blocks_[index].live) [[likely]]
    return &blocks_[index];
  badHandle(handle, op);
  return nullptr;
}

void Host::badHandle(uint64_t handle, const char *op) {
  const Block *b = findQuiet(handle);
  error(std::string(op) + (b == nullptr ? " of unknown handle " : " of freed handle ") + Hex(handle));
}

void Host::checkGuard(const Block &b, uint64_t handle, const char *op) {
  if (mode_ != MemoryMode::checking) return;
  const uint8_t *g = b.data.get() + b.size;
  for (uint32_t i = 0; i < kGuard; ++i) {
    if (g[i] != kGuardByte) {
      error("write past the end of block " + Hex(handle) + " (" + std::to_string(b.size) +
            " bytes), found at " + op);
      return;
    }
  }
}

void Host::checkRetired(Retired &r) {
  WMLHOST_UNPOISON(r.data.get(), r.size);
  for (uint32_t i = 0; i < r.size; ++i) {
    if (r.data[i] != kPoisonByte) {
      error("write into block " + Hex(r.handle) + " after it was unlocked or freed (byte " +
            std::to_string(i) + ")");
      break;
    }
  }
}

void Host::FreeBytes::operator()(uint8_t *p) const { std::free(p); }

Host::Bytes Host::NewBytes(size_t n) { return Bytes(static_cast<uint8_t *>(std::malloc(n))); }

void Host::retire(Bytes data, uint32_t size, uint64_t handle) {
  std::memset(data.get(), kPoisonByte, size);
  WMLHOST_POISON(data.get(), size);
  retiredBytes_ += size;
  retired_.push_back(Retired{std::move(data), size, handle});
  while (retired_.size() - retiredHead_ > kRetiredMaxCount ||
         (retiredBytes_ > kRetiredMaxBytes && retired_.size() - retiredHead_ > 1)) {
    Retired &old = retired_[retiredHead_++];
    checkRetired(old);
    retiredBytes_ -= old.size;
    old.data.reset();
  }
  if (retiredHead_ > 1024 && retiredHead_ * 2 > retired_.size()) {
    retired_.erase(retired_.begin(), retired_.begin() + static_cast<ptrdiff_t>(retiredHead_));
    retiredHead_ = 0;
  }
}

[[gnu::always_inline]] inline void Host::account(uint64_t added, uint64_t removed) {
  bytesInUse_ = bytesInUse_ + added - removed;
  peakBytes_ = std::max(peakBytes_, bytesInUse_);
}

uint64_t Host::alloc(uint32_t size) {
  ++counts_.alloc;
  if (failAlloc_ != 0 && counts_.alloc == failAlloc_) return 0;
  if (mode_ == MemoryMode::fast && !freeSlots_.empty()) {
    // Fast memory reuses freed entries (and their storage when it is big
    // enough); checking memory never reuses a handle.
    const size_t index = freeSlots_.back();
    Block &r = blocks_[index];
    if (r.capacity < size || !r.data) {
      r.data = NewBytes(size_t{size} + kGuard);
      if (!r.data) return 0;
      r.capacity = size;
    }
    freeSlots_.pop_back();
    r.size = size;
    r.locks = 0;
    r.live = true;
    r.leakReported = false;
    account(size, 0);
    return kHandleBase + index;
  }
  Block b;
  b.size = size;
  b.capacity = size;
  b.live = true;
  b.data = NewBytes(size_t{size} + kGuard);
  if (!b.data) return 0;
  if (mode_ == MemoryMode::checking) {
    std::memset(b.data.get(), kFreshByte, size);
    std::memset(b.data.get() + size, kGuardByte, kGuard);
  }
  blocks_.push_back(std::move(b));
  account(size, 0);
  return kHandleBase + (blocks_.size() - 1);
}

void *Host::lock(uint64_t handle) {
  ++counts_.lock;
  if (failLock_ != 0 && counts_.lock == failLock_) return nullptr;
  Block *b = find(handle, "lock");
  if (b == nullptr) return nullptr;
  ++b->locks;
  return b->data.get();
}

void Host::unlock(uint64_t handle) {
  ++counts_.unlock;
  Block *b = find(handle, "unlock");
  if (b == nullptr) return;
  if (b->locks == 0) {
    error("unlock of unlocked block " + Hex(handle));
    return;
  }
  if (--b->locks > 0 || mode_ != MemoryMode::checking) return;
  checkGuard(*b, handle, "unlock");
  b->moveCredit += kMoveAlways;
  if (b->size > b->moveCredit) return;  // a large block moves now and then only
  Bytes moved = NewBytes(size_t{b->size} + kGuard);
  if (!moved) return;  // stays where it is
  std::memcpy(moved.get(), b->data.get(), b->size);
  std::memset(moved.get() + b->size, kGuardByte, kGuard);
  std::swap(moved, b->data);
  b->capacity = b->size;
  b->moveCredit = 0;
  retire(std::move(moved), b->size, handle);
}

uint64_t Host::reAlloc(uint64_t handle, uint32_t size) {
  ++counts_.realloc;
  if (failReAlloc_ != 0 && counts_.realloc == failReAlloc_) return 0;
  // A block and its guard must fit the 32-bit capacity.
  if (size > 0xFFFFFFFFu - kGuard) return 0;
  Block *b = find(handle, "realloc");
  if (b == nullptr) return 0;
  if (b->locks > 0) {
    error("realloc of locked block " + Hex(handle));
    return 0;
  }
  if (mode_ == MemoryMode::fast) {
    if (size > b->capacity) {
      const uint64_t grown = std::max<uint64_t>(size, uint64_t{b->capacity} * 2);
      const uint32_t cap = static_cast<uint32_t>(std::min<uint64_t>(grown, 0xFFFFFFFFu - kGuard));
      // realloc: a large block grows where it is, or is moved by the system
      // (remapped, not copied, when it is a mapping of its own).
      auto *data = static_cast<uint8_t *>(std::realloc(b->data.get(), size_t{cap} + kGuard));
      if (data == nullptr) return 0;
      (void)b->data.release();
      b->data.reset(data);
      b->capacity = cap;
    }
    account(size, b->size);
    b->size = size;
    return handle;
  }
  checkGuard(*b, handle, "realloc");
  Block nb;
  nb.size = size;
  nb.live = true;
  const uint32_t keep = std::min(size, b->size);
  const uint64_t credit = b->moveCredit + kMoveAlways;
  if (size <= b->capacity && std::max(size, b->size) > credit) {
    // A large block keeps its storage under the new handle.
    nb.data = std::move(b->data);
    nb.capacity = b->capacity;
    nb.moveCredit = credit;
  } else {
    const uint64_t room =
        size > b->capacity ? std::max<uint64_t>(size, uint64_t{b->capacity} * 2) : size;
    nb.capacity = static_cast<uint32_t>(std::min<uint64_t>(room, 0xFFFFFFFFu - kGuard));
    nb.data = NewBytes(size_t{nb.capacity} + kGuard);
    if (!nb.data) return 0;
    std::memcpy(nb.data.get(), b->data.get(), keep);
  }
  std::memset(nb.data.get() + keep, kFreshByte, size - keep);
  std::memset(nb.data.get() + size, kGuardByte, kGuard);
  b->live = false;
  account(size, b->size);
  if (b->data) retire(std::move(b->data), b->size, handle);
  blocks_.push_back(std::move(nb));  // b is invalid from here
  return kHandleBase + (blocks_.size() - 1);
}

void Host::free(uint64_t handle) {
  ++counts_.free;
  Block *b = find(handle, "free");
  if (b == nullptr) return;
  if (b->locks > 0) {
    error("free of locked block " + Hex(handle));
    return;
  }
  b->live = false;
  account(0, b->size);
  if (mode_ == MemoryMode::checking) {
    checkGuard(*b, handle, "free");
    retire(std::move(b->data), b->size, handle);
  } else {
    if (b->capacity > 4096) {
      b->data.reset();
      b->capacity = 0;
    }
    freeSlots_.push_back(static_cast<size_t>(handle - kHandleBase));
  }
}

int32_t Host::option(uint32_t id, void *value, uint32_t *size) {
  ++counts_.option;
  std::optional<uint32_t> v;
  if (id == WML_OPTION_BUFFER_KB) v = bufferKb_;
  if (id == WML_OPTION_NAVIGATION) v = navigation_;
  if (!v || value == nullptr) return -1;
  if (size != nullptr && *size < 4) return -1;
  std::memcpy(value, &*v, 4);
  return 0;
}

bool Host::checkLeaks() {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    Block &b = blocks_[i];
    if (b.live && !b.leakReported) {
      b.leakReported = true;
      error("block " + Hex(kHandleBase + i) + " (" + std::to_string(b.size) +
            " bytes) never freed" + (b.locks > 0 ? ", still locked" : ""));
    }
  }
  for (size_t i = retiredHead_; i < retired_.size(); ++i) {
    checkRetired(retired_[i]);
    std::memset(retired_[i].data.get(), kPoisonByte, retired_[i].size);
    WMLHOST_POISON(retired_[i].data.get(), retired_[i].size);
  }
  return ok();
}

size_t Host::liveBlocks() const {
  size_t n = 0;
  for (const Block &b : blocks_) n += b.live ? 1 : 0;
  return n;
}

bool Host::isLive(uint64_t handle) const {
  const Block *b = findQuiet(handle);
  return b != nullptr && b->live;
}

int Host::lockCount(uint64_t handle) const {
  const Block *b = findQuiet(handle);
  return b != nullptr && b->live ? b->locks : -1;
}

uint32_t Host::blockSize(uint64_t handle) const {
  const Block *b = findQuiet(handle);
  return b != nullptr && b->live ? b->size : 0;
}

void *Host::address(uint64_t handle) const {
  const Block *b = findQuiet(handle);
  return b != nullptr && b->live && b->locks > 0 ? b->data.get() : nullptr;
}

}  // namespace wmlhost

// ---------------------------------------------------------------------------
// The services the filter imports.  Exported from whatever executable links
// this runtime (ENABLE_EXPORTS), so a dlopen'ed filter resolves them here.
extern "C" {

__attribute__((visibility("default"))) uint64_t SYSNativeAlloc(uint32_t size) {
  return wmlhost::Current("SYSNativeAlloc").alloc(size);
}
__attribute__((visibility("default"))) void *SYSNativeLock(uint64_t handle) {
  return wmlhost::Current("SYSNativeLock").lock(handle);
}
__attribute__((visibility("default"))) void SYSNativeUnlock(uint64_t handle) {
  wmlhost::Current("SYSNativeUnlock").unlock(handle);
}
__attribute__((visibility("default"))) uint64_t SYSNativeReAlloc(uint64_t handle, uint32_t size) {
  return wmlhost::Current("SYSNativeReAlloc").reAlloc(handle, size);
}
__attribute__((visibility("default"))) void SYSNativeFree(uint64_t handle) {
  wmlhost::Current("SYSNativeFree").free(handle);
}
__attribute__((visibility("default"))) int32_t UTGetGlobalOption(uint32_t id, void *value,
                                                                 uint32_t *size) {
  return wmlhost::Current("UTGetGlobalOption").option(id, value, size);
}

}  // extern "C"
