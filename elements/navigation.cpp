// navigation.cpp - WML navigation: anchors and do elements as links.
//
// Only a host that turns WML navigation on meets these elements (the token
// reader knows their names only then).  An anchor's target is the task
// inside it, which may follow the anchor's text, and a do's is the task
// inside it: the start tag reads ahead to the task through the token
// reader, as the table pre-scan reads ahead, and then puts back the input
// position and every piece of reading state that the reading ahead moved,
// so that the element's content is read again exactly as if nothing had
// been read ahead.  The reading ahead emits nothing (character-set
// switches are not announced meanwhile) and keeps nothing: it needs no
// state of its own in the save area, and a resumed read that meets the
// start tag again reads ahead again to the same task.
//
// What the reading ahead passes over is bounded by the element's end, its
// card's end, or the next anchor or do, so a deck is read at most twice
// whatever its anchors and do elements.
#include <cstring>

#include "core/core.h"
#include "elements/el_records.h"
#include "elements/elements.h"
#include "format/format.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/tables.h"

namespace {

constexpr uint32_t kNoString = 0xFFFFFFFFu;
constexpr uint16_t kValueBufSize = 1023;  // values of up to 1022 characters

enum class Task { none, go, prev };

// The reading state that reading ahead moves and that is put back after it.
// Everything else the token reader writes (its text buffer's bookkeeping)
// is left so that the next token starts afresh.
struct ReadingState {
  uint32_t position;
  uint16_t status;
  uint16_t lexFlags;
  uint16_t curCharSet, g1CharSet, g2CharSet, g3CharSet, docCharSet;
  uint16_t lastStartTag;
  uint16_t lastCharBytes;
  uint16_t attrCount;
  WmlAttrPos attrList[kAttrListMax];

  explicit ReadingState(const WmlProc *p)
      : position(WmlInputTell(p->input)),
        status(p->status),
        lexFlags(p->lexFlags),
        curCharSet(p->curCharSet),
        g1CharSet(p->g1CharSet),
        g2CharSet(p->g2CharSet),
        g3CharSet(p->g3CharSet),
        docCharSet(p->docCharSet),
        lastStartTag(p->lastStartTag),
        lastCharBytes(p->lastCharBytes),
        attrCount(p->attrCount) {
    std::memcpy(attrList, p->attrList, sizeof attrList);
  }

