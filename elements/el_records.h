// el_records.h - helpers shared by the element handlers: the records handed
// to the host are arrays of 32-bit little-endian words, filled word by word
// at their byte offsets.
#ifndef EL_RECORDS_H
#define EL_RECORDS_H

#include <bit>
#include <cstdint>

#include "core/wml_types.h"

// The value as the host reads a little-endian 32-bit word.
constexpr uint32_t WmlLe32(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }
}

// Stores a word at a byte offset of a record; offsets are multiples of 4.
inline void WmlPutWord(uint32_t *record, uint32_t offset, uint32_t value) {
  record[offset / 4] = WmlLe32(value);
}

// The top entry of the element stack, or null when the stack is empty.
inline const WmlStackEntry *WmlTopEntry(const WmlProc *p) {
  if (p->elemTop < 0 || p->elemTop >= kElemMax) return nullptr;
  return &p->elemStack[p->elemTop];
}

#endif  // EL_RECORDS_H
