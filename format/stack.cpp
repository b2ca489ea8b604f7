// stack.cpp - the element stack.
//
// The stack lives in the save area: entry 0 is the root (tag id 0, the
// document's default character attributes) and stays until the stream ends.
// Each entry carries the character-attribute index in force inside its
// element, and the host was last told the attributes of the top entry: push
// and pop send the difference between the index they leave and the one they
// establish, so an element that changes nothing costs no output.
//
// The save area comes back from the host unchecked, so every access to an
// entry goes through the range check of Top(); an elemTop outside -1..39
// reads as an empty stack that takes no pushes.
#include "format/format.h"
#include "tables/tables.h"

namespace {

// The top entry, or null when the stack is empty (or elemTop is out of range).
WmlStackEntry *Top(WmlProc *p) {
  if (p->elemTop < 0 || p->elemTop >= kElemMax) return nullptr;
  return &p->elemStack[p->elemTop];
}

uint16_t TopAttr(WmlProc *p) {
  const WmlStackEntry *t = Top(p);
  return t != nullptr ? t->charAttrIndex : kNoIndex;
}

}  // namespace

// Pushes e (normally the start-tag token).  An e without attributes of its
// own inherits those in force; the index is written back into e.  Tags that
// never stand on the stack (br, img, input, lang, meta, p, the navigation
// tasks) and ids outside the tag and navigation tables are not pushed, but
// their attributes, if they differ, are still sent.  Answers elemTop, or -1 with nothing changed when full.
int16_t WmlPushElement(WmlStackEntry *e, WmlProc *p) {
  if (p->elemTop < -1 || p->elemTop >= kElemMax - 1) return -1;
  const uint16_t prev = TopAttr(p);
  if (e->charAttrIndex == kNoIndex) e->charAttrIndex = prev;
  if (e->tagId < kTagNavEnd && (WmlTagFlags(e->tagId) & kTagEmpty) == 0) {
    ++p->elemTop;
    p->elemStack[p->elemTop] = *e;
  }
  if (e->charAttrIndex != prev) WmlApplyCharAttr(prev, e->charAttrIndex, 0, p);
  return p->elemTop;
}

// Pops the top entry when its tag id is e->tagId, and copies it into e.
// The root entry is matched but never removed.  The enclosing element's
// attributes are restored when they differ.  Answers elemTop, or -1 with
// nothing changed when the top entry has another tag id.
int16_t WmlPopElement(WmlStackEntry *e, WmlProc *p) {
  WmlStackEntry top = {0, 0, kNoIndex, 0, 0};
  if (const WmlStackEntry *t = Top(p)) top = *t;
  if (e->tagId != top.tagId) return -1;
  if (p->elemTop > 0 && p->elemTop < kElemMax) --p->elemTop;
  const uint16_t next = TopAttr(p);
  if (next != top.charAttrIndex) WmlApplyCharAttr(top.charAttrIndex, next, 0, p);
  e->tagId = top.tagId;
  e->kind = top.kind;
  e->charAttrIndex = top.charAttrIndex;
  e->formatIndex = top.formatIndex;
  return p->elemTop;
}

// Removes the entry at index (1..elemTop; anything else is ignored) and
// closes the gap.  Nothing is sent, even when the top entry goes: the caller
// (the close of table cells and rows) keeps the host's attributes as they are.
void WmlRemoveElement(int16_t index, WmlProc *p) {
  if (Top(p) == nullptr || index < 1 || index > p->elemTop) return;
  for (int i = index; i < p->elemTop; ++i) p->elemStack[i] = p->elemStack[i + 1];
  --p->elemTop;
}
