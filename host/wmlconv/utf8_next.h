// utf8_next.h - reading UTF-8 one code point at a time, quickly for the
// common well-formed sequences.
#ifndef WMLCONV_UTF8_NEXT_H
#define WMLCONV_UTF8_NEXT_H

#include <cstdint>

#include <unicode/utf8.h>

namespace wmlconv {

// U8_NEXT out of line, for what NextCodePoint does not read itself.
[[gnu::noinline]] inline UChar32 NextCodePointByIcu(const char *s, int32_t &i, int32_t n) {
  UChar32 c;
  U8_NEXT(s, i, n, c);
  return c;
}

// The code point at s[i] (i < n), i moved past it; as U8_NEXT gives it (a
// negative value for an ill-formed sequence, i past its maximal part).
// One-, two- and three-byte sequences that are well-formed are read here;
// anything else goes to U8_NEXT.
inline UChar32 NextCodePoint(const char *s, int32_t &i, int32_t n) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 >= 0xC2 && b0 < 0xE0 && n - i >= 2) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b1 & 0xC0) == 0x80) {
      i += 2;
      return (UChar32{b0} & 0x1F) << 6 | (b1 & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 < 0xF0 && n - i >= 3) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    // Not overlong (E0 needs A0 or more) and not a surrogate (ED needs
    // less than A0).
    const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 >= low && b1 <= high && (b2 & 0xC0) == 0x80) {
      i += 3;
      return (UChar32{b0} & 0x0F) << 12 | (UChar32{b1} & 0x3F) << 6 | (b2 & 0x3F);
    }
  }
  return NextCodePointByIcu(s, i, n);
}

}  // namespace wmlconv

#endif  // WMLCONV_UTF8_NEXT_H
