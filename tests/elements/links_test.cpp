// Links and images whose strings cannot be registered for want of memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder.h"
#include "core/core.h"
#include "elements/elements.h"
#include "lexer/lexer.h"

namespace {

using eltest::g_lines;
using Lines = std::vector<std::string>;

struct LinkTest : eltest::ElementFixture {
  // Opens the deck, reads its first start tag and handles it inside a card
  // with the n-th host allocation from here failing.
  void StartFailing(const std::string &deck, uint64_t n) {
    Open(deck);
    char text[1024];
    WmlToken tok;
    uint16_t code;
    WmlNextToken(&tok, &code, text, p);
    ASSERT_TRUE(tok.kind & kTokStart);
    p->stateFlags = kStateWml | kStateCard;
    host.failAllocAt(host.counts().alloc + n);
    WmlStartElement(&tok, p);
    EXPECT_EQ(p->status, kStatusAllocFail);
  }
};

TEST_F(LinkTest, UnregisteredStrings) {
  const std::string graphic = "SOEmitGraphic {0xc4,";
  const std::string borders =
      "0x0,0x0,0x1,0x0,0x0,0x0,0x0,0x1,0x0,0x0,0x0,0x0,0x1,0x0,0x0,0x0,0x0,0x1,0x0,0x0,";
  const std::string unsized = "0x1,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0,0x0," + borders +
                              "0x4,0x0,0x0,0x0,0x0,";
  struct Case {
    const char *name;
    std::string deck;
    uint64_t failing;
    Lines lines;
  };
  const Case cases[] = {
      // The range still begins, with reference 0 and no definition.  With
      // the failure in status, later values read as empty.
      {"href",
       "<a href=\"x.wml\" title=\"t\">",
       1,
       {"SOAddString u\"\" 0x30100 0x0 -> 0x1", "SOTaggedRangeBegin 0x8003000c 0x1 {0x1,0x0,0x1}",
        "SOSetTextColor 0x0 0xff0000", "SOSetProperty 0x8 0x4 0x1 0x0"}},
      // A title that cannot be registered counts as absent.
      {"title",
       "<a href=\"x.wml\" title=\"t\">",
       2,
       {"SOAddString u\"x.wml\" 0x30100 0x5 -> 0x1", "SOLinkDefBegin -> 0x5e000001",
        "SOLinkDefItem 0x80 0x1 0x0", "SOLinkDefEnd",
        "SOTaggedRangeBegin 0x8003000c 0x1 {0x0,0x5e000001,0xffffffff}",
        "SOSetTextColor 0x0 0xff0000", "SOSetProperty 0x8 0x4 0x1 0x0"}},
      // The image keeps its definition, made with the id all ones.
      {"src",
       "<img src=\"s.wbmp\" alt=\"a\">",
       1,
       {"SOAddString u\"\" 0x30100 0x0 -> 0x1", "SOLinkDefBegin -> 0x5e000001",
        "SOLinkDefItem 0x80 0xffffffff 0x0", "SOLinkDefEnd",
        graphic + "0x4," + unsized + "0x5e000001,0xffffffff,0x1,0x0,0x0,0x0,0x0,0x0,0x0}"}},
      {"alt",
       "<img src=\"s.wbmp\" alt=\"a\">",
       2,
       {"SOAddString u\"s.wbmp\" 0x30100 0x6 -> 0x1", "SOLinkDefBegin -> 0x5e000001",
        "SOLinkDefItem 0x80 0x1 0x0", "SOLinkDefEnd",
        graphic + "0x0," + unsized + "0x5e000001,0xffffffff,0xffffffff,0x0,0x0,0x0,0x0,0x0,0x0}"}},
  };
  for (const Case &c : cases) {
    TearDown();
    StartFailing(c.deck, c.failing);
    EXPECT_EQ(g_lines, c.lines) << c.name;
  }
}

}  // namespace
