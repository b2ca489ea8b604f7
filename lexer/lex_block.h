// lex_block.h - a host memory block that the lexer holds for one construct.
//
// The block is locked while held and released (unlocked and freed) when the
// holder goes out of scope, on every path.  When the allocation succeeded but
// the lock failed, the handle is still live and is freed without an unlock,
// since the block was never locked.  The failure itself is in `status`.
#ifndef WML_LEX_BLOCK_H
#define WML_LEX_BLOCK_H

#include <cstdint>

#include "wml.h"

class WmlLexBlock {
 public:
  WmlLexBlock(uint32_t size, uint16_t *status)
      : ptr_(static_cast<char *>(WmlAllocLocked(size, &handle_, status))) {}
  ~WmlLexBlock() {
    if (ptr_ != nullptr)
      WmlFreeLocked(handle_);
    else if (handle_ != 0)
      SYSNativeFree(handle_);
  }
  WmlLexBlock(const WmlLexBlock &) = delete;
  WmlLexBlock &operator=(const WmlLexBlock &) = delete;

  // The locked memory, or null when it could not be had.
  char *get() const { return ptr_; }

 private:
  uint64_t handle_ = 0;
  char *ptr_;
};

#endif  // WML_LEX_BLOCK_H
