// What end tags do beyond withdrawing formatting: structure bits, the end of
// a link, the format index of character-format elements, the table end.
#include <algorithm>

#include "format_fixture.h"
#include "format/format.h"

namespace {

// These tests check how ending an element changes the state flags, the format index handed back
// and the calls the host sees. End sets stateFlags, runs WmlEndElement and returns the resulting
// flags, while Take supplies the host calls recorded since it was last used. The mask below holds
// neither kStateWml nor kStateHead, so a test can add the context it needs.
constexpr uint32_t kAll = kStateLink | kStateSelect | kStateCard | kStateTable;

struct EndTagTest : FormatTest {
  // Ends tag with stateFlags set to flags; answers the flags afterwards.
  uint32_t End(uint8_t tag, uint32_t flags, uint8_t *format = nullptr) {
    p->stateFlags = flags;
    uint8_t unused = 0xEE;
    EXPECT_EQ(WmlEndElement(tag, format != nullptr ? format : &unused, p), 0);
    return p->stateFlags;
  }
};

TEST_F(EndTagTest, InsideHeadOnlyTheEndOfHeadCounts) {
  const uint32_t inHead = kStateWml | kStateHead | kAll;
  EXPECT_EQ(End(kTagHead, inHead), inHead & ~kStateHead);
  for (uint8_t tag = 0; tag < kTagCount; ++tag) {
    if (tag == kTagHead) continue;
    // 0xEE is a marker: finding it afterwards shows that the ignored end tag stored no format
    // index.
    uint8_t format = 0xEE;
    EXPECT_EQ(End(tag, inHead, &format), inHead) << int{tag};
    EXPECT_EQ(format, 0xEE) << int{tag};
  }
  EXPECT_TRUE(Take().empty());
}

TEST_F(EndTagTest, OutsideWmlNothingCounts) {
  for (uint8_t tag = 0; tag < kTagCount; ++tag) {
    uint8_t format = 0xEE;
    EXPECT_EQ(End(tag, kAll, &format), kAll) << int{tag};
    EXPECT_EQ(format, 0xEE) << int{tag};
  }
  EXPECT_TRUE(Take().empty());
}

TEST_F(EndTagTest, LinkEndRestoresTheTextColourAndEndsTheRangeOnce) {
  // The two colours differ so that 0x336699 in the trace can only have come from textColor.
  p->textColor = 0x00336699;
  p->linkColor = 0x00FF0000;
  p->linkCount = 7;
  EXPECT_EQ(End(kTagA, kStateWml | kStateCard | kStateLink), kStateWml | kStateCard);
  EXPECT_EQ(Take(), (Lines{"SOSetTextColor 0x0 0x336699", "SOSetProperty 0x8 0x4 0x0 0x0",
                           "SOTaggedRangeEnd 0x8003000c 0x7"}));
  // With kStateLink already cleared, a second end must send nothing, or the host would get two
  // range ends for one range.
  EXPECT_EQ(End(kTagA, kStateWml | kStateCard), kStateWml | kStateCard);
  EXPECT_TRUE(Take().empty());
}

TEST_F(EndTagTest, CharacterFormatElementsReportTheirFormatIndex) {
  struct Case {
    uint8_t tag;
    uint8_t format;
  };
  const Case cases[] = {{kTagB, 6}, {kTagPre, 14}};
  for (const Case &c : cases) {
    uint8_t format = 0;
    EXPECT_EQ(End(c.tag, kStateWml | kAll, &format), kStateWml | kAll);
    EXPECT_EQ(format, c.format) << int{c.tag};
  }
  EXPECT_TRUE(Take().empty());
}

TEST_F(EndTagTest, StructureBitsAreClearedByTheirEndTags) {
  struct Case {
    uint8_t tag;
    uint32_t cleared;
  };
  const Case cases[] = {
      {kTagCard, kStateCard}, {kTagSelect, kStateSelect}, {kTagWml, kStateWml},
      {kTagTd, 0},            {kTagTr, 0},                {kTagP, 0},
      {kTagOption, 0},        {kTagTitle, 0},
  };
  // Bits a tag does not clear must survive it: ending kTagTd leaves even kStateCell set.
  const uint32_t open = kStateWml | kStateCard | kStateSelect | kStateCell;
  for (const Case &c : cases) EXPECT_EQ(End(c.tag, open), open & ~c.cleared) << int{c.tag};
  EXPECT_TRUE(Take().empty());
}

TEST_F(EndTagTest, TableEndClosesTheTable) {
  p->curTable = nullptr;
  EXPECT_EQ(End(kTagTable, kStateWml | kStateCard | kStateTable), kStateWml | kStateCard);
  const Lines t = Take();
  EXPECT_NE(std::find(t.begin(), t.end(), "SOTableEnd"), t.end());
}

}  // namespace
