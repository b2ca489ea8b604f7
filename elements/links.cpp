// links.cpp - links and images: the two places where the filter hands the
// host a reference to another resource.
//
// Both register the attribute value (href, src) as a host string and build a
// one-item reference definition around it.  The host receives the address
// of a 32-bit reference word of the filter's record when the definition
// begins; whatever it leaves there travels back to it inside the record
// (the link's range record, the image's graphic record).  The filter writes
// nothing into that word itself.
//
// Attribute values are read one at a time into workBuf, the 1024-byte block
// the read loop holds for the call, with their characters kept whole beside
// it, and each value is registered before the buffers are reused.
#include "elements/el_records.h"
#include "elements/elements.h"
#include "format/format.h"

namespace {

constexpr uint32_t kLinkRangeKind = WML_RANGE_LINK;
constexpr uint32_t kNoString = 0xFFFFFFFFu;
constexpr uint16_t kValueBufSize = 1023;  // values of up to 1022 characters
constexpr uint16_t kLengthBufSize = 32;   // width and height values

constexpr uint32_t kGraphicSize = 196;
constexpr uint32_t kGraphicRefOffset = WML_GRAPHIC_REFERENCE;

void DefineReference(uint32_t *referenceWord, uint32_t stringId, WmlProc *p) {
  soLinkDefBegin(p, referenceWord);
  soLinkDefItem(p, stringId);
  soLinkDefEnd(p);
}

// Reads an attribute into workBuf and registers it: its string id, or all
// ones when the attribute is absent or cannot be registered.
uint32_t RegisterAttribute(uint16_t attrId, char *buf, WmlValueChar *codes, WmlProc *p) {
  if (!WmlGetAttribute(attrId, buf, kValueBufSize, p, codes)) return kNoString;
  return static_cast<uint32_t>(WmlAddString(codes, p));
}

// A length attribute in twips (pixels by default), 0 when absent.
uint32_t LengthAttribute(uint16_t attrId, char *buf, WmlProc *p) {
  if (!WmlGetAttribute(attrId, buf, kLengthBufSize, p)) return 0;
  return WmlParseLength(buf, 8, &p->baseFontSize);
}

}  // namespace

void WmlLinkStart(WmlProc *p) {
  // Links do not nest: an a inside an open link starts nothing.
  if (p->stateFlags & kStateLink) return;
  char *buf = reinterpret_cast<char *>(p->workBuf.ptr);
  if (buf == nullptr) return;
  WmlValueChar codes[kValueBufSize];
  // An a without href is no link.
  if (!WmlGetAttribute(kAttrHref, buf, kValueBufSize, p, codes)) return;
  const uint32_t href = static_cast<uint32_t>(WmlAddString(codes, p));
  const uint32_t title = RegisterAttribute(kAttrTitle, buf, codes, p);
  WmlBeginLink(href, title, 0, p);
}

void WmlBeginLink(uint32_t href, uint32_t title, uint32_t marks, WmlProc *p) {
  // Range record: has-title flag (and the marks), the reference word, the
  // title's string id.  A href that could not be registered gets no
  // definition, and the range begins with reference 0.
  uint32_t range[3] = {0, 0, 0};
  if (href != kNoString) DefineReference(&range[WML_LINK_REFERENCE / 4], href, p);
  WmlPutWord(range, WML_LINK_FLAGS, (title != kNoString ? 1 : 0) | marks);
  WmlPutWord(range, WML_LINK_TITLE, title);

  p->linkCount = static_cast<uint16_t>(p->linkCount + 1);
  p->stateFlags |= kStateLink;
  soTaggedRangeBegin(p, kLinkRangeKind, p->linkCount, range);
  soSetTextColor(p, p->linkColor);
  soSetProperty(p, WML_PROP_STYLE, WML_STYLE_UNDERLINE, 1, 0);  // underline on
}

void WmlImage(WmlProc *p) {
  char *buf = reinterpret_cast<char *>(p->workBuf.ptr);
  if (buf == nullptr) return;
  WmlValueChar codes[kValueBufSize];
  if (!WmlGetAttribute(kAttrSrc, buf, kValueBufSize, p, codes)) return;
  const uint32_t src = static_cast<uint32_t>(WmlAddString(codes, p));
  const uint32_t width = LengthAttribute(kAttrWidth, buf, p);
  const uint32_t height = LengthAttribute(kAttrHeight, buf, p);
  const uint32_t alt = RegisterAttribute(kAttrAlt, buf, codes, p);

  // The paragraph holding the image takes its alignment; the image does not
  // restore the previous one.
  const uint16_t align = WmlGetAlignAttr(p);
  if (align != 0) WmlSetAlignment(align, p);

  // A failed src registration still gets its definition, with id all ones.
  uint32_t g[kGraphicSize / 4] = {};
  DefineReference(&g[kGraphicRefOffset / 4], src, p);

  const bool sized = width != 0 && height != 0;
  const bool inLink = (p->stateFlags & kStateLink) != 0;
  WmlPutWord(g, WML_GRAPHIC_SIZE, kGraphicSize);
  WmlPutWord(g, WML_GRAPHIC_HAS_ALT, alt != kNoString ? 4 : 0);
  WmlPutWord(g, 8, 1);
  WmlPutWord(g, WML_GRAPHIC_HEIGHT, sized ? height : 0);
  WmlPutWord(g, WML_GRAPHIC_WIDTH, sized ? width : 0);
  WmlPutWord(g, 52, sized ? height : 0);
  WmlPutWord(g, 56, sized ? width : 0);
  // Four border entries (width, colour, flag, 8 zero bytes): inside a link a
  // 30-twip border in the link colour on every side.
  for (uint32_t off = 60; off <= 120; off += 20) {
    WmlPutWord(g, off, inLink ? 30 : 0);
    WmlPutWord(g, off + 4, inLink ? p->linkColor : 0);
    WmlPutWord(g, off + 8, inLink ? 0 : 1);
  }
  WmlPutWord(g, WML_GRAPHIC_UNSIZED, sized ? 0 : 4);
  WmlPutWord(g, 164, 0xFFFFFFFFu);
  WmlPutWord(g, WML_GRAPHIC_ALT, alt);
  soEmitGraphic(p, g);

  // The line now holds content: a following p, option or table breaks it,
  // and white space after the image counts as a space.
  p->lastChar = 1;
}
