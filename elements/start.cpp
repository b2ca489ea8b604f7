// start.cpp - what a start tag causes before its element is pushed.
//
// WmlStartElement runs for every start-tag token, before the read loop pushes
// it.  It sets the document-structure bits, opens cards and paragraphs, and
// for the character-format elements derives the element's character
// attributes: it interns the record and leaves its index in the token, and
// the push that follows sends the difference to the host.  Nothing here sends
// character attributes itself.
#include "core/core.h"
#include "elements/el_records.h"
#include "elements/elements.h"
#include "format/format.h"
#include "input/input.h"
#include "tables/tables.h"

namespace {

constexpr uint32_t kCardRangeKind = WML_RANGE_CARD;
constexpr uint32_t kSpecialCardSeparator = WML_SPECIAL_CARD_SEPARATOR;

// A card marks its start with a tagged range at the input position just
// after its start tag; the range holds only the title paragraph.
void CardStart(WmlProc *p) {
  p->stateFlags |= kStateCard;
  if (p->firstCard == 0) {
    soEmitSpecialChar(p, kSpecialCardSeparator);
  } else {
    p->firstCard = 0;
  }
  soSetTextColor(p, p->textColor);
  const uint32_t pos = (p->status & kStatusEof) ? WML_POSITION_NONE : WmlInputTell(p->input);
  uint32_t range[3];
  WmlPutWord(range, 0, 6);
  WmlPutWord(range, 4, 0);
  WmlPutWord(range, 8, 0);
  soTaggedRangeBegin(p, kCardRangeKind, pos, range);
  // Without a buffer the title's characters go to the host, followed by a
  // paragraph break; an absent title, or one without a value, sends nothing.
  WmlGetAttribute(kAttrTitle, nullptr, 1024, p);
  soTaggedRangeEnd(p, kCardRangeKind, pos);
}

// Every p start states its alignment, the default left one included; a p
// never goes on the stack, so the alignment holds until the next change.
void ParagraphStart(WmlProc *p) {
  if (p->lastChar != 0) WmlParaBreak(p);
  uint16_t align = WmlGetAlignAttr(p);
  if (align == 0) align = kAlignLeft;
  p->curAlign = align;
  WmlSetAlignment(align, p);
}

// Alignment code put into a derived record's layout by a format record whose
// low five layout bits are not all clear.
uint8_t FormatAlignment(uint8_t formatLayout, WmlProc *p) {
  if (formatLayout & 0x01) return static_cast<uint8_t>(WmlGetAlignAttr(p));
  if (formatLayout & 0x08) return kAlignRight;
  if (formatLayout & 0x04) return kAlignCenter;
  if (formatLayout & 0x10) return kAlignJustify;
  return kAlignLeft;
}

}  // namespace

void WmlCharFormatPath(WmlToken *tok, WmlProc *p) {
  if (tok->formatIndex == 0) tok->formatIndex = WmlTagFormatIndex(tok->tagId);
  if (tok->formatIndex < 1 || tok->formatIndex >= kFormatCount) {
    tok->charAttrIndex = kNoIndex;
    return;
  }
  const WmlCharAttr &f = WmlInit.formats[tok->formatIndex];

  // The base is the record in force inside the innermost open element.  A
  // record that cannot be fetched leaves the element without one of its own,
  // so it inherits its parent's when pushed.
  WmlCharAttr r;
  if (const WmlStackEntry *top = WmlTopEntry(p)) {
    const auto *base = static_cast<const WmlCharAttr *>(
        WmlArrayGet(top->charAttrIndex, &p->charAttrArray, &p->status));
    if (base == nullptr) {
      tok->charAttrIndex = kNoIndex;
      return;
    }
    r = *base;
  } else {
    r = p->defaultCharAttr;
  }

  r.styleNo = f.styleNo;
  if (f.size != 0) r.size = f.size;

  // Bold, italic and underline: the high bit switches the style on, the low
  // bit off, neither leaves it as inherited.
  r.styleFlags &= ~0x3FFu;
  if (f.styleFlags != 0) {
    static constexpr uint32_t kPairs[3][2] = {
        {0x10000, 0x1},  // bold
        {0x20000, 0x2},  // italic
        {0x40000, 0x4},  // underline
    };
    for (const auto &pair : kPairs) {
      if (f.styleFlags & pair[0]) {
        r.styleFlags |= pair[0];
      } else if (f.styleFlags & pair[1]) {
        r.styleFlags &= ~pair[0];
      }
    }
  }

  r.stateBits |= f.stateBits;
  r.level = (f.level >= 0) ? static_cast<int16_t>(static_cast<uint16_t>(r.level) +
                                                  static_cast<uint16_t>(f.level))
                           : int16_t{0};

  if (f.layout & 0x1F) {
    r.layout = static_cast<uint8_t>((r.layout & ~0x1Fu) | FormatAlignment(f.layout, p));
  }
  if (f.layout & 0x20) {
    r.layout = static_cast<uint8_t>((r.layout & ~0x60u) | 0x20u);
  } else if (f.layout & 0x40) {
    r.layout = static_cast<uint8_t>((r.layout & ~0x60u) | 0x40u);
  }

  if (f.font != 0) r.font = f.font;

  tok->charAttrIndex = WmlInternCharAttr(&r, p);
}

int WmlStartElement(WmlToken *tok, WmlProc *p) {
  // Structure tags count whatever the state.
  switch (tok->tagId) {
    case kTagHead: p->stateFlags |= kStateHead; return 0;
    case kTagWml: p->stateFlags |= kStateWml; return 0;
    case kTagCard: CardStart(p); return 0;
    default: break;
  }
  // Everything else acts only inside a card and outside head.
  if (!(p->stateFlags & kStateCard) || (p->stateFlags & kStateHead)) return 0;

  if (WmlTagFlags(tok->tagId) & kTagCharFormat) {
    WmlCharFormatPath(tok, p);
    return 0;
  }
  switch (tok->tagId) {
    case kTagP: ParagraphStart(p); break;
    case kTagBr: WmlParaBreak(p); break;  // a line break even on an empty line
    case kTagOption:
      // An option that follows content on the same line starts a new one.
      if ((p->stateFlags & kStateSelect) && p->lastChar != 0) WmlParaBreak(p);
      break;
    case kTagSelect: p->stateFlags |= kStateSelect; break;
    case kTagA: WmlLinkStart(p); break;
    case kTagImg: WmlImage(p); break;
    case kTagTable: WmlTableStart(tok, p); break;
    case kTagTr: WmlRowStart(p); break;
    case kTagTd:
      if (p->stateFlags & kStateTable) {
        WmlCellStart(tok, p);
      } else {
        p->stateFlags &= ~static_cast<uint32_t>(kStateCell);
      }
      break;
    case kTagAnchor: WmlAnchorStart(p); break;
    case kTagDo: WmlDoStart(p); break;
    default: break;  // center, input, lang, text, title, the tasks: no start action
  }
  return 0;
}
