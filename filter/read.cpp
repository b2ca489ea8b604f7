// read.cpp - the read loop.
//
// Each VwStreamRead re-establishes its per-call state from the save area,
// then reads one token at a time and dispatches it, until status is non-zero:
// a stop was requested (the call returns between two tokens, the save area
// describing the position after the last one), the input ended (every open
// element is closed and the end of the document announced), or host memory
// failed (reported with SOAbort, then finished like the end of the input).
#include <cstring>

#include "core/core.h"
#include "core/wml_block.h"
#include "elements/elements.h"
#include "filter/filter.h"
#include "format/format.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/tables.h"

namespace {

constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kTab = 0x09;
constexpr uint16_t kLineFeed = 0x0A;
constexpr uint16_t kReturn = 0x0D;

// The token of a text character: no tag, as WmlNextToken makes it.
constexpr WmlToken kTextToken = {0, kTokChar, kNoIndex, 0, 0};

// Sends a character that the white-space rules let through: the character
// the decoder returned last (one past U+FFFF, which reads as U+FFFD, goes
// out whole).  A character read under a single shift returns the decoder to
// the document set.
[[gnu::always_inline]] inline void Emit(uint16_t code, WmlProc *p) {
  if (const uint32_t wide = WmlWideChar(p, code); wide != 0) {
    code = WmlEmitSurrogates(wide, p);
  } else {
    soEmitChar(p, code);
  }
  p->lastChar = code;
  if (p->lexFlags & kLexReturnAfterChar) {
    p->curCharSet = p->docCharSet;
    WmlAnnounceCharSet(p->curCharSet, p);
    p->lexFlags &= static_cast<uint16_t>(~(kLexReturnAfterChar | kLexReturnAtBreak));
  }
}

// White space collapses: it becomes one space after content on the line and
// vanishes at the start of a line or after another space.
void WhiteSpace(WmlProc *p) {
  if (p->lastChar != 0 && p->lastChar != kSpace) Emit(kSpace, p);
}

constexpr bool IsWhite(uint16_t c) { return c == kTab || c == kLineFeed || c == kReturn || c == kSpace; }

void OnChar(const WmlToken &tok, uint16_t code, WmlProc *p) {
  const uint32_t s = p->stateFlags;
  if ((s & kStateWml) && (s & kStateHead) && !(s & kStateCard)) return;
  if (s & (kStatePre | kStatePreRaw)) {
    if (code == kTab) {
      soEmitSpecialChar(p, WML_SPECIAL_TAB);
      p->lastChar = kSpace;
    } else if (code == kLineFeed) {
      p->lastChar = 0;
      WmlParaBreak(p);
    } else if (code >= 32) {
      Emit(code, p);
    }
    return;
  }
  if (s & kStateTable) {
    if (!(s & kStateCell)) return;
    if (code == kLineFeed || code == kReturn || code == kSpace)
      WhiteSpace(p);
    else if (code >= 32)
      Emit(code, p);
    return;
  }
  if (IsWhite(code)) {
    WhiteSpace(p);
  } else if (code >= 32 && ((s & kStateCard) || tok.tagId != 0)) {
    Emit(code, p);
  }
}

// Classes of the card-text loop (CardText), by byte.
enum CardByte : uint8_t {
  kCardPrintable,  // a plain byte from 0x21: sent as itself
  kCardWhite,      // white space (see the tables below): the white-space rule
  kCardDropped,    // another plain byte below 0x20: taken, nothing sent
  kCardHigh,       // 0x80 and above: decoded (WmlDecodeHigh)
  kCardStop,       // not plain text: left for the token reader
};
struct CardBytes {
  CardByte of[0x100];
};
// In a card's ordinary text tab, line feed, carriage return and space are
// white space; inside a table cell a tab is dropped.
constexpr CardBytes ClassesOfCardText(bool inCell) {
  CardBytes t{};
  for (int b = 0; b < 0x100; ++b) {
    if (b >= 0x80) t.of[b] = kCardHigh;
    else if (!kWmlPlainText.plain[b]) t.of[b] = kCardStop;
    else if (IsWhite(static_cast<uint16_t>(b)) && !(inCell && b == kTab)) t.of[b] = kCardWhite;
    else t.of[b] = b < 0x20 ? kCardDropped : kCardPrintable;
  }
  return t;
}
constexpr CardBytes kCardBytes = ClassesOfCardText(false);
constexpr CardBytes kCellBytes = ClassesOfCardText(true);

// What a printable or white byte sends: itself, or one space (the same in
// both tables: a tab is white in one and sends nothing in the other).
constexpr auto kCardOut = [] {
  struct Table {
    uint8_t of[0x100];
  } t{};
  for (int b = 0; b < 0x100; ++b)
    t.of[b] = static_cast<uint8_t>(kCardBytes.of[b] == kCardWhite ? kSpace : b);
  return t;
}();

// Fast path of the read loop for text inside a card, outside preformatted
// text, in a card's ordinary text or in a table cell, where most text is
// read and the character rules are the white-space rule and Emit (`classes`
// says which bytes are white space there).  Takes the characters
// WmlTakeTextChar would take, one after the other, and makes Emit's calls,
// with the input cursor and the last character in locals; bytes of 0x80
// and above are decoded inline (WmlDecodeHigh), a run of them in a loop of
// its own.  Nothing in it can change the state, the set or status:
// SOEmitChar is the only call.  It may skip storing the cursor, the bytes
// of the last character and the last character before each call, as no
// routine sees them; they are stored on return.  Returns at the first
// character WmlTakeTextChar would not take (the byte is then left for the
// token reader).
template <bool HasRoutine, WmlHighKind Kind>
[[gnu::noinline]] void CardText(WmlProc *p, int32_t (*emitChar)(uint32_t, uint64_t, uint64_t),
                                const bool *pairLead, const CardBytes &classes) {
  WmlInput *in = p->input;
  const uint8_t *next = in->next;
  const uint8_t *const end = next + in->remaining;
  uint32_t lastChar = p->lastChar;
  int taken = p->lastCharBytes;  // bytes of the last character taken
  while (next != end) {
    uint32_t code = *next;
    const CardByte kind = classes.of[code];
    if (kind <= kCardWhite) {
      // Printable and white bytes share one path, without a branch on
      // which of them it is: white space goes out as one space unless the
      // last character sent was a space or the line is still empty.
      ++next;
      taken = 1;
      static_assert(kCardPrintable == 0 && kCardWhite == 1);
      const uint32_t white = kind;  // 1 for white space, else 0
      code = kCardOut.of[code];
      if ((white & static_cast<uint32_t>((lastChar == 0) | (lastChar == kSpace))) != 0) continue;
      if constexpr (HasRoutine) emitChar(code, p->user1, p->user2);
      lastChar = code;
      continue;
    }
    if (kind == kCardDropped) {
      ++next;
      taken = 1;
      continue;
    }
    if (kind != kCardHigh) break;
    // A run of characters from bytes of 0x80 and above (Japanese, Chinese
    // or Korean text, most of all) goes on without the class table.
    do {
      int length = 1;
      const int c = WmlDecodeHighAs<Kind>(pairLead, next, static_cast<int32_t>(end - next), &length);
      if (c < 0) goto done;
      code = static_cast<uint32_t>(c);
      next += length;
      taken = length;
      if constexpr (HasRoutine) emitChar(code, p->user1, p->user2);
      lastChar = code;
    } while (next != end && *next >= 0x80);
  }
done:
  in->next = const_cast<uint8_t *>(next);
  in->remaining = static_cast<int32_t>(end - next);
  p->lastCharBytes = static_cast<uint16_t>(taken);
  p->lastChar = static_cast<uint16_t>(lastChar);
}

template <bool HasRoutine>
void CardTextIn(WmlProc *p, int32_t (*emitChar)(uint32_t, uint64_t, uint64_t),
                const CardBytes &classes) {
  const WmlHighDecode high = WmlHighDecodeFor(p->curCharSet);
  switch (high.kind) {
    case kHighSingle: return CardText<HasRoutine, kHighSingle>(p, emitChar, nullptr, classes);
    case kHighUtf8: return CardText<HasRoutine, kHighUtf8>(p, emitChar, nullptr, classes);
    case kHighEucJp: return CardText<HasRoutine, kHighEucJp>(p, emitChar, nullptr, classes);
    case kHighPair: return CardText<HasRoutine, kHighPair>(p, emitChar, high.pairLead, classes);
    default: return CardText<HasRoutine, kHighNone>(p, emitChar, nullptr, classes);
  }
}

void CardText(WmlProc *p, const CardBytes &classes) {
  WmlInput *in = p->input;
  if (in->remaining <= 0 || p->curCharSet == kCsJis0208) return;
  const auto emitChar = WmlRoutineOf<kRtnSOEmitChar, uint32_t>(p);
  if (emitChar != nullptr)
    CardTextIn<true>(p, emitChar, classes);
  else
    CardTextIn<false>(p, nullptr, classes);
}

// Fast path of the read loop for text: plain characters taken straight from
// the input buffer (WmlTakeTextChar), each through the character rules as
// the character token WmlNextToken would make of it, without a token or a
// decoder call; inside a card's ordinary text and inside a table cell in a
// card by CardText.  Returns at the first byte that is not plain text and
// when status becomes non-zero.
[[maybe_unused]] void TextRun(WmlProc *p) {
  constexpr uint32_t kContext = kStateCard | kStatePre | kStatePreRaw | kStateTable;
  for (;;) {
    if ((p->lexFlags & kLexReturnAfterChar) == 0) {
      const uint32_t context = p->stateFlags & kContext;
      if (context == kStateCard) {
        if (p->status == 0) CardText(p, kCardBytes);
        return;
      }
      if (context == (kStateCard | kStateTable) && (p->stateFlags & kStateCell) != 0) {
        if (p->status == 0) CardText(p, kCellBytes);
        return;
      }
    }
    const int c = WmlTakeTextChar(p);
    if (c < 0) return;
    const uint16_t code = static_cast<uint16_t>(c);
    if ((p->stateFlags & kContext) != kStateCard) {
      OnChar(kTextToken, code, p);
      if (p->status != 0) return;
    } else if (IsWhite(code)) {
      WhiteSpace(p);
    } else if (code >= 32) {
      Emit(code, p);
    }
  }
}

void OnEntity(uint16_t code, const char *text, WmlProc *p) {
  const uint32_t s = p->stateFlags;
  if ((s & kStateHead) || ((s & kStateWml) && !(s & kStateCard))) return;
  if (code == 0) {
    WmlEmitString(text, p);  // an unknown name goes out as written
  } else {
    WmlEmitCharInSet(code, p);
    p->lastChar = code;
  }
}

// The text holds what followed "&#".  A reference of value 0 goes out as
// written.
void OnNumRef(const char *text, WmlProc *p) {
  const uint32_t value = WmlNumRefCodePoint(text);
  if (value != 0)
    p->lastChar = WmlEmitCodePointInSet(value, p);
  else
    WmlEmitString(text, p);
}

// After a cell entry is removed from the stack, the in-cell bit follows the
// entry left on top: an element still open inside the cell keeps the cell's
// state, anything else leaves the cell.  Removing a row changes nothing:
// the bit stays as the row's cells left it.
void SyncCellBit(WmlProc *p) {
  bool inCell = false;
  if (p->elemTop >= 0) {
    const auto *r = static_cast<const WmlCharAttr *>(WmlArrayGet(
        p->elemStack[p->elemTop].charAttrIndex, &p->charAttrArray, &p->status));
    inCell = r != nullptr && (r->stateBits & kStateCell);
  }
  if (inCell)
    p->stateFlags |= kStateCell;
  else
    p->stateFlags &= ~static_cast<uint32_t>(kStateCell);
}

void EndAndRemove(int16_t index, WmlProc *p) {
  WmlStackEntry e = p->elemStack[index];
  WmlEndElement(e.tagId, &e.formatIndex, p);
  WmlRemoveElement(index, p);
  if (e.tagId == kTagTd) SyncCellBit(p);
}

// A td or tr tag inside a table first closes the open cell (td) or the open
// cells and row (tr), never looking past the enclosing table.
void CloseCells(uint8_t tagId, WmlProc *p) {
  if (tagId == kTagTd) {
    for (int i = p->elemTop; i >= 0; --i) {
      const uint8_t t = p->elemStack[i].tagId;
      if (t == kTagTable) return;
      if (t == kTagTd) {
        EndAndRemove(static_cast<int16_t>(i), p);
        return;
      }
    }
    return;
  }
  for (int i = p->elemTop; i >= 0;) {
    const uint8_t t = p->elemStack[i].tagId;
    if (t == kTagTable) return;
    if (t == kTagTd || t == kTagTr) {
      EndAndRemove(static_cast<int16_t>(i), p);
      if (i > p->elemTop) i = p->elemTop;
    } else {
      --i;
    }
  }
}

// Pops and ends every entry from the top down to index k.
void CloseDownTo(int k, WmlProc *p) {
  for (int i = p->elemTop; i >= k && i >= 0; --i) {
    WmlStackEntry close{};
    close.tagId = p->elemStack[i].tagId;
    if (WmlPopElement(&close, p) != -1) WmlEndElement(close.tagId, &close.formatIndex, p);
  }
}

void OnTag(WmlToken &tok, WmlProc *p) {
  if (tok.tagId == 0) return;
  const uint8_t f = WmlTagFlags(tok.tagId);
  const bool isEnd = (tok.kind & kTokEnd) != 0;
  if (f & kTagTableRow) {
    if (p->stateFlags & kStateTable) CloseCells(tok.tagId, p);
  } else if (isEnd) {
    if (f & (kTagContainer | kTagCharFormat)) {
      int k = -1;
      for (int i = p->elemTop; i >= 0; --i)
        if (p->elemStack[i].tagId == tok.tagId) {
          k = i;
          break;
        }
      if (k < 0)
        tok.tagId = 0;
      else
        CloseDownTo(k, p);
    } else if (f & kTagTopOnly) {
      if (p->elemTop < 0 || p->elemStack[p->elemTop].tagId != tok.tagId) tok.tagId = 0;
    } else {
      tok.tagId = 0;
    }
  }
  if (tok.kind & kTokStart) {
    WmlStartElement(&tok, p);
    WmlPushElement(&tok, p);
    return;
  }
  // An end tag.  Where the element is already closed the pop below removes
  // one more entry only when the new top is of the same kind, so nested
  // elements of one kind (and a table nested in a table) close together.
  if (tok.tagId != kTagTable) WmlEndElement(tok.tagId, &tok.formatIndex, p);
  WmlPopElement(&tok, p);
}

void Dispatch(WmlToken &tok, uint16_t code, const char *text, WmlProc *p) {
  if (tok.kind & kTokChar)
    OnChar(tok, code, p);
  else if (tok.kind & kTokEntity)
    OnEntity(code, text, p);
  else if (tok.kind & kTokNumRef)
    OnNumRef(text, p);
  else
    OnTag(tok, p);
}

// Re-sends the formatting in force, or on the document's first read pushes
// the root entry with the default attributes.
void Prepare(WmlProc *p) {
  // The save area comes back from the host unchecked; a stack top it could
  // not have saved reads as an empty stack.
  if (p->elemTop < -1 || p->elemTop >= kElemMax) p->elemTop = -1;
  if (p->elemTop >= 0) {
    // The host hears the formatting in force again; the parse state is the
    // one saved.  (The top record's state bits can differ from it: a td
    // outside any table leaves the cell's record on top but is no cell.)
    const uint32_t state = p->stateFlags;
    WmlApplyCharAttr(0, p->elemStack[p->elemTop].charAttrIndex, 2, p);
    p->stateFlags = state;
  } else {
    const uint16_t index = WmlInternCharAttr(&p->defaultCharAttr, p);
    if (index != kNoIndex) {
      WmlStackEntry root{};
      root.charAttrIndex = index;
      WmlPushElement(&root, p);
    }
  }
  WmlAnnounceCharSet(p->curCharSet, p);
}

void WrapUp(WmlProc *p) {
  if (p->status & (kStatusAllocFail | kStatusLockFail)) soAbort(p, WML_ABORT_CODE);
  if (!(p->status & kStatusStop)) {
    CloseDownTo(0, p);
    soEmitBreak(p, WML_BREAK_END);
  }
}

}  // namespace

