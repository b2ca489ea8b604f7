// attrs.cpp - attribute values of the tag just read, and their meaning as
// alignment keywords and lengths.
//
// Values are never copied while a tag is tokenised: the token reader keeps
// where each known attribute's value begins, and a value is read again from
// the input only when an element handler asks for it.
#include <cstring>
#include <string>

#include "core/core.h"
#include "core/wml_block.h"
#include "format/format.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/wml_init.h"

// Reads the value of attribute attrId of the tag just read into buf (at most
// size - 1 bytes, always terminated) and answers 1; 0 with buf empty when
// the tag has no such attribute or it has no value.  With `codes` (size
// entries) the value's characters are also kept whole there (empty when buf
// is).  The input is left where it was, unless the end of input had been
// reached.  Given no buffer, the value is sent to the host as a paragraph of
// text instead, each character whole.
//
// Valid only between the token reader's return for a start tag and its next
// call, while attrList describes that tag.
uint16_t WmlGetAttribute(uint16_t attrId, char *buf, uint16_t size, WmlProc *p,
                         WmlValueChar *codes) {
  WmlHostBlock block;
  const bool own = buf == nullptr;
  uint16_t limit;
  if (own) {
    // The 8-bit word, then the characters kept whole.
    buf = block.Obtain(kTextBlockSize + kTextBlockSize * sizeof(WmlValueChar), &p->status);
    if (buf == nullptr) return 0;
    codes = reinterpret_cast<WmlValueChar *>(buf + kTextBlockSize);
    limit = kTextBlockSize - 1;
  } else {
    if (size == 0) return 0;  // no room even for the terminator
    limit = static_cast<uint16_t>(size - 1);
  }
  buf[0] = '\0';
  if (codes != nullptr) codes[0] = {0, kValueDoc};

  const WmlAttrPos *found = nullptr;
  const int count = p->attrCount < kAttrListMax ? p->attrCount : kAttrListMax;
  for (int i = 0; i < count; ++i) {
    if (p->attrList[i].attrId == attrId) {
      found = &p->attrList[i];
      break;
    }
  }
  if (found == nullptr || found->valuePos == 0) return 0;

  // At the end of input there is no position to return to; a value position
  // of -1 (taken at the end of input) leaves the input alone, and the end
  // still recorded in status keeps the value empty.
  const bool atEnd = (p->status & kStatusEof) != 0;
  const uint32_t resumePos = atEnd ? 0 : WmlInputTell(p->input);
  const bool url = attrId == kAttrHref || attrId == kAttrSrc;
  const bool reading = p->status == 0 || (p->status & kStatusStop) != 0;
  // Fast path: a value still in the buffer is read from there.
  const bool read = kWmlFastPaths && reading && !atEnd && found->valuePos != -1 &&
                    WmlReadValueInBuffer(static_cast<uint32_t>(found->valuePos), url, buf, limit,
                                         codes, p);
  if (!read) {
    if (found->valuePos != -1) WmlInputSeek(p->input, static_cast<uint32_t>(found->valuePos), 0);
    if (reading) {
      uint16_t echoPos = 0;
      if (url)
        WmlReadWord(buf, limit, nullptr, &echoPos, 0, p, codes);
      else
        WmlReadValue(buf, limit, nullptr, &echoPos, 0, p, codes);
    }
    if (!atEnd) WmlInputSeek(p->input, resumePos, 0);
  }
  // A value read from the buffer left the input where it was: the seek back
  // there, which stays inside the buffer, would change nothing.

  if (own) {
    WmlEmitValue(codes, p);
    WmlParaBreak(p);
  }
  return 1;
}

