// wml_block.h - a host memory block held for one construct or one call.
//
// The block is locked while held and released (unlocked and freed) when the
// holder goes out of scope or calls Release, on every path.  When the
// allocation succeeded but the lock failed, the handle is still live and is
// freed without an unlock, since the block was never locked.  The failure
// itself is in `status`.
#ifndef WML_BLOCK_H
#define WML_BLOCK_H

#include <cstdint>

#include "core/core.h"

class WmlHostBlock {
 public:
  WmlHostBlock() = default;  // holds nothing until Obtain
  WmlHostBlock(uint32_t size, uint16_t *status) { Obtain(size, status); }
  ~WmlHostBlock() { Release(); }
  WmlHostBlock(const WmlHostBlock &) = delete;
  WmlHostBlock &operator=(const WmlHostBlock &) = delete;

  // Allocates and locks a block of `size` bytes; the locked memory, or null
  // (the failure recorded in status).  The holder must hold nothing.
  char *Obtain(uint32_t size, uint16_t *status) {
    ptr_ = static_cast<char *>(WmlAllocLocked(size, &handle_, status));
    return ptr_;
  }
  void Release() {
    if (ptr_ != nullptr)
      WmlFreeLocked(handle_);
    else if (handle_ != 0)
      SYSNativeFree(handle_);
    handle_ = 0;
    ptr_ = nullptr;
  }

  // The locked memory, or null when it could not be had.
  char *get() const { return ptr_; }
  template <typename T>
  T *as() const {
    return reinterpret_cast<T *>(ptr_);
  }
  uint64_t handle() const { return handle_; }

 private:
  uint64_t handle_ = 0;
  char *ptr_ = nullptr;
};

#endif  // WML_BLOCK_H
