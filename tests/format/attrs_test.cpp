// Attribute values read back from the input, alignment keywords, and the
// interpretation of lengths.
#include <cstring>

#include "format_fixture.h"
#include "format/format.h"
#include "input/input.h"

namespace {

struct AttrTest : FormatTest {
  std::string deck;

  // A session over text; the attribute list gets one entry per (id, marker):
  // the value position just after the marker's first occurrence, or 0 (no
  // value) for a null marker.  The input then stands at "TAIL".
  void Tag(std::string text, std::initializer_list<std::pair<uint16_t, const char *>> attrs) {
    deck = std::move(text);
    Start(1151, deck);
    p->attrCount = 0;
    for (const auto &[id, marker] : attrs) {
      WmlAttrPos &a = p->attrList[p->attrCount++];
      a.attrId = id;
      a.valuePos = 0;
      if (marker != nullptr) {
        const size_t at = deck.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        a.valuePos = static_cast<int32_t>(at + std::strlen(marker));
      }
    }
    ASSERT_EQ(WmlInputSeek(p->input, Tail(), 0), 0);
  }
  uint32_t Tail() const { return static_cast<uint32_t>(deck.find("TAIL")); }
  void ExpectAtTail() {
    EXPECT_EQ(WmlInputTell(p->input), Tail());
    EXPECT_EQ(WmlNextByte(p->input), 'T');
  }
};

TEST_F(AttrTest, ValuesAreReadBackAndTheInputIsLeftInPlace) {
  Tag("<card title=\"Hi\" title=\"Ho\" alt href=/dir/a.wml src=\"/b.wml?x=1\">TAIL",
      {{kAttrTitle, "title="}, {kAttrTitle, "Hi\" title="}, {kAttrAlt, nullptr},
       {kAttrHref, "href="}, {kAttrSrc, "src="}});
  struct Case {
    uint16_t attr;
    uint16_t answer;
    const char *value;
  };
  const Case cases[] = {
      {kAttrTitle, 1, "Hi"},           // the first of two
      {kAttrHref, 1, "/dir/a.wml"},    // URLs are read as words: '/' is theirs
      {kAttrSrc, 1, "/b.wml?x=1"},
      {kAttrAlt, 0, ""},               // written without a value
      {kAttrWidth, 0, ""},             // absent
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attr);
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(WmlGetAttribute(c.attr, buf, sizeof buf, p), c.answer);
    EXPECT_STREQ(buf, c.value);
    ExpectAtTail();
    ASSERT_EQ(WmlInputSeek(p->input, Tail(), 0), 0);
  }
  EXPECT_TRUE(Take().empty());
}

TEST_F(AttrTest, ValueIsCutToTheBuffer) {
  Tag("<card title=\"abcdefghij\">TAIL", {{kAttrTitle, "title="}});
  char buf[16];
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(WmlGetAttribute(kAttrTitle, buf, 4, p), 1);
  EXPECT_LT(std::strlen(buf), 4u);
  for (size_t i = 4; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'X') << i;
  ExpectAtTail();
  // A buffer of size 0 has no room even for the terminator: nothing is
  // written and the value counts as absent.
  ASSERT_EQ(WmlInputSeek(p->input, Tail(), 0), 0);
  std::memset(buf, 'X', sizeof buf);
  EXPECT_EQ(WmlGetAttribute(kAttrTitle, buf, 0, p), 0);
  EXPECT_EQ(buf[0], 'X');
  ExpectAtTail();
}

TEST_F(AttrTest, WithoutABufferTheValueIsSentAsAParagraph) {
  Tag("<card title=\"a\nb\">TAIL", {{kAttrTitle, "title="}});
  const size_t live = s->host().liveBlocks();
  EXPECT_EQ(WmlGetAttribute(kAttrTitle, nullptr, 0, p), 1);
  EXPECT_EQ(Take(), (Lines{"SOEmitChar 0x61", "SOEmitBreak 0x1 0x0 -> 0x0", "SOEmitChar 0x62",
                           "SOEmitBreak 0x1 0x0 -> 0x0"}));
  EXPECT_EQ(s->host().liveBlocks(), live);
  ExpectAtTail();

  ASSERT_EQ(WmlInputSeek(p->input, Tail(), 0), 0);
  EXPECT_EQ(WmlGetAttribute(kAttrAlt, nullptr, 0, p), 0);  // absent: nothing sent
  s->host().failAllocAt(s->host().counts().alloc + 1);
  EXPECT_EQ(WmlGetAttribute(kAttrTitle, nullptr, 0, p), 0);
  p->status = 0;
  s->host().failLockAt(s->host().counts().lock + 1);
  EXPECT_EQ(WmlGetAttribute(kAttrTitle, nullptr, 0, p), 0);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(s->host().liveBlocks(), live);
  ExpectAtTail();
}

