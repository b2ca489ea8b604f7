// charfmt.cpp - character attributes and the small output operations the
// formatting code shares: paragraph breaks, alignment and plain strings.
//
// Character attributes are stored once per distinct combination in
// charAttrArray and named by index.  The host hears about them as
// differences between the record that was in force and the one that takes
// over; a full statement is sent only when there is nothing to compare with
// (the root element of a document, a resumed read).
#include <cstddef>
#include <cstring>

#include "core/core.h"
#include "core/wml_block.h"
#include "format/format.h"
#include "input/input.h"

namespace {

constexpr uint32_t kBold = 0x10000;
constexpr uint32_t kItalic = 0x20000;
constexpr uint32_t kUnderline = 0x40000;

// Style bits in the order they are switched, with the property value the
// host knows each by.
struct StyleBit {
  uint32_t bit;
  uint32_t style;
};
constexpr StyleBit kStyles[] = {
    {kBold, WML_STYLE_BOLD},
    {kItalic, WML_STYLE_ITALIC},
    {kUnderline, WML_STYLE_UNDERLINE},
};

constexpr uint8_t kFlowMask = 0x60;
constexpr uint8_t kFlowPre = 0x40;
constexpr uint32_t kPropStyle = WML_PROP_STYLE;
constexpr uint32_t kPropAlign = WML_PROP_ALIGN;
constexpr uint32_t kPropParaEnd = WML_PROP_PARA_END;
constexpr uint32_t kPropFlow = WML_PROP_FLOW;

// Copies record index out of charAttrArray.  The copy outlives any later
// growth or unlock of the array.
bool FetchAttr(uint16_t index, WmlCharAttr *out, WmlProc *p) {
  if (index == kNoIndex) return false;
  const void *r = WmlArrayGet(index, &p->charAttrArray, &p->status);
  if (r == nullptr) return false;
  std::memcpy(out, r, sizeof *out);
  return true;
}

void SendFlow(const WmlCharAttr &n, WmlProc *p) {
  soSetProperty(p, kPropFlow, (n.layout & kFlowPre) != 0 ? WML_FLOW_PRE : WML_FLOW_NORMAL, 0, 0);
}

// Fonts 0..3 are the section's own font table (a format other than 1151
// declares its fonts by name only and selects font 0); a higher number is
// an entry of the font-name table, selected by name.  A number naming no
// stored name selects nothing.
void SelectFont(uint8_t font, WmlProc *p) {
  if (font <= 3) {
    soSelectFont(p, p->fileId == WML_FORMAT_INTERNET ? font : 0u);
    return;
  }
  const void *stored = WmlArrayGet(static_cast<uint16_t>(font - 1), &p->fontArray, &p->status);
  if (stored == nullptr) return;
  char name[32];
  std::memcpy(name, stored, sizeof name);
  name[sizeof name - 1] = '\0';
  soSelectFontByName(p, name);
}

[[maybe_unused]] bool SameAttr(const WmlCharAttr &a, const WmlCharAttr &b) {
  return a.styleFlags == b.styleFlags && a.layout == b.layout && a.size == b.size &&
         a.stateBits == b.stateBits && a.level == b.level && a.font == b.font;
}

}  // namespace

