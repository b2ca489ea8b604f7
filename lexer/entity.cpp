// entity.cpp - named character references: the name after '&', the four
// names markup needs most, and the lookup in the entity table.
//
// The reader leaves the literal text of the reference in the caller's buffer
// ('&', the characters of the reference as read, and a terminating zero), so
// that an unrecognised reference can be sent on unchanged.  A character that
// ends the name and is given back for the caller is not part of the literal.
#include <cstdlib>
#include <cstring>

#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/wml_init.h"

namespace {

constexpr int kNameMax = 8;  // longest entity name

// Appends the low byte of a character to the literal text, keeping room for
// the terminating zero inside the caller's `cap` bytes.
struct Literal {
  char *buf;
  uint16_t cap;
  uint16_t len;

  void put(int c) {
    if (len + 1 < cap) buf[len++] = static_cast<char>(c & 0xFF);
  }
};

// Code of one of the names recognised as soon as their letters are read, or
// 0.  `name` holds `n` characters.
uint16_t FastName(const char *name, int n) {
  switch (n) {
    case 2:
      if (name[0] == 'l' && name[1] == 't') return '<';
      if (name[0] == 'g' && name[1] == 't') return '>';
      return 0;
    case 3:
      return (name[0] == 'a' && name[1] == 'm' && name[2] == 'p') ? '&' : 0;
    case 4:
      return (name[0] == 'q' && name[1] == 'u' && name[2] == 'o' && name[3] == 't') ? '"' : 0;
    default:
      return 0;
  }
}

// Byte-wise unsigned comparison, to the first difference or the terminating
// zero of either: the order the entity table is sorted in.
int EntityCmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    const int x = static_cast<unsigned char>(*a);
    const int y = static_cast<unsigned char>(*b);
    if (x != y || x == 0) return x - y;
  }
}

// Code point of `name` in the entity table, 0 when it is absent or stands for
// no character.
uint16_t LookUpEntity(const char *name) {
  int low = 0;
  int high = kEntityCount - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int cmp = EntityCmp(name, WmlInit.entities[mid].name);
    if (cmp == 0) return WmlInit.entities[mid].code;
    if (cmp > 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return 0;
}

}  // namespace

// On entry the '&' has been consumed and the input stands at the first
// character of the name.  On return the input stands after the ';' that ended
// the reference, or at the character that ended the name (given back whole),
// or after a space that directly followed the '&'.
uint16_t WmlReadEntity(char *buf, uint16_t cap, WmlProc *p) {
  // Fast path: the token reader's text buffer is often known to be clear
  // already (lexCleanText, with nothing written since).
  const bool clear = kWmlFastPaths && buf == p->lexCleanText && p->lexDirtyText == 0 &&
                     cap <= kTextBlockSize - 1;
  if (!clear) std::memset(buf, 0, cap);
  Literal lit{buf, cap, 0};
  lit.put('&');
  char name[kNameMax + 1] = {};
  int n = 0;

  int c = WmlGetChar(p);
  if (c == -1) return 0;
  if (c == ' ') {  // "& " is plain text; the space belongs to it
    lit.put(c);
    return 0;
  }
  for (;;) {
    // Names are ASCII.  A character of code 0x100 or above (a double-byte
    // or UTF-8 character written right after the name) can be neither part
    // of the name nor its ';', whatever its low byte: it ends the name and
    // is left whole for the caller, so the text after a reference without
    // ';' comes through intact.
    if (c < 0 || c > 0xFF) {
      WmlUngetChar(p);
      break;
    }
    // The ';' closes a reference of any length (an eight-letter name
    // included); any other ninth character is left for the caller.
    if (c == ';') {
      lit.put(c);
      break;
    }
    if (n == kNameMax) {
      WmlUngetChar(p);
      break;
    }
    if (c == ' ' || c == '<' || c < 0x20) {
      WmlUngetChar(p);
      break;
    }
    name[n++] = static_cast<char>(c);
    lit.put(c);
    if (const uint16_t code = FastName(name, n)) {
      // Recognised without looking further; an optional ';' closes it.
      const int d = WmlGetChar(p);
      if (d == ';')
        lit.put(d);
      else
        WmlUngetChar(p);  // nothing to give back at the end of input
      return code;
    }
    c = WmlGetChar(p);
    if (c == -1) break;  // the name read so far counts
  }
  return LookUpEntity(name);
}

uint32_t WmlNumRefCodePoint(const char *text) {
  const char *digits = text;
  int base = 0;  // strtol's own: octal after a leading 0, else decimal
  if (text[0] == 'x' || text[0] == 'X') {
    digits = text + 1;
    base = 16;
  } else if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    digits = text + 2;
    base = 16;
  }
  char buf[7];
  size_t n = 0;
  while (n < 6 && digits[n] != '\0') {
    buf[n] = digits[n];
    ++n;
  }
  buf[n] = '\0';
  // Six digits stay far inside a long in every base.
  return static_cast<uint32_t>(std::strtol(buf, nullptr, base));
}