int32_t WmlStreamRead(WmlInput *in, WmlProc *p) {
  p->input = in;
  p->status = 0;
  p->curTable = static_cast<WmlTableRec *>(WmlArrayGet(p->curTableIndex, &p->tableArray, &p->status));

  // The token reader's text block and the handlers' work block, held for
  // the call.
  WmlHostBlock text(kTextBlockSize, &p->status);
  if (text.get() == nullptr) {
    WmlUnlockArrays(p);
    return 0;
  }
  WmlHostBlock work(kTextBlockSize, &p->status);
  if (work.get() == nullptr) {
    WmlUnlockArrays(p);
    return 0;
  }
  std::memset(text.get(), 0, kTextBlockSize);
  std::memset(work.get(), 0, kTextBlockSize);
  p->workBuf.handle = work.handle();
  p->workBuf.ptr = work.as<uint8_t>();

  p->lexCleanText = nullptr;  // a fresh block holds anything
  Prepare(p);
  char *textBuf = text.get();
  while (p->status == 0) {
    if constexpr (kWmlFastPaths) {
      TextRun(p);
      if (p->status != 0) break;
    }
    WmlToken tok{};
    uint16_t code = 0;
    WmlNextToken(&tok, &code, textBuf, p);
    if (p->status != 0) break;
    Dispatch(tok, code, textBuf, p);
  }
  WrapUp(p);

  WmlUnlockArrays(p);
  p->workBuf.handle = 0;
  p->workBuf.ptr = nullptr;
  return 0;
}
