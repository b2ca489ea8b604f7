// endtag.cpp - what closing an element means beyond its formatting.
//
// The pop of an element's stack entry withdraws its character attributes;
// this clears the structure bits its start tag set, ends an open link and
// finishes a table.  The read loop may call it more than once for one
// element (for the popped entry and for the end-tag token), so every branch
// does nothing the second time: the link branch needs the link bit, the
// others only clear bits.
#include "format/format.h"
#include "tables/tables.h"

// The one call from format/ up into elements/: an end tag of a table closes
// the open table, and only the table code knows how to finish a grid (its
// last row's format records, the saved widths).  Declared here rather than by
// including elements/elements.h, so that format/ depends on nothing above it
// except this single operation.
void WmlTableEnd(WmlProc *p);

namespace {

constexpr uint32_t kLinkRangeKind = WML_RANGE_LINK;
constexpr uint32_t kPropStyle = WML_PROP_STYLE;
constexpr uint32_t kStyleUnderline = WML_STYLE_UNDERLINE;

}  // namespace

void WmlEndLink(WmlProc *p) {
  soSetTextColor(p, p->textColor);                      // back from the link colour
  soSetProperty(p, kPropStyle, kStyleUnderline, 0, 0);  // underline off
  soTaggedRangeEnd(p, kLinkRangeKind, p->linkCount);
  p->stateFlags &= ~static_cast<uint32_t>(kStateLink | kStateAnchorLink);
}

// Inside head only </head> counts; outside wml nothing does.  For a
// character-format element the tag's format index is stored through
// formatIndex (when given).  Always answers 0.
int WmlEndElement(uint8_t tagId, uint8_t *formatIndex, WmlProc *p) {
  if (tagId == 0) return 0;
  if ((p->stateFlags & kStateHead) != 0) {
    if (tagId == kTagHead) p->stateFlags &= ~kStateHead;
    return 0;
  }
  if ((p->stateFlags & kStateWml) == 0) return 0;
  if ((WmlTagFlags(tagId) & kTagCharFormat) != 0) {
    if (formatIndex != nullptr) *formatIndex = WmlTagFormatIndex(tagId);
    return 0;
  }
  switch (tagId) {
    case kTagA:
    case kTagAnchor: {
      // The open link ends with the kind of element that began it: an a
      // inside an anchor (or an anchor inside an a) started nothing.
      const bool anchorLink = (p->stateFlags & kStateAnchorLink) != 0;
      if ((p->stateFlags & kStateLink) != 0 && anchorLink == (tagId == kTagAnchor)) WmlEndLink(p);
      break;
    }
    case kTagCard:
      p->stateFlags &= ~kStateCard;
      break;
    case kTagSelect:
      p->stateFlags &= ~kStateSelect;
      break;
    case kTagTable:
      WmlTableEnd(p);
      break;
    case kTagWml:
      p->stateFlags &= ~kStateWml;
      break;
    default:
      break;
  }
  return 0;
}
