// The element stack: bounds, inheritance of character attributes, and the
// attribute changes that pushes and pops send.
#include <cstring>

#include "format_fixture.h"
#include "format/format.h"

namespace {

// These tests drive the element stack through pushes, pops and removals, checking the returned
// index, elemTop, the entries and the calls sent to the host. A switch between the plain and bold
// records shows up as one of the two property lines below, whereas a step that keeps the
// attributes leaves the trace empty. Cases that need a base entry push a root first and discard
// its full statement of attributes, so that Take returns only what follows.
const std::string kBoldOn = "SOSetProperty 0x8 0x2 0x1 0x0";
const std::string kBoldOff = "SOSetProperty 0x8 0x2 0x0 0x0";

struct StackTest : FormatTest {
  uint16_t plain = 0, bold = 0;

  void SetUp() override {
    // The session must be open before interning, because both indexes refer to the array of this
    // p; another Start would leave them belonging to the old instance.
    FormatTest::SetUp();
    plain = Intern(Attr());
    bold = Intern(Attr(0x10000));
  }
  // The default kNoIndex makes a push inherit the index of the entry on top.
  static WmlStackEntry Tok(uint8_t tag, uint16_t attr = kNoIndex, uint8_t format = 0) {
    return WmlStackEntry{tag, kTokStart, attr, format, 0};
  }
  void PushRoot() {
    WmlStackEntry root = Tok(0, plain);
    ASSERT_EQ(WmlPushElement(&root, p), 0);
    Take();
  }
};

TEST_F(StackTest, RootPushOnEmptyStackStatesAttributesInFull) {
  WmlStackEntry root = Tok(0, plain);
  EXPECT_EQ(WmlPushElement(&root, p), 0);
  // With no entry to compare against, height and font are sent even for plain attributes. Size 12
  // goes out doubled, as 0x18 (24).
  EXPECT_EQ(Take(), (Lines{"SOSetCharHeight 0x18", "SOSetProperty 0x58 0x21c 0x0 0x0",
                           "SOSelectFont 0x1"}));
}

TEST_F(StackTest, PushAndPopSwitchAttributesOnAndBack) {
  PushRoot();
  WmlStackEntry b = Tok(kTagB, bold, 6);
  EXPECT_EQ(WmlPushElement(&b, p), 1);
  EXPECT_EQ(p->elemStack[1].tagId, kTagB);
  EXPECT_EQ(p->elemStack[1].charAttrIndex, bold);
  EXPECT_EQ(Take(), Lines{kBoldOn});

  // Only the tag is filled in, since the pop matches on it and copies the rest from the popped
  // entry.
  WmlStackEntry close{};
  close.tagId = kTagB;
  EXPECT_EQ(WmlPopElement(&close, p), 0);
  EXPECT_EQ(Take(), Lines{kBoldOff});
  EXPECT_EQ(close.kind, kTokStart);  // the popped entry comes back whole
  EXPECT_EQ(close.charAttrIndex, bold);
  EXPECT_EQ(close.formatIndex, 6);
}

TEST_F(StackTest, InheritingPushWritesTheIndexBackAndSendsNothing) {
  PushRoot();
  WmlStackEntry b = Tok(kTagB, bold);
  WmlPushElement(&b, p);
  Take();
  WmlStackEntry card = Tok(kTagCard);
  EXPECT_EQ(WmlPushElement(&card, p), 2);
  EXPECT_EQ(card.charAttrIndex, bold);
  EXPECT_EQ(p->elemStack[2].charAttrIndex, bold);
  WmlStackEntry close{};
  close.tagId = kTagCard;
  EXPECT_EQ(WmlPopElement(&close, p), 1);
  EXPECT_TRUE(Take().empty());
}

// Elements that never stand on the stack, and ids outside the tag table, are
// not pushed; attributes of their own are still sent.
TEST_F(StackTest, UnstackedTagsAreNotPushed) {
  PushRoot();
  const uint8_t tags[] = {kTagBr,  kTagImg, kTagInput,  kTagLang, kTagMeta,
                          kTagP,   kTagGo,  kTagDo,     kTagNavEnd, 255};
  for (uint8_t tag : tags) {
    SCOPED_TRACE(static_cast<int>(tag));
    WmlStackEntry t = Tok(tag);
    EXPECT_EQ(WmlPushElement(&t, p), 0);
    EXPECT_EQ(t.charAttrIndex, plain);
    EXPECT_TRUE(Take().empty());
  }
  WmlStackEntry br = Tok(kTagBr, bold);
  EXPECT_EQ(WmlPushElement(&br, p), 0);
  EXPECT_EQ(Take(), Lines{kBoldOn});
}

TEST_F(StackTest, FullStackRefusesPushesAndStillPops) {
  PushRoot();
  // The root holds index 0, so kElemMax - 1 more pushes fill the stack.
  for (int i = 1; i < kElemMax; ++i) {
    WmlStackEntry t = Tok(kTagCard);
    ASSERT_EQ(WmlPushElement(&t, p), i);
  }
  // Unlike an unstacked tag, a push refused for lack of room has no effect at all: bold is not
  // sent and no inherited index is written back.
  WmlStackEntry extra = Tok(kTagB, bold);
  EXPECT_EQ(WmlPushElement(&extra, p), -1);
  WmlStackEntry inheriting = Tok(kTagB);
  EXPECT_EQ(WmlPushElement(&inheriting, p), -1);
  EXPECT_EQ(inheriting.charAttrIndex, kNoIndex);
  EXPECT_EQ(p->elemTop, kElemMax - 1);
  EXPECT_TRUE(Take().empty());
  WmlStackEntry close{};
  close.tagId = kTagCard;
  EXPECT_EQ(WmlPopElement(&close, p), kElemMax - 2);
}

TEST_F(StackTest, PopOfAnotherTagChangesNothing) {
  PushRoot();
  WmlStackEntry b = Tok(kTagB, bold, 6);
  WmlPushElement(&b, p);
  Take();
  unsigned char before[sizeof p->elemStack];
  std::memcpy(before, p->elemStack, sizeof before);
  // The odd values show that a failed pop leaves the caller's entry as it was.
  WmlStackEntry close{kTagI, 0x55, 0x1234, 0x66, 0};
  EXPECT_EQ(WmlPopElement(&close, p), -1);
  EXPECT_EQ(p->elemTop, 1);
  EXPECT_EQ(std::memcmp(before, p->elemStack, sizeof before), 0);
  EXPECT_EQ(close.kind, 0x55);
  EXPECT_EQ(close.charAttrIndex, 0x1234);
  EXPECT_EQ(close.formatIndex, 0x66);
  EXPECT_TRUE(Take().empty());
}

TEST_F(StackTest, RootEntryIsNeverPopped) {
  WmlStackEntry close{};
  EXPECT_EQ(WmlPopElement(&close, p), -1);  // empty stack: matched, nothing to pop
  close.tagId = kTagB;
  EXPECT_EQ(WmlPopElement(&close, p), -1);
  PushRoot();
  close = WmlStackEntry{};
  // Tag 0 matches the root, which is copied out but stays. The result 0 is also what popping entry
  // 1 returns, so it does not tell the two apart.
  EXPECT_EQ(WmlPopElement(&close, p), 0);
  EXPECT_EQ(WmlPopElement(&close, p), 0);
  EXPECT_EQ(p->elemTop, 0);
  EXPECT_EQ(close.charAttrIndex, plain);
  EXPECT_TRUE(Take().empty());
}

// Entries 0..4 with distinct tags; the top ones carry bold, so a remove that
// sent anything would show.
struct RemoveTest : StackTest {
  void SetUp() override {
    StackTest::SetUp();
    PushRoot();
    const uint8_t tags[] = {kTagTable, kTagTr, kTagTd, kTagB};
    for (uint8_t tag : tags) {
      WmlStackEntry t = Tok(tag, tag == kTagTable ? plain : bold);
      WmlPushElement(&t, p);
    }
    Take();
    ASSERT_EQ(p->elemTop, 4);
  }
  std::vector<int> Tags() {
    std::vector<int> t;
    for (int i = 0; i <= p->elemTop; ++i) t.push_back(p->elemStack[i].tagId);
    return t;
  }
};

TEST_F(RemoveTest, RemoveClosesTheGapAndSendsNothing) {
  // Taking out kTagTr at 2 moves the entries above it down, so index 3 then names kTagB, the top.
  WmlRemoveElement(2, p);
  EXPECT_EQ(Tags(), (std::vector<int>{0, kTagTable, kTagTd, kTagB}));
  WmlRemoveElement(3, p);
  EXPECT_EQ(Tags(), (std::vector<int>{0, kTagTable, kTagTd}));
  EXPECT_TRUE(Take().empty());
}

TEST_F(RemoveTest, IndexOutsideTheStackIsIgnored) {
  // The top is 4, so 5 is the first index past it, and 0 is the root, which cannot be removed.
  for (int16_t index : {int16_t{0}, int16_t{-1}, int16_t{5}, int16_t{40}, int16_t{-32768}}) {
    WmlRemoveElement(index, p);
    EXPECT_EQ(Tags(), (std::vector<int>{0, kTagTable, kTagTr, kTagTd, kTagB})) << index;
  }
  p->elemTop = -1;
  WmlRemoveElement(1, p);
  EXPECT_EQ(p->elemTop, -1);
}

// A save area handed back with elemTop out of range reads as an empty stack
// that takes no pushes; nothing is touched outside the stack.
TEST_F(StackTest, ElemTopOutOfRangeStaysInsideTheStack) {
  for (int16_t top : {int16_t{40}, int16_t{1000}, int16_t{-2}}) {
    SCOPED_TRACE(top);
    p->elemTop = top;
    WmlStackEntry t = Tok(kTagB, bold);
    EXPECT_EQ(WmlPushElement(&t, p), -1);
    WmlStackEntry close{};
    // The pop hands back the bad top unchanged, neither repaired nor turned into -1.
    EXPECT_EQ(WmlPopElement(&close, p), top);
    WmlRemoveElement(1, p);
    EXPECT_EQ(p->elemTop, top);
  }
  EXPECT_TRUE(Take().empty());
}

}  // namespace
