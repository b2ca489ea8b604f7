// The table pre-scan over real decks: the record it keeps, what it reads,
// and how it meets the end of input and memory failures.
#include <gtest/gtest.h>

#include <string>

#include "recorder.h"
#include "core/core.h"
#include "elements/elements.h"
#include "format/format.h"
#include "input/input.h"
#include "lexer/lexer.h"

namespace {

struct ScanTest : eltest::ElementFixture {
  char text[1024];

  // Opens the deck and reads up to its first table start tag; answers the
  // input position just after it.
  uint32_t OpenAtTable(const std::string &deck) {
    Open(deck);
    WmlToken tok;
    uint16_t code;
    do {
      WmlNextToken(&tok, &code, text, p);
    } while (p->status == 0 && !((tok.kind & kTokStart) && tok.tagId == kTagTable));
    EXPECT_EQ(p->status, 0);
    return WmlInputTell(in);
  }
  const WmlTableRec &Rec(uint16_t index) {
    static const WmlTableRec none{};
    const void *r = WmlArrayGet(index, &p->tableArray, &p->status);
    return r != nullptr ? *static_cast<const WmlTableRec *>(r) : none;
  }
};

TEST_F(ScanTest, MeasuresOnceAndFindsTheTableAgainByPosition) {
  const std::string deck =
      "<table columns=\"2\" align=\"center\"><tr><td>ab</td><td>cde  fg</td></tr>"
      "<tr><td>x</td></tr></table>rest";
  const uint32_t pos = OpenAtTable(deck);
  ASSERT_EQ(pos, deck.find('>') + 1);
  const uint16_t index = WmlScanTable(p);
  ASSERT_EQ(index, 0);
  EXPECT_EQ(p->status, 0);
  EXPECT_EQ(WmlInputTell(in), deck.find("rest"));  // left after the end tag
  const WmlTableRec &r = Rec(index);
  EXPECT_EQ(r.tablePos, pos);
  EXPECT_EQ(r.columns, 2);
  EXPECT_EQ(r.borderWidth, 15u);
  EXPECT_EQ(r.rowSetting, 15u);
  EXPECT_EQ(r.tableFlags, 0x0400);
  // Longest lines 746 ("ab") and 1962 ("cde fg"): both fit, at 460 twips per
  // 1000 units.
  EXPECT_EQ(r.colWidth[0], 343u);
  EXPECT_EQ(r.colWidth[1], 902u);
  EXPECT_EQ(r.colWidth[2], 0u);

  // Met again at the same place: the stored record, nothing read.
  WmlInputSeek(in, pos, 0);
  EXPECT_EQ(WmlScanTable(p), index);
  EXPECT_EQ(WmlInputTell(in), pos);
  EXPECT_EQ(p->tableArray.count, 1);
  EXPECT_TRUE(eltest::g_lines.empty());
}

TEST_F(ScanTest, RecordsByDeck) {
  struct Case {
    const char *name;
    std::string deck;
    uint16_t curAlign;
    uint16_t columns, tableFlags;
    uint32_t border, width0, width1;
  };
  const Case cases[] = {
      // No columns attribute: read over to the end tag, no columns, no widths.
      {"no columns", "<table><tr><td>abc</td></tr></table>", kAlignLeft, 0, 0x0100, 0, 0, 0},
      // The last row's cells win over a smaller attribute; justified takes
      // the alignment in force.
      {"last row wider", "<table columns=1 align=just><tr><td>a<td>b</table>", kAlignRight, 2,
       0x0200, 15, 166, 176},
      // A nested table start is passed over; the first end tag ends the scan.
      {"nested", "<table columns=2><td>a<table columns=5><td>b</table><td>m</table>", kAlignCenter,
       2, 0x0400, 15, 166, 176},
      // The end of input inside the table ends the scan normally.
      {"end of input", "<table columns=1><tr><td>abc", kAlignJustify, 1, 0x0100, 15, 503, 0},
      // An image: 10 pixels are 150 twips, 326 units.
      {"image", "<table columns=2><td><img src=a width=10><td>x</table>", kAlignLeft, 2, 0x0100,
       15, 149, 184},
  };
  for (const Case &c : cases) {
    TearDown();
    OpenAtTable(c.deck);
    p->curAlign = c.curAlign;
    const uint16_t index = WmlScanTable(p);
    ASSERT_EQ(index, 0) << c.name;
    EXPECT_EQ(p->status, 0) << c.name;
    const WmlTableRec &r = Rec(index);
    EXPECT_EQ(r.columns, c.columns) << c.name;
    EXPECT_EQ(r.tableFlags, c.tableFlags) << c.name;
    EXPECT_EQ(r.borderWidth, c.border) << c.name;
    EXPECT_EQ(r.colWidth[0], c.width0) << c.name;
    EXPECT_EQ(r.colWidth[1], c.width1) << c.name;
  }
}

// A double-byte character is a break opportunity while the document set is
// a multi-byte one at that character: a META inside the table counts from
// there on.  Fifteen M (10620 units) on each side of one wide character
// (700): as two words the slack is shared out to the 9360 minimum; as one
// word of 21940 units the column is 10092 twips wide.
TEST_F(ScanTest, DoubleByteBreaksFollowTheDocumentSetAtEachCharacter) {
  const std::string m15(15, 'M');
  struct Case {
    const char *name;
    uint16_t docSet;
    std::string cell;
    uint32_t width;
  };
  const Case cases[] = {
      {"big5 throughout", 0x2006, m15 + "\xa4\x40" + m15, 9360},
      {"ascii, then big5 by meta", 0x9000,
       "<meta http-equiv=\"Content-Type\" content=\"charset=big5\">" + m15 + "\xa4\x40" + m15, 9360},
      {"iso-2022-jp, then utf-8 by meta", 0x401B,
       "<meta http-equiv=\"Content-Type\" content=\"charset=utf-8\">" + m15 + "\xe4\xb8\x80" + m15,
       10092},
  };
  for (const Case &c : cases) {
    TearDown();
    OpenAtTable("<table columns=1><td>" + c.cell + "</table>");
    p->docCharSet = p->curCharSet = c.docSet;
    const uint16_t index = WmlScanTable(p);
    ASSERT_NE(index, kNoIndex) << c.name;
    EXPECT_EQ(Rec(index).colWidth[0], c.width) << c.name;
  }
}

TEST_F(ScanTest, MeasuresAtTheSizeAroundTheTable) {
  OpenAtTable("<big><table columns=1><td><small>M</small></table>");
  WmlToken big = {kTagBig, kTokStart, kNoIndex, 0, 0};
  p->stateFlags = kStateWml | kStateCard;
  WmlCharFormatPath(&big, p);
  WmlPushElement(&big, p);
  const uint16_t index = WmlScanTable(p);
  EXPECT_EQ(Rec(index).colWidth[0], 542u);  // 1180 units at 20 points
}

TEST_F(ScanTest, AScanGivenUpForWantOfMemoryIsRepeated) {
  const uint32_t pos = OpenAtTable("<table columns=1><td>abc</table>");
  // The record's block is the first allocation, the text block the second.
  host.failAllocAt(host.counts().alloc + 2);
  EXPECT_EQ(WmlScanTable(p), kNoIndex);
  EXPECT_EQ(p->status, kStatusAllocFail);

  p->status = 0;
  WmlInputSeek(in, pos, 0);
  const uint16_t index = WmlScanTable(p);
  ASSERT_NE(index, kNoIndex);
  EXPECT_EQ(Rec(index).columns, 1);
  EXPECT_EQ(Rec(index).colWidth[0], 503u);
}

TEST_F(ScanTest, ATableStartWithoutMemoryOpensNoTable) {
  OpenAtTable("<table columns=1><td>abc</table>");
  WmlToken tok = {kTagTable, kTokStart, kNoIndex, 0, 0};
  p->stateFlags = kStateWml | kStateCard;
  p->lastChar = 'x';
  host.failAllocAt(host.counts().alloc + 1);  // the table record's block
  WmlTableStart(&tok, p);
  EXPECT_FALSE(p->stateFlags & kStateTable);
  EXPECT_EQ(p->curTableIndex, kNoIndex);
  EXPECT_EQ(p->curTable, nullptr);
  EXPECT_EQ(p->status, kStatusAllocFail);
  EXPECT_TRUE(eltest::g_lines.empty());
}

}  // namespace