  // Host memory failures met while reading ahead stay in status; the end of
  // input met there is forgotten, as the input is read again.
  void Restore(WmlProc *p) const {
    WmlInputSeek(p->input, position, 0);
    p->status = static_cast<uint16_t>(status | (p->status & (kStatusAllocFail | kStatusLockFail)));
    p->lexFlags = lexFlags;
    p->curCharSet = curCharSet;
    p->g1CharSet = g1CharSet;
    p->g2CharSet = g2CharSet;
    p->g3CharSet = g3CharSet;
    p->docCharSet = docCharSet;
    p->lastStartTag = lastStartTag;
    p->lastCharBytes = lastCharBytes;
    p->attrCount = attrCount;
    std::memcpy(p->attrList, attrList, sizeof attrList);
    p->lexCleanText = nullptr;
  }
};

// A tag that ends the search for an element's task: the element's own end,
// the next anchor or do (whose task that would be), or its card's end; for
// an element inside preformatted text, also the end of that (inside it the
// token reader keeps no card tags).
bool EndsSearch(const WmlToken &tok, uint8_t owner, bool inPre) {
  if (tok.kind & kTokEnd)
    return tok.tagId == owner || tok.tagId == kTagCard || tok.tagId == kTagWml ||
           (inPre && tok.tagId == kTagPre);
  return tok.tagId == kTagAnchor || tok.tagId == kTagDo || tok.tagId == kTagCard;
}

// Reads ahead from just after the start tag of `owner` (an anchor or a do)
// to its task: the first go, prev, refresh or noop before the search ends.
// For a go, its href is read into buf and codes (both empty when the go has
// none).  `text` is the token reader's text buffer for the reading ahead.
// On return the reading state is as on entry.
Task ReadAheadForTask(uint8_t owner, char *text, char *buf, WmlValueChar *codes, WmlProc *p) {
  if (p->status & ~kStatusStop) return Task::none;  // at the end of input: nothing follows
  const ReadingState saved(p);
  const bool inPre = (p->stateFlags & kStatePre) != 0;
  p->readingAhead = 1;
  p->lexCleanText = nullptr;  // the buffer is not known to be clear
  Task task = Task::none;
  WmlToken tok;
  uint16_t code = 0;
  for (;;) {
    if constexpr (kWmlFastPaths) {
      // Text needs no token (see WmlTakeTextChar).
      if (WmlTakeTextChar(p) >= 0) continue;
    }
    WmlNextToken(&tok, &code, text, p);
    if (p->status & ~kStatusStop) break;
    if ((tok.kind & (kTokStart | kTokEnd)) == 0 || (tok.kind & kTokChar) != 0) continue;
    if (EndsSearch(tok, owner, inPre)) break;
    if ((tok.kind & kTokStart) == 0) continue;
    if (tok.tagId == kTagGo) {
      WmlGetAttribute(kAttrHref, buf, kValueBufSize, p, codes);
      task = Task::go;
      break;
    }
    if (tok.tagId == kTagPrev) {
      task = Task::prev;
      break;
    }
    if (tok.tagId == kTagRefresh || tok.tagId == kTagNoop) break;  // no link
  }
  p->readingAhead = 0;
  saved.Restore(p);
  return task;
}

// The target of an element whose task was found: the go's href, or the
// URL that stands for going back.  False when there is none (a go without
// href, or no task: no link).
bool TaskTarget(Task task, WmlValueChar *codes) {
  if (task == Task::prev) {
    const char *back = WML_NAV_BACK_URL;
    size_t n = 0;
    for (; back[n] != '\0'; ++n) codes[n] = {static_cast<uint16_t>(back[n]), kValueDoc};
    codes[n] = {0, kValueDoc};
    return true;
  }
  return task == Task::go && codes[0].code != 0;
}

// Sends a value as link text on one line: white space and control
// characters are one space each, and a run of them counts once.
// A character past U+FFFF goes out as its two UTF-16 units.
void EmitLabel(const WmlValueChar *text, WmlProc *p) {
  uint32_t last = 0;
  for (; text->code != 0; ++text) {
    uint32_t c = text->code;
    if (text->kind == kValueRef) {
      WmlEmitCodePointInSet(c, p);
    } else {
      if (c < 0x20) c = 0x20;
      if (c == 0x20 && last == 0x20) continue;
      if (c > 0xFFFF) WmlEmitSurrogates(c, p);
      else soEmitChar(p, c);
    }
    last = c;
  }
}

}  // namespace

void WmlAnchorStart(WmlProc *p) {
  // Links do not nest: an anchor inside an open link starts nothing.
  if (p->stateFlags & kStateLink) return;
  char *buf = reinterpret_cast<char *>(p->workBuf.ptr);
  if (buf == nullptr) return;
  // The work buffer serves as the text buffer while reading ahead: nothing
  // is in it before the task's href is read into it.
  WmlValueChar codes[kValueBufSize];
  codes[0] = {0, kValueDoc};
  const Task task = ReadAheadForTask(kTagAnchor, buf, buf, codes, p);
  if (!TaskTarget(task, codes)) return;  // refresh, noop or no task: text
  const uint32_t href = static_cast<uint32_t>(WmlAddString(codes, p));
  uint32_t title = kNoString;
  if (WmlGetAttribute(kAttrTitle, buf, kValueBufSize, p, codes))
    title = static_cast<uint32_t>(WmlAddString(codes, p));
  WmlBeginLink(href, title, 0, p);
  p->stateFlags |= kStateAnchorLink;
}

// A do gives a control, not text of the card: its link stands on a line of
// its own and is complete at the start tag.  The do's content (its task)
// gives nothing.
void WmlDoStart(WmlProc *p) {
  if (p->stateFlags & kStateLink) return;
  char *buf = reinterpret_cast<char *>(p->workBuf.ptr);
  if (buf == nullptr) return;
  WmlValueChar codes[kValueBufSize];
  codes[0] = {0, kValueDoc};
  const Task task = ReadAheadForTask(kTagDo, buf, buf, codes, p);
  if (!TaskTarget(task, codes)) return;
  if (p->lastChar != 0) WmlParaBreak(p);
  const uint32_t href = static_cast<uint32_t>(WmlAddString(codes, p));
  WmlBeginLink(href, kNoString, WML_LINK_DO, p);
  // The label, or else (absent or empty) the type, is the link's text.
  WmlGetAttribute(kAttrLabel, buf, kValueBufSize, p, codes);
  if (codes[0].code == 0) WmlGetAttribute(kAttrType, buf, kValueBufSize, p, codes);
  EmitLabel(codes, p);
  WmlEndLink(p);
  WmlParaBreak(p);
}