// A pending stop does not keep a value from being read; the end of input
// and memory failures do, though the attribute still counts as present.
TEST_F(AttrTest, StatusDecidesWhetherTheValueIsRead) {
  struct Case {
    uint16_t status;
    bool atEndPos;
    const char *value;
  };
  const Case cases[] = {
      {kStatusStop, false, "Hi"},
      {kStatusEof, false, ""},
      {kStatusEof, true, ""},
      {kStatusAllocFail, false, ""},
      {kStatusLockFail | kStatusStop, false, "Hi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << (c.atEndPos ? " at end" : ""));
    Tag("<card title=\"Hi\">TAIL", {{kAttrTitle, "title="}});
    if (c.atEndPos) p->attrList[0].valuePos = -1;
    p->status = c.status;
    char buf[16] = "junk";
    EXPECT_EQ(WmlGetAttribute(kAttrTitle, buf, sizeof buf, p), 1);
    EXPECT_STREQ(buf, c.value);
    if ((c.status & kStatusEof) == 0 || c.atEndPos) ExpectAtTail();
    p->status = 0;
  }
}

TEST_F(AttrTest, AlignKeywords) {
  struct Case {
    const char *tag;
    uint16_t align;
  };
  const Case cases[] = {
      {"<p align=Right>TAIL", 0x08},
      {"<p align=\"BLEEDRIGHT\">TAIL", 0x08},
      {"<p align=center>TAIL", 0x04},
      {"<p align=middle>TAIL", 0x04},
      {"<p align=just>TAIL", 0x10},
      {"<p align=indent>TAIL", 0x10},
      {"<p align=left>TAIL", 0x02},
      {"<p align=bleedleft>TAIL", 0x02},
      {"<p align=\"\">TAIL", 0x02},
      {"<p align=\"right right right right\">TAIL", 0x02},  // cut at 14: no keyword
      {"<p align=centercentercentercenter>TAIL", 0x02},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tag);
    Tag(c.tag, {{kAttrAlign, "align="}});
    EXPECT_EQ(WmlGetAlignAttr(p), c.align);
    ExpectAtTail();
  }
  Tag("<p align>TAIL", {{kAttrAlign, nullptr}});
  EXPECT_EQ(WmlGetAlignAttr(p), 0);
  Tag("<p title=right>TAIL", {{kAttrTitle, "title="}});
  EXPECT_EQ(WmlGetAlignAttr(p), 0);
}

TEST(ParseLength, NumbersUnitsAndForms) {
  struct Case {
    const char *text;
    uint16_t defUnit;
    uint32_t value;
  };
  const Case cases[] = {
      {"12", 0, 12},
      {"1.5", 0, 150},
      {"1.25", 0, 125},
      {"1.256", 0, 125},  // two decimals at most; "6" is no unit
      {"2*", 0, 200},
      {"2.5*", 0, 250},
      {"50%", 0, 0u - 50},
      {"1.5%", 0, 0u - 150},
      {"#FF0000", 0, 0xFF0000},
      {"ff", 0, 0xFF},
      {"#12px", 0, 0x12},  // hexadecimal: no unit
      {"\"12", 0, 12},
      {"12 px", 0, 12},  // a unit text beginning with a space is no unit
      {"-3", 0, 0},
      {"px", 8, 0},
      {"", 8, 0},
      {"1..2", 0, 10020},
      {"1.", 0, 100},
      {"3px", 0, 45},
      {"3PX", 0, 45},
      {"3pixels", 0, 45},
      {"2em", 0, 7200},
      {"1in", 0, 1440},
      {"1cm", 0, 566},
      {"10mm", 0, 566},
      {"1pi", 0, 120},
      {"5en", 0, 5},
      {"5relative", 8, 5},
      {"5", 8, 75},
      {"5pt", 8, 75},  // not a unit: the default applies
      {"1000cm", 0, 137431},  // the product wraps before the division
      {"4294967297", 0, 1},
  };
  const uint16_t base = 12;
  for (const Case &c : cases)
    EXPECT_EQ(WmlParseLength(c.text, c.defUnit, &base), c.value) << '"' << c.text << '"';
}

}  // namespace