// mode 0: differences from oldIndex to newIndex; any other mode, or an old
// index naming no record: the new record in full.  A new index naming no
// record sends nothing.
void WmlApplyCharAttr(uint16_t oldIndex, uint16_t newIndex, uint16_t mode, WmlProc *p) {
  WmlCharAttr o, n;
  const bool haveOld = mode == 0 && FetchAttr(oldIndex, &o, p);
  if (!FetchAttr(newIndex, &n, p)) return;

  if (haveOld) {
    if (o.styleFlags != n.styleFlags) {
      const uint32_t changed = o.styleFlags ^ n.styleFlags;
      for (const StyleBit &s : kStyles) {
        // Fast path: only the styles that changed are looked at.
        if (kWmlFastPaths && (changed & s.bit) == 0) continue;
        const bool was = (o.styleFlags & s.bit) != 0, is = (n.styleFlags & s.bit) != 0;
        if (was && !is) soSetProperty(p, kPropStyle, s.style, 0, 0);
        if (is && !was) soSetProperty(p, kPropStyle, s.style, 1, 0);
      }
    }
    if (o.size != n.size) soSetCharHeight(p, n.size * 2u);
    if ((o.layout & kFlowMask) != (n.layout & kFlowMask)) SendFlow(n, p);
    if (o.font != n.font) SelectFont(n.font, p);
    if (o.stateBits != n.stateBits) {
      p->stateFlags |= n.stateBits & ~o.stateBits;
      p->stateFlags &= ~(o.stateBits & ~n.stateBits);
    }
    return;
  }

  // Full statement: styles are only switched on, state bits only added.
  for (const StyleBit &s : kStyles)
    if ((n.styleFlags & s.bit) != 0) soSetProperty(p, kPropStyle, s.style, 1, 0);
  soSetCharHeight(p, n.size * 2u);
  SendFlow(n, p);
  SelectFont(n.font, p);
  p->stateFlags |= n.stateBits;
  if (p->lastChar != 0) WmlParaBreak(p);
}

// Answers the index of the first stored record equal to r (styleNo aside),
// storing r when there is none; 0xFFFF when the array cannot grow.
uint16_t WmlInternCharAttr(const WmlCharAttr *r, WmlProc *p) {
  const WmlCharAttr want = *r;  // r may point into the array, which may move
  if constexpr (kWmlFastPaths) {
    // Fast path: the first record is had as the general loop has it, which
    // locks the array when it is not (the only host call that loop can
    // make); the others are compared where they lie in the locked block.
    const auto *first = static_cast<const uint8_t *>(WmlArrayGet(0, &p->charAttrArray, &p->status));
    const WmlRecordArray &a = p->charAttrArray;
    if (first != nullptr) {
      // SameAttr as two 64-bit comparisons: the first word without styleNo
      // and the padding, the second (state bits, level, font, layout) whole.
      static_assert(offsetof(WmlCharAttr, size) == 1 && offsetof(WmlCharAttr, stateBits) == 8 &&
                    offsetof(WmlCharAttr, level) == 12 && offsetof(WmlCharAttr, layout) == 15);
      constexpr uint64_t kFirstWord = 0xFFFFFFFF0000FF00u;  // size and styleFlags
      uint64_t want0, want1;
      std::memcpy(&want0, &want, 8);
      std::memcpy(&want1, reinterpret_cast<const uint8_t *>(&want) + 8, 8);
      for (uint32_t i = 0; i < a.count && i < kNoIndex; ++i) {
        const uint8_t *const have = first + static_cast<size_t>(i) * a.elemSize;
        uint64_t have0, have1;
        std::memcpy(&have0, have, 8);
        std::memcpy(&have1, have + 8, 8);
        if (((have0 ^ want0) & kFirstWord) == 0 && have1 == want1) return static_cast<uint16_t>(i);
      }
    }
  } else {
    for (uint16_t i = 0; i < kNoIndex; ++i) {
      const void *stored = WmlArrayGet(i, &p->charAttrArray, &p->status);
      if (stored == nullptr) break;
      WmlCharAttr have;
      std::memcpy(&have, stored, sizeof have);
      if (SameAttr(have, want)) return i;
    }
  }
  uint16_t index;
  void *slot = WmlArrayAppend(&index, &p->charAttrArray, &p->status);
  if (slot == nullptr) return kNoIndex;
  std::memcpy(slot, &want, sizeof want);
  return index;
}

// Ends the paragraph.  This is where the host's request to stop is seen: an
// answer whose low 16 bits are 1 records it in status.  A pending return to
// the document character set takes effect here.
int32_t WmlParaBreak(WmlProc *p) {
  p->lastChar = 0;
  const int32_t answer = soEmitBreak(p, WML_BREAK_PARA);
  if ((static_cast<uint32_t>(answer) & 0xFFFFu) == 1) p->status |= kStatusStop;
  if ((p->lexFlags & kLexReturnAtBreak) != 0) {
    p->curCharSet = p->docCharSet;
    WmlAnnounceCharSet(p->docCharSet, p);
    p->lexFlags = static_cast<uint16_t>(p->lexFlags & ~kLexReturnAtBreak);
  }
  return answer;
}

