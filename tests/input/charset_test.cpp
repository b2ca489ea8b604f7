// Character-set host codes, announcements, and Unicode characters emitted
// while a set with a host code of its own is current.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deck.h"
#include "input/input.h"

namespace {

using inputtest::Deck;
using Trace = std::vector<std::string>;

struct HostCodeCase {
  uint16_t id;
  uint32_t hostCode;
};

TEST(HostCharSet, ListedAndUnlistedIds) {
  const HostCodeCase cases[] = {
      {0x2004, 0x13A40000},  // first row
      {0x2005, 0x13A40000},
      {0x4003, 0x13A40000},  // the three Japanese sets share one code
      {0x2006, 0x13B60000},
      {0x2008, 0x13A80000},
      {0x2009, 0x13B50000},
      {0x201C, 0x15510000},
      {0x401B, 0x0F0C0000},
      {0x800B, 0x000A0101},
      {0x800C, 0x00080101},
      {0x8014, 0x00080109},
      {0x8015, 0x14E50100},
      {0x801D, 0x80000100},
      {0x8024, 0x800A0100},  // last row
      {0x0000, 0x14B00000},  // no designation
      {0x2007, 0x14B00000},  // listed with the no-set code
      {0x8002, 0x14B00000},  // unlisted, between rows
      {0x2003, 0x14B00000},  // below the first row
      {0x8025, 0x14B00000},  // above the last row
      {0xFFFF, 0x14B00000},
  };
  for (const HostCodeCase &c : cases)
    EXPECT_EQ(WmlHostCharSet(c.id), c.hostCode) << std::hex << c.id;
}

TEST(HostCharSet, SetsWithoutACodeOfTheirOwnAnnounceNoSet) {
  const HostCodeCase cases[] = {
      {0x1000, 0x14B00000}, {0x9000, 0x14B00000}, {0x9002, 0x14B00000},
      {0x2005, 0x13A40000}, {0x800A, 0x14E30100}, {0x0000, 0x14B00000},
  };
  for (const HostCodeCase &c : cases)
    EXPECT_EQ(WmlAnnounceCode(c.id), c.hostCode) << std::hex << c.id;
}

TEST(HostCharSet, AnnounceSendsTheAnnouncementCode) {
  Deck d("");
  ASSERT_TRUE(d.ready());
  WmlAnnounceCharSet(0x9002, d.p);
  WmlAnnounceCharSet(0x2009, d.p);
  EXPECT_EQ(d.trace(), (Trace{"SOSetCharSet 0x14b00000", "SOSetCharSet 0x13b50000"}));
}

struct EmitCase {
  uint16_t curCharSet;
  uint16_t code;
  Trace trace;
};

TEST(EmitCharInSet, SwitchesToCodePointsForOneCharacter) {
  const EmitCase cases[] = {
      {0x2005, 0x00E9,
       {"SOSetCharSet 0x14b00000", "SOEmitChar 0xe9", "SOSetCharSet 0x13a40000"}},
      {0x800C, 0x2014,
       {"SOSetCharSet 0x14b00000", "SOEmitChar 0x2014", "SOSetCharSet 0x80101"}},
      {0x9000, 0x2014, {"SOEmitChar 0x2014"}},
      {0x1000, 0x00E9, {"SOEmitChar 0xe9"}},
      {0x2007, 0x00E9, {"SOEmitChar 0xe9"}},  // its host code is the no-set code
      {0x0000, 0x00E9, {"SOEmitChar 0xe9"}},
  };
  for (const EmitCase &c : cases) {
    Deck d("", c.curCharSet);
    ASSERT_TRUE(d.ready());
    WmlEmitCharInSet(c.code, d.p);
    EXPECT_EQ(d.trace(), c.trace) << std::hex << c.curCharSet;
    EXPECT_EQ(d.p->curCharSet, c.curCharSet);
  }
}

}  // namespace
