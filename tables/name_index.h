// name_index.h - hashed indexes of the tag and attribute names, and their
// lookups for a name of known length.
//
// A name is packed, lowercased, into 64-bit words; a lookup packs the word
// the same way, hashes the packed words, and compares whole words with the
// one or two entries it probes.  Names are equal under the case-insensitive
// comparison (WmlStrICmp) exactly when their lengths and packed words are,
// and the names of each table are unique under it, so a lookup finds the
// entry a binary search of the sorted table finds.  The indexes are built
// from the tables at compile time (tables/wml_init.cpp); the lookups are
// inline, as the tag reader makes one for every name it reads.
#ifndef WML_NAME_INDEX_H
#define WML_NAME_INDEX_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

template <std::size_t Words>
struct WmlPackedName {
  uint64_t word[Words];
  std::size_t length;
};

// The words past the name's length (all zero) take no part, so a short
// name costs one round whatever the index's width.
template <std::size_t Words>
constexpr uint32_t WmlNameHash(const WmlPackedName<Words> &n) {
  uint64_t h = n.length;
  for (std::size_t k = 0; k < Words && (k == 0 || n.length > 8 * k); ++k) {
    h = (h ^ n.word[k]) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
  }
  return static_cast<uint32_t>(h >> 32);
}

template <std::size_t Slots, std::size_t Words>
struct WmlNameIndex {
  static_assert((Slots & (Slots - 1)) == 0, "a power of two");
  WmlPackedName<Words> name[Slots];
  int16_t entry[Slots];  // entry index, -1 for an empty slot
  bool fits;             // every name fits in Words words
};

// The tag table's names (eight bytes at most) and the attribute table's
// (sixteen at most).
extern const WmlNameIndex<128, 1> kWmlTagIndex;
extern const WmlNameIndex<256, 2> kWmlAttrIndex;

// The eight bytes of x with A-Z lowercased, all at once.
inline uint64_t WmlLowerWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const uint64_t seven = x & ~kHigh;                 // each byte's low seven bits
  const uint64_t geA = seven + kOnes * (0x80 - 'A');  // high bit: seven >= 'A'
  const uint64_t gtZ = seven + kOnes * (0x7F - 'Z');  // high bit: seven > 'Z'
  const uint64_t upper = (geA ^ gtZ) & ~x & kHigh;    // 'A'..'Z' and below 0x80
  return x | (upper >> 2);
}

static_assert(std::endian::native == std::endian::little,
              "names are packed as little-endian words");

// Index of the entry whose name is the `length` bytes at `name` (no zero
// among them, and 8 x Words bytes readable from `name` on), or -1.  The
// bytes past the name are cleared before hashing.
template <std::size_t Slots, std::size_t Words>
inline int WmlFindIndexedN(const WmlNameIndex<Slots, Words> &ix, const char *name,
                           std::size_t length) {
  if (length > Words * 8) return -1;  // longer than every name
  WmlPackedName<Words> n;
  for (std::size_t k = 0; k < Words; ++k) {
    uint64_t w = 0;
    if (length > 8 * k) {
      std::memcpy(&w, name + 8 * k, 8);
      const std::size_t have = length - 8 * k;
      if (have < 8) w &= (uint64_t{1} << (8 * have)) - 1;
    }
    n.word[k] = WmlLowerWord(w);
  }
  n.length = length;
  for (std::size_t s = WmlNameHash(n) & (Slots - 1); ix.entry[s] >= 0; s = (s + 1) & (Slots - 1)) {
    const WmlPackedName<Words> &m = ix.name[s];
    if (m.length != n.length) continue;
    bool same = true;
    for (std::size_t k = 0; k < Words; ++k) same &= m.word[k] == n.word[k];
    if (same) return ix.entry[s];
  }
  return -1;
}

inline int WmlFindTagNameN(const char *name, std::size_t length) {
  return WmlFindIndexedN(kWmlTagIndex, name, length);
}
inline int WmlFindAttrNameN(const char *name, std::size_t length) {
  return WmlFindIndexedN(kWmlAttrIndex, name, length);
}

#endif  // WML_NAME_INDEX_H