// Sends the alignment of the paragraph that follows.  Left wins over right,
// right over centre, centre over justified; a code with none of these bits
// sends nothing.  curAlign is the caller's.
void WmlSetAlignment(uint16_t align, WmlProc *p) {
  uint32_t value;
  if ((align & kAlignLeft) != 0) value = WML_ALIGN_LEFT;
  else if ((align & kAlignRight) != 0) value = WML_ALIGN_RIGHT;
  else if ((align & kAlignCenter) != 0) value = WML_ALIGN_CENTER;
  else if ((align & kAlignJustify) != 0) value = WML_ALIGN_JUSTIFY;
  else return;
  soSetProperty(p, kPropAlign, value, 0, 0);
  soSetProperty(p, kPropParaEnd, 0, 0, 2);
}

// Sends text byte by byte without character-set conversion; a line feed
// becomes a paragraph break whose answer is not taken as a stop request.
void WmlEmitString(const char *text, WmlProc *p) {
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s != 0; ++s) {
    if (*s == '\n') soEmitBreak(p, WML_BREAK_PARA);
    else soEmitChar(p, *s);
  }
  p->lastChar = 0;
}

// Sends a value kept whole as text: a line feed read from the document
// becomes a paragraph break whose answer is not taken as a stop request,
// every other character read from the document goes out as its code, and a
// reference's code point goes out as a reference in text does.  A
// character past U+FFFF goes out as its two UTF-16 units.
void WmlEmitValue(const WmlValueChar *text, WmlProc *p) {
  for (; text->code != 0; ++text) {
    if (text->kind == kValueRef) {
      WmlEmitCodePointInSet(text->code, p);
    } else if (text->code == '\n') {
      soEmitBreak(p, WML_BREAK_PARA);
    } else if (text->code > 0xFFFF) {
      WmlEmitSurrogates(text->code, p);
    } else {
      soEmitChar(p, text->code);
    }
  }
  p->lastChar = 0;
}

// Hands a value to the host as a 16-bit string and answers the id the host
// gives it (all ones when the host gives none), or -1 when no block could be
// had.  Each unit is a character's code as the host takes it in the
// document's set; a reference's code point is such a code only in the
// Unicode sets, and elsewhere keeps its low byte, where a zero low byte ends
// the string.  A character past U+FFFF is its two UTF-16 units.  At most
// 1023 units are taken (a character whose two units do not both fit is left
// out with the rest), so the copy and its terminating unit always fit the
// 2048-byte block.
int32_t WmlAddString(const WmlValueChar *text, WmlProc *p) {
  constexpr uint32_t kBlockSize = 2048;
  constexpr uint32_t kMaxUnits = kBlockSize / 2 - 1;
  WmlHostBlock block(kBlockSize, &p->status);
  auto *units = block.as<uint16_t>();
  if (units == nullptr) return -1;
  const bool unicodeDoc = (p->docCharSet & 0x7FFF) == kCsUnicode;
  uint32_t n = 0;
  for (const WmlValueChar *c = text; n < kMaxUnits && c->code != 0; ++c) {
    const uint32_t code = c->kind == kValueRef && !unicodeDoc ? c->code & 0xFF : c->code;
    if (code == 0) break;
    if (code > 0xFFFF) {
      if (n + 2 > kMaxUnits) break;
      units[n++] = WmlHighSurrogate(code);
      units[n++] = WmlLowSurrogate(code);
    } else {
      units[n++] = static_cast<uint16_t>(code);
    }
  }
  units[n] = 0;
  uint32_t id = 0xFFFFFFFFu;
  soAddString(p, units, n, &id);
  return static_cast<int32_t>(id);
}
