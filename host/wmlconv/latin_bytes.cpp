// latin_bytes.cpp - counting the bytes the filter reads as Latin-1.
#include "latin_bytes.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace wmlconv {

namespace {

bool GivesNoCharacter(uint8_t b) {
  return b == 0x80 || b == 0x81 || b == 0x8D || b == 0x8E || b == 0x8F || b == 0x90 ||
         b == 0x9D || b == 0x9E;
}

// The eight bytes at `p` are all below 0x80.
bool AllAscii8(const uint8_t *p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

}  // namespace

LatinBytes CountLatinBytes(const ByteReader &read) {
  LatinBytes n;
  std::vector<uint8_t> buf(64 * 1024 + 4);
  size_t carry = 0;  // bytes of a sequence cut by the chunk's end
  uint64_t offset = 0;
  for (;;) {
    const size_t got = read(offset, buf.data() + carry, buf.size() - carry - 4);
    offset += got;
    const bool last = got == 0;
    const auto length = static_cast<int32_t>(carry + got);
    int32_t i = 0;
    while (i < length) {
      // ASCII eight bytes at a time.
      while (i + 8 <= length && AllAscii8(buf.data() + i)) i += 8;
      if (i == length) break;
      if (buf[static_cast<size_t>(i)] < 0x80) {
        ++i;
        continue;
      }
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(buf.data(), i, length, c);
      if (c >= 0) continue;
      if (!last && i == length && length - start < 4) {  // perhaps cut: wait for more
        i = start;
        break;
      }
      const uint8_t b = buf[static_cast<size_t>(start)];
      ++n.high;
      n.dropped += GivesNoCharacter(b) ? 1 : 0;
      i = start + 1;
    }
    // The loop stops at or before `length`; what is left of a cut sequence
    // moves to the front for the next read.
    carry = i < length ? static_cast<size_t>(length - i) : 0;
    if (carry > 0) std::memmove(buf.data(), buf.data() + i, carry);
    if (last) break;
  }
  return n;
}


LatinBytes CountLatinBytes(std::string_view bytes) {
  return CountLatinBytes([bytes](uint64_t offset, uint8_t *buf, size_t size) -> size_t {
    if (offset >= bytes.size()) return 0;
    const size_t k = std::min<size_t>(size, bytes.size() - offset);
    std::memcpy(buf, bytes.data() + offset, k);
    return k;
  });
}

}  // namespace wmlconv