// Alignment code of the tag's align value, compared after being cut to 14
// characters; 0 when the tag has none.  Unknown keywords mean left.
uint16_t WmlGetAlignAttr(WmlProc *p) {
  struct Keyword {
    const char *word;
    uint16_t align;
  };
  static constexpr Keyword kAlignWords[] = {
      {"right", kAlignRight},
      {"bleedright", kAlignRight},
      {"center", kAlignCenter},
      {"middle", kAlignCenter},
      {"just", kAlignJustify},
      {"indent", kAlignJustify},
  };
  char value[16] = {};
  if (WmlGetAttribute(kAttrAlign, value, 15, p) == 0) return 0;
  if constexpr (kWmlFastPaths) {
    // Fast path: the value lowercased once and compared whole with the
    // keywords of its length, which is what equality under WmlStrICmp is.
    char lower[16];
    size_t n = 0;
    for (; value[n] != '\0'; ++n) {
      const char c = value[n];
      lower[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    for (const Keyword &k : kAlignWords)
      if (std::char_traits<char>::length(k.word) == n && std::memcmp(lower, k.word, n) == 0)
        return k.align;
    return kAlignLeft;
  }
  for (const Keyword &k : kAlignWords)
    if (WmlStrICmp(value, k.word) == 0) return k.align;
  return kAlignLeft;
}

namespace {

enum : uint32_t {
  kUnitPi = 2,
  kUnitIn = 3,
  kUnitCm = 4,
  kUnitMm = 5,
  kUnitEm = 6,
  kUnitEn = 7,
  kUnitPx = 8,
  kUnitRelative = 9,
};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Code of a unit name (the whole text, any ASCII case), or def.
uint32_t UnitCode(const char *text, uint32_t def) {
  // Fast path: no unit name is empty (tables/wml_init.cpp checks it), so a
  // number without a unit is the default one.
  if (kWmlFastPaths && *text == '\0') return def;
  int low = 0, high = kUnitCount - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = WmlStrICmp(text, WmlInit.units[mid].name);
    if (c == 0) return static_cast<uint32_t>(WmlInit.units[mid].code);
    if (c > 0) low = mid + 1;
    else high = mid - 1;
  }
  return def;
}

}  // namespace

// Interprets a length: a number in whole units, or in hundredths when it has
// a decimal point (at most two decimals are kept; a '*' without one also
// counts in hundredths), followed by a unit; '%' answers the negated number;
// a '#' or a leading hex letter answers the hexadecimal value.  Anything else
// answers 0.  The arithmetic is unsigned 32-bit and wraps; divisions
// truncate.  Reads stop at text's terminating zero.
uint32_t WmlParseLength(const char *text, uint16_t defUnit, const uint16_t *baseSize) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  if (*s == '"') ++s;
  const unsigned char ch = *s;
  if (ch == '#') ++s;
  if (ch == '#' || ((ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'))) {
    uint32_t v = 0;
    for (int d; (d = HexValue(*s)) >= 0; ++s) v = v * 16u + static_cast<uint32_t>(d);
    return v;
  }
  if (!IsDigit(ch)) return 0;

  uint32_t v = 0;
  for (; IsDigit(*s); ++s) v = v * 10u + (*s - '0');
  bool point = false;
  while (*s == '.') {
    point = true;
    ++s;
    v *= 100u;
    if (IsDigit(*s)) {
      v += 10u * (*s - '0');
      ++s;
      if (IsDigit(*s)) {
        v += *s - '0';
        ++s;
        break;  // two decimals end the number
      }
    }
  }
  if (!point && *s == '*') v *= 100u;
  if (*s == '%') return 0u - v;

  switch (UnitCode(reinterpret_cast<const char *>(s), defUnit)) {
    case kUnitPi: return v * 120u;
    case kUnitIn: return v * 1440u;
    case kUnitCm: return v * 5669280u / 10000u;
    case kUnitMm: return v * 3937u / 10u * 1440u / 10000u;
    case kUnitEm: return v * *baseSize * 300u;
    case kUnitPx: return v * 15u;
    case kUnitEn:
    case kUnitRelative:
    default: return v;
  }
}
