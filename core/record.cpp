// record.cpp - record arrays in host memory, locked blocks, the font-name
// table and the string helpers.
//
// Host memory discipline: a block is addressed only while locked, and every
// pointer into it is taken again after each lock.  Arrays only grow until the
// stream is closed, so indices kept in the save area stay valid.
#include <cstring>

#include "core/core.h"

void WmlArrayInit(WmlRecordArray *a, uint32_t elemSize, uint16_t growStep) {
  a->elemSize = elemSize;
  a->growStep = growStep;
  a->capacity = 0;
  a->count = 0;
  a->memHandle = 0;
  a->lockedPtr = nullptr;
}

// Locks the array's block when it has one and is not locked.  False (0x200
// recorded) when the lock fails.
static bool LockArray(WmlRecordArray *a, uint16_t *status) {
  if (a->memHandle == 0 || a->lockedPtr != nullptr) return true;
  a->lockedPtr = static_cast<uint8_t *>(SYSNativeLock(a->memHandle));
  if (a->lockedPtr == nullptr) {
    *status |= kStatusLockFail;
    return false;
  }
  return true;
}

void *WmlArrayGetSlow(uint16_t index, WmlRecordArray *a, uint16_t *status) {
  if (index >= a->count) return nullptr;
  if (!LockArray(a, status)) return nullptr;
  if (a->lockedPtr == nullptr) return nullptr;
  return a->lockedPtr + static_cast<size_t>(index) * a->elemSize;
}

void *WmlArrayAppend(uint16_t *indexOut, WmlRecordArray *a, uint16_t *status) {
  // An array never set up (a stream read before it was opened) holds nothing.
  if (a->elemSize == 0 || a->growStep == 0) return nullptr;
  if (!LockArray(a, status)) return nullptr;
  const uint16_t index = a->count;
  if (index == 0xFFFF) return nullptr;  // 16-bit indices are exhausted
  if (index < a->capacity) {
    a->count = static_cast<uint16_t>(index + 1);
    *indexOut = index;
    return a->lockedPtr + static_cast<size_t>(index) * a->elemSize;
  }
  // Grow.  A failed growth is undone: count stays, and after an allocation
  // failure so does capacity; after a lock failure the regrown block is kept
  // (unlocked) with its new capacity.
  const uint32_t newCap = static_cast<uint32_t>(a->capacity) + a->growStep;
  if (newCap > 0xFFFF) return nullptr;
  const uint32_t size = newCap * a->elemSize;
  uint64_t h;
  if (a->memHandle == 0) {
    h = SYSNativeAlloc(size);
  } else {
    SYSNativeUnlock(a->memHandle);
    a->lockedPtr = nullptr;
    h = SYSNativeReAlloc(a->memHandle, size);
  }
  if (h == 0) {
    *status |= kStatusAllocFail;
    return nullptr;  // the old block, if any, is still valid and unlocked
  }
  a->memHandle = h;
  a->capacity = static_cast<uint16_t>(newCap);
  a->lockedPtr = static_cast<uint8_t *>(SYSNativeLock(h));
  if (a->lockedPtr == nullptr) {
    *status |= kStatusLockFail;
    return nullptr;
  }
  a->count = static_cast<uint16_t>(index + 1);
  *indexOut = index;
  return a->lockedPtr + static_cast<size_t>(index) * a->elemSize;
}

void WmlArrayFree(WmlRecordArray *a) {
  if (a->memHandle != 0) {
    if (a->lockedPtr != nullptr) SYSNativeUnlock(a->memHandle);
    SYSNativeFree(a->memHandle);
  }
  a->capacity = 0;
  a->count = 0;
  a->memHandle = 0;
  a->lockedPtr = nullptr;
}

static void UnlockArray(WmlRecordArray *a) {
  if (a->memHandle != 0 && a->lockedPtr != nullptr) {
    SYSNativeUnlock(a->memHandle);
    a->lockedPtr = nullptr;
  }
}

void WmlUnlockArrays(WmlProc *p) {
  // charAttrArray stays locked between calls.
  UnlockArray(&p->tableArray);
  UnlockArray(&p->fontArray);
}

uint8_t WmlAddFontName(const char *name, WmlProc *p) {
  for (uint16_t i = 0; i < 255; ++i) {
    const char *stored = static_cast<const char *>(WmlArrayGet(i, &p->fontArray, &p->status));
    if (stored == nullptr) break;
    if (WmlStrICmp(stored, name) == 0) return static_cast<uint8_t>(i + 1);
  }
  uint16_t index;
  char *slot = static_cast<char *>(WmlArrayAppend(&index, &p->fontArray, &p->status));
  if (slot == nullptr) return 255;
  size_t n = 0;
  while (n < 31 && name[n] != '\0') ++n;
  std::memcpy(slot, name, n);
  slot[n] = '\0';
  return index < 255 ? static_cast<uint8_t>(index + 1) : 0;
}

static inline int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

int WmlStrICmp(const char *a, const char *b) {
  for (size_t i = 0;; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    const int x = Lower(ca), y = Lower(cb);
    if (ca == 0 || cb == 0 || x != y) return x - y;
  }
}

int WmlStrNCmp(const char *a, const char *b, int n) {
  for (int i = 0; i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca == 0 || cb == 0 || ca != cb) return ca - cb;
  }
  return 0;
}

void WmlStrLower(char *s) {
  for (; *s != '\0'; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s + 32);
}
