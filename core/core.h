// core.h - what every part of the filter shares: the instance record and its
// records (wml_types.h), the typed output calls (wml_out.h), and the record
// arrays, locked host blocks, font names and string helpers (record.cpp).
//
// Conventions of every internal operation: the instance comes last; failures
// set status bits and answer null, 0xFFFF or -1; nothing throws.  8-bit
// strings are zero-terminated and hold the low byte of each character.  Host
// memory is addressed only while locked, and a pointer into a record array is
// taken again after every lock; arrays only grow until the stream is closed,
// so indices kept in the save area stay valid.
//
// core/ uses only the public interface (include/).
#ifndef WML_CORE_H
#define WML_CORE_H

#include <cstdint>

#include "core/wml_out.h"
#include "core/wml_types.h"

// Fast paths are shortcuts beside the general code of a hot loop that make
// exactly the calls the general code makes, host memory included.  The
// filter is also built without them (WML_FAST_PATHS=0), and the tests
// require both builds to give the same traces.
#ifndef WML_FAST_PATHS
#define WML_FAST_PATHS 1
#endif
inline constexpr bool kWmlFastPaths = WML_FAST_PATHS != 0;

// The record at index, locking the array's block first when it is not
// locked; null when there is no such record or the lock fails.
void *WmlArrayGetSlow(uint16_t index, WmlRecordArray *a, uint16_t *status);
// Fast path: a record of an array that is locked already is had without a
// call, as the general path has it (it makes no host call then).
inline void *WmlArrayGet(uint16_t index, WmlRecordArray *a, uint16_t *status) {
  if (kWmlFastPaths && index < a->count && a->lockedPtr != nullptr)
    return a->lockedPtr + static_cast<size_t>(index) * a->elemSize;
  return WmlArrayGetSlow(index, a, status);
}
void *WmlArrayAppend(uint16_t *indexOut, WmlRecordArray *a, uint16_t *status);
void WmlArrayFree(WmlRecordArray *a);
void WmlArrayInit(WmlRecordArray *a, uint32_t elemSize, uint16_t growStep);
// Allocates and locks a block: the locked memory, or null with the failure
// in status (the handle, when the allocation succeeded, in *handleOut).
// Inline, as every tag holds a block.
inline void *WmlAllocLocked(uint32_t size, uint64_t *handleOut, uint16_t *status) {
  const uint64_t h = SYSNativeAlloc(size);
  *handleOut = h;
  if (h == 0) {
    *status |= kStatusAllocFail;
    return nullptr;
  }
  void *ptr = SYSNativeLock(h);
  if (ptr == nullptr) *status |= kStatusLockFail;
  return ptr;
}
// Unlocks and frees a WmlAllocLocked block.
inline void WmlFreeLocked(uint64_t handle) {
  if (handle == 0) return;
  SYSNativeUnlock(handle);
  SYSNativeFree(handle);
}
void WmlUnlockArrays(WmlProc *p);
uint8_t WmlAddFontName(const char *name, WmlProc *p);
int WmlStrICmp(const char *a, const char *b);
int WmlStrNCmp(const char *a, const char *b, int n);
void WmlStrLower(char *s);

#endif  // WML_CORE_H
