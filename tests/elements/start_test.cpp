// Start-tag dispatch, card starts and the character-format path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder.h"
#include "core/core.h"
#include "elements/elements.h"
#include "format/format.h"
#include "input/input.h"

namespace {

using eltest::g_lines;
using Lines = std::vector<std::string>;

// Hands start tags to the element handlers and compares the recorded output, the state flags and
// the derived format records with expected ones. The deck opened in SetUp only supplies a stream
// and positions; the tokens are built by hand and do not come from the lexer. Tests set stateFlags
// and lastChar first, because these decide what the dispatch does. Start does not push its token,
// so a test that needs nesting pushes the returned one itself, and the next format tag derives
// from the record then on top.
struct StartTest : eltest::ElementFixture {
  void SetUp() override { Open("<wml><card></card></wml>"); }

  // Returns the token because the handler writes charAttrIndex into it; kNoIndex afterwards means
  // that the element inherits.
  WmlToken Start(uint8_t tagId) {
    WmlToken t = {tagId, kTokStart, kNoIndex, 0, 0};
    p->attrCount = 0;  // no attributes on the tag
    WmlStartElement(&t, p);
    return t;
  }
};

TEST_F(StartTest, DispatchByStateAndTag) {
  const Lines align = {"SOSetProperty 0xc 0x1 0x0 0x0", "SOSetProperty 0x14 0x0 0x0 0x2"};
  const std::string para = "SOEmitBreak 0x1 0x0";
  struct Case {
    const char *name;
    uint32_t flags;
    uint16_t lastChar;
    uint8_t tag;
    Lines lines;
    uint32_t flagsAfter;
  };
  const uint32_t card = kStateWml | kStateCard;
  // Both the lines and the flags are compared whole, so an extra call or a stray bit fails too. A
  // lastChar of 0 means an empty line: p then sends only its alignment, after 'x' it breaks first,
  // while br breaks in both situations.
  const Case cases[] = {
      {"head sets its bit anywhere", 0, 0, kTagHead, {}, kStateHead},
      {"wml sets its bit", kStateHead, 0, kTagWml, {}, kStateHead | kStateWml},
      {"p outside a card", kStateWml, 5, kTagP, {}, kStateWml},
      {"p inside head", card | kStateHead, 5, kTagP, {}, card | kStateHead},
      {"br inside head", card | kStateHead, 5, kTagBr, {}, card | kStateHead},
      {"p at line start: alignment only", card, 0, kTagP, align, card},
      {"p after text breaks first", card, 'x', kTagP, {para, align[0], align[1]}, card},
      {"br on an empty line", card, 0, kTagBr, {para}, card},
      {"option outside select", card, 'x', kTagOption, {}, card},
      {"option at line start", card | kStateSelect, 0, kTagOption, {}, card | kStateSelect},
      {"option after content", card | kStateSelect, 'x', kTagOption, {para}, card | kStateSelect},
      {"select", card, 0, kTagSelect, {}, card | kStateSelect},
      {"td outside a table leaves the cell", card | kStateCell, 0, kTagTd, {}, card},
      {"tr outside a table", card, 0, kTagTr, {}, card},
      {"center has no start action", card, 'x', kTagCenter, {}, card},
      {"a without href", card, 'x', kTagA, {}, card},
      {"img without src", card, 'x', kTagImg, {}, card},
  };
  for (const Case &c : cases) {
    // The rows share one instance, and handlers change both fields, so they are set anew for each
    // row.
    p->stateFlags = c.flags;
    p->lastChar = c.lastChar;
    g_lines.clear();
    const WmlToken t = Start(c.tag);
    EXPECT_EQ(g_lines, c.lines) << c.name;
    EXPECT_EQ(p->stateFlags, c.flagsAfter) << c.name;
    EXPECT_EQ(t.charAttrIndex, kNoIndex) << c.name;
  }
  // An image without src leaves the line as it was.
  EXPECT_EQ(p->lastChar, 'x');
}

TEST_F(StartTest, FormatTagsOutsideACardGetNoRecord) {
  p->stateFlags = kStateWml;
  EXPECT_EQ(Start(kTagB).charAttrIndex, kNoIndex);
  // The head bit wins even when the card bit is set as well.
  p->stateFlags = kStateWml | kStateCard | kStateHead;
  EXPECT_EQ(Start(kTagB).charAttrIndex, kNoIndex);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(StartTest, CardsMarkTheirPositionAndSeparateFromTheSecondOn) {
  // "<wml>" is 5 bytes and "<card>" 6, so the position is 11, which appears as 0xb in both range
  // lines.
  WmlInputSeek(in, 11, 0);  // just after "<wml><card>"
  Start(kTagCard);
  EXPECT_EQ(g_lines, (Lines{"SOSetTextColor 0x0 0x0",
                            "SOTaggedRangeBegin 0xa0010004 0xb {0x6,0x0,0x0}",
                            "SOTaggedRangeEnd 0xa0010004 0xb"}));
  // The first card clears this flag; finding it clear is what makes the next card send its
  // separator first.
  EXPECT_EQ(p->firstCard, 0);
  EXPECT_TRUE(p->stateFlags & kStateCard);

  // The second card is preceded by a separator; at the end of input its
  // position is all ones.
  g_lines.clear();
  // A nonzero colour shows that a card sends the colour in force and not a fixed 0.
  p->textColor = 0x123456;
  p->status = kStatusEof;
  Start(kTagCard);
  EXPECT_EQ(g_lines, (Lines{"SOEmitSpecialChar 0x4", "SOSetTextColor 0x0 0x123456",
                            "SOTaggedRangeBegin 0xa0010004 0xffffffff {0x6,0x0,0x0}",
                            "SOTaggedRangeEnd 0xa0010004 0xffffffff"}));
}

TEST_F(StartTest, CharacterFormatPathDerivesFromTheEnclosingRecord) {
  struct Case {
    const char *name;
    std::vector<uint8_t> open;  // format tags opened first, outermost first
    uint8_t tag;
    uint8_t formatIndex;        // forced into the token; 0: from the tag table
    uint8_t size;
    uint32_t styleFlags, stateBits;
    uint8_t font, layout;
  };
  // Styles add up: i gives 0x20000 and u 0x40000, so i inside u has 0x60000. Sizes are set
  // outright: big inside small is 20, whatever small had chosen. A pre clears the styles around
  // it, while b inside pre adds 0x10000 and keeps size 10, font 3 and layout 0x42.
  const Case cases[] = {
      {"b", {}, kTagB, 0, 12, 0x10000, 0, 1, 0x22},
      {"strong", {}, kTagStrong, 0, 12, 0x10000, 0, 1, 0x22},
      {"i inside u", {kTagU}, kTagI, 0, 12, 0x60000, 0, 1, 0x22},
      {"small", {}, kTagSmall, 0, 8, 0, 0, 1, 0x22},
      {"big inside small", {kTagSmall}, kTagBig, 0, 20, 0, 0, 1, 0x22},
      {"pre inside b, i, u", {kTagB, kTagI, kTagU}, kTagPre, 0, 10, 0, 1, 3, 0x42},
      {"b inside pre", {kTagPre}, kTagB, 0, 10, 0x10000, 1, 3, 0x42},
      {"td", {}, kTagTd, 0, 12, 0, 0x8000, 1, 0x22},
      {"record 2: centre", {}, kTagB, 2, 12, 0, 0, 1, 0x24},
      {"record 3: left", {kTagB}, kTagB, 3, 12, 0x10000, 0, 1, 0x22},
      {"record 4: align attribute, none given", {}, kTagB, 4, 12, 0, 0, 1, 0x20},
      {"record 11: italic, font 3", {}, kTagB, 11, 10, 0x20000, 0, 3, 0x22},
      {"record 13", {kTagB}, kTagB, 13, 10, 0, 0x8, 3, 0x42},
  };
  for (const Case &c : cases) {
    // Back to the root entry, so that no row derives from the tags opened by the row before.
    p->elemTop = 0;
    p->stateFlags = kStateWml | kStateCard;
    for (uint8_t tag : c.open) {
      WmlToken t = Start(tag);
      WmlPushElement(&t, p);
    }
    // Goes to the format path directly and not through Start, so that a row can force a
    // formatIndex and can try td, which the dispatch gives no record outside a table.
    WmlToken t = {c.tag, kTokStart, kNoIndex, c.formatIndex, 0};
    WmlCharFormatPath(&t, p);
    // Stops here on failure, since pushing a token without a record would make TopAttr show
    // something other than this tag's own.
    ASSERT_NE(t.charAttrIndex, kNoIndex) << c.name;
    WmlPushElement(&t, p);
    const WmlCharAttr &r = TopAttr();
    EXPECT_EQ(r.size, c.size) << c.name;
    EXPECT_EQ(r.styleFlags, c.styleFlags) << c.name;
    EXPECT_EQ(r.stateBits, c.stateBits) << c.name;
    EXPECT_EQ(r.font, c.font) << c.name;
    EXPECT_EQ(r.layout, c.layout) << c.name;
    EXPECT_EQ(r.level, 0) << c.name;
  }
}

TEST_F(StartTest, FormatPathWithoutARecordToDeriveFrom) {
  p->stateFlags = kStateWml | kStateCard;
  // b inside b: the same record, so its push sends nothing.
  WmlToken outer = Start(kTagB);
  WmlPushElement(&outer, p);
  g_lines.clear();
  WmlToken inner = Start(kTagB);
  // Equal records are stored once, so the second b derives the same contents and gets the same
  // index.
  EXPECT_EQ(inner.charAttrIndex, outer.charAttrIndex);
  WmlPushElement(&inner, p);
  EXPECT_TRUE(g_lines.empty());

  // A tag without a format record, and an enclosing record that cannot be
  // fetched, leave the element to inherit.
  WmlToken a = {kTagA, kTokStart, kNoIndex, 0, 0};
  WmlCharFormatPath(&a, p);
  EXPECT_EQ(a.charAttrIndex, kNoIndex);
  // An index far beyond the stored records makes the fetch answer null.
  p->elemStack[p->elemTop].charAttrIndex = 999;
  WmlToken b = {kTagB, kTokStart, kNoIndex, 0, 0};
  WmlCharFormatPath(&b, p);
  EXPECT_EQ(b.charAttrIndex, kNoIndex);
}

}  // namespace
