// latin_bytes.h - the bytes of a deck read as Internet WML that are no part
// of a valid UTF-8 sequence: the filter takes them as Latin-1 (0x80-0x9F as
// Windows-1252), and gives no character at all for some of 0x80-0x9F.
#ifndef WMLCONV_LATIN_BYTES_H
#define WMLCONV_LATIN_BYTES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace wmlconv {

struct LatinBytes {
  uint64_t high = 0;     // bytes above 0x7F read as single bytes
  uint64_t dropped = 0;  // of those, the ones that give no character
};

// read(offset, buf, size) answers the bytes it put in buf (0 at the end).
using ByteReader = std::function<size_t(uint64_t offset, uint8_t *buf, size_t size)>;
LatinBytes CountLatinBytes(const ByteReader &read);
LatinBytes CountLatinBytes(std::string_view bytes);

}  // namespace wmlconv

#endif  // WMLCONV_LATIN_BYTES_H
