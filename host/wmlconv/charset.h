// charset.h - characters as the filter hands them over, to UTF-8.
//
// The filter announces a host character-set code with SOSetCharSet and then
// sends character codes in that set: under 0x14B00000 a code is a Unicode
// code point (16 bits; a surrogate pair is joined); under any other code it
// is a byte, or a double-byte code with the lead byte high, in the set that
// the host code names.  Strings registered with SOAddString are 16-bit units
// in the same way, each as SOEmitChar would receive it.
//
// A code that cannot be converted (the set has no character there, or only
// a vendor character that the converter gives as private use), and a
// control character (C0 other than the tab, DEL, C1), becomes U+FFFD and is
// counted in replaced(), as is a U+FFFD the filter sends for a character it
// cannot give (one above U+FFFF).  Nothing is dropped.
//
// One CharDecoder per document: it keeps the converters it opened and a
// cache of the codes it has seen; it is not shared between threads.
#ifndef WMLCONV_CHARSET_H
#define WMLCONV_CHARSET_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wmlfilter.h"

namespace wmlconv {

constexpr uint32_t kHostUnicode = WML_HOST_UNICODE;

// The character-set converter name (ICU) of a host code, "" for
// kHostUnicode, nullptr for a code with no known set (its codes below 0x80
// are taken as ASCII, all others are replaced).
const char *ConverterName(uint32_t hostCode);

// Every host code ConverterName knows, for tests.
std::vector<uint32_t> KnownHostCodes();

class CharDecoder {
 public:
  CharDecoder();
  ~CharDecoder();
  CharDecoder(const CharDecoder &) = delete;
  CharDecoder &operator=(const CharDecoder &) = delete;

  // SOSetCharSet.  A high surrogate waiting for its pair is replaced.
  void setHostCode(uint32_t code);
  uint32_t hostCode() const { return hostCode_; }

  // Appends the UTF-8 of one SOEmitChar code.  A high surrogate is held
  // until the next code; flush() writes a held one as U+FFFD.
  void append(uint32_t code, std::string &out);
  // append() for the common case: a code append writes as it stands, with
  // no surrogate or replacement held and none to count, written to `out`
  // (room for 4 bytes); answers its length, or 0, having written nothing
  // and changed nothing, for any other code or state.
  size_t encodePlain(uint32_t code, char *out);
  // encodePlain() for a code it has answered before in the current set,
  // inline: its UTF-8 (three bytes at most) from a table; 0, having
  // written nothing that counts, for any other code or state.
  size_t encodeSeen(uint32_t code, char *out) const {
    if (highSurrogate_ != 0 || pendingReplacement_ || seen_ == nullptr) return 0;
    const uint32_t e = seen_[code & 0xFFFF];
    out[0] = static_cast<char>(e);
    out[1] = static_cast<char>(e >> 8);
    out[2] = static_cast<char>(e >> 16);
    return e >> 24;
  }
  void flush(std::string &out);

  // The UTF-8 of an SOAddString string of `length` units (the units up to
  // a 0 unit when fewer), in the current set.
  std::string decodeUnits(const uint16_t *units, uint32_t length);

  uint64_t replaced() const { return replaced_; }

 private:
  struct Table;
  char32_t lookup(uint32_t code);
  void put(char32_t cp, std::string &out);

  uint32_t hostCode_ = kHostUnicode;
  Table *current_ = nullptr;  // null under kHostUnicode
  // The current set's codes encodePlain has answered: the UTF-8 bytes, and
  // their count in the high byte (0: not yet, or not plain); null until
  // the first.  unicodeSeen_ is the table of kHostUnicode.
  uint32_t *seen_ = nullptr;
  std::vector<uint32_t> unicodeSeen_;
  std::unordered_map<uint32_t, std::unique_ptr<Table>> tables_;
  char32_t highSurrogate_ = 0;
  bool pendingReplacement_ = false;  // a surrogate cut off by a set change
  uint64_t replaced_ = 0;
};

// Appends the UTF-8 of a code point (U+FFFD for a surrogate or a value
// above U+10FFFF).
void AppendUtf8(std::string &out, char32_t cp);

// A URL as written in a WML attribute, with its character references
// decoded once: "&amp;" "&#38;" "&#x26;" and the named references of HTML.
// A reference that is not complete, or names nothing, stays as written.
std::string DecodeAttributeText(std::string_view text);

}  // namespace wmlconv

#endif  // WMLCONV_CHARSET_H
