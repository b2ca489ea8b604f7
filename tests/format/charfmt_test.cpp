// Character attributes sent as differences or in full, record interning,
// paragraph breaks, alignment and plain strings.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "format_fixture.h"
#include "core/core.h"
#include "format/format.h"
#include "tables/wml_init.h"

namespace {

// A break routine whose answer a test chooses; it records the kinds.
thread_local int32_t gBreakAnswer = 0;
thread_local std::vector<uint32_t> gBreaks;
int32_t AnswerBreak(uint32_t kind, uint32_t, uint64_t, uint64_t) {
  gBreaks.push_back(kind);
  return gBreakAnswer;
}

struct CharFmtTest : FormatTest {
  void AnswerBreaksWith(int32_t answer) {
    gBreakAnswer = answer;
    gBreaks.clear();
    VwSetSoRtn(kRtnSOEmitBreak, reinterpret_cast<WmlRoutine>(&AnswerBreak), p);
  }
};

TEST_F(CharFmtTest, DifferencesAreSentInOrder) {
  Start(1160);
  while (p->fontArray.count < 4) WmlAddFontName("filler", p);
  ASSERT_EQ(WmlAddFontName("fifth", p), 5);
  const uint16_t o = Intern(Attr(0x10000 | 0x40000, 12, 0x22, 1, 0x0001 | 0x0008));
  const uint16_t n = Intern(Attr(0x20000, 8, 0x42, 5, 0x0008 | 0x8000));
  p->stateFlags = kStateWml | 0x0001 | 0x0008;
  WmlApplyCharAttr(o, n, 0, p);
  EXPECT_EQ(Take(), (Lines{
                        "SOSetProperty 0x8 0x2 0x0 0x0",
                        "SOSetProperty 0x8 0x3 0x1 0x0",
                        "SOSetProperty 0x8 0x4 0x0 0x0",
                        "SOSetCharHeight 0x10",
                        "SOSetProperty 0x58 0x492 0x0 0x0",
                        "SOSelectFontByName 0x1 \"fifth\"",
                    }));
  EXPECT_EQ(p->stateFlags, kStateWml | 0x0008 | 0x8000);

  WmlApplyCharAttr(n, o, 0, p);
  EXPECT_EQ(Take(), (Lines{
                        "SOSetProperty 0x8 0x2 0x1 0x0",
                        "SOSetProperty 0x8 0x3 0x0 0x0",
                        "SOSetProperty 0x8 0x4 0x1 0x0",
                        "SOSetCharHeight 0x18",
                        "SOSetProperty 0x58 0x21c 0x0 0x0",
                        "SOSelectFont 0x0",
                    }));
  EXPECT_EQ(p->stateFlags, kStateWml | 0x0001 | 0x0008);
}

TEST_F(CharFmtTest, FontSelection) {
  struct Case {
    uint16_t format;
    uint8_t from, to;
    Lines expected;
  };
  const Case cases[] = {
      {1151, 1, 2, {"SOSelectFont 0x2"}},
      {1151, 2, 0, {"SOSelectFont 0x0"}},
      {1160, 1, 3, {"SOSelectFont 0x0"}},
      {1151, 1, 4, {"SOSelectFontByName 0x1 \"extra\""}},
      {1151, 1, 9, {}},  // no ninth name: nothing selected
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << ": " << int{c.from} << " -> " << int{c.to});
    Start(c.format);
    WmlAddFontName("extra", p);
    const uint16_t from = Intern(Attr(0, 12, 0x22, c.from));
    const uint16_t to = Intern(Attr(0, 12, 0x22, c.to));
    WmlApplyCharAttr(from, to, 0, p);
    EXPECT_EQ(Take(), c.expected);
  }
}

// Alignment bits, the low bits of styleFlags, level and styleNo change no output.
TEST_F(CharFmtTest, DifferencesWithoutOutput) {
  struct Case {
    const char *what;
    WmlCharAttr a, b;
  };
  WmlCharAttr levelled = Attr(), numbered = Attr();
  levelled.level = 3;
  numbered.styleNo = 7;
  const Case cases[] = {
      {"alignment", Attr(0, 12, 0x22), Attr(0, 12, 0x28)},
      {"removal bits", Attr(0x3FF), Attr(0)},
      {"level", Attr(), levelled},
      {"styleNo", Attr(), numbered},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WmlApplyCharAttr(Intern(c.a), Intern(c.b), 0, p);
    EXPECT_TRUE(Take().empty());
  }
}

TEST_F(CharFmtTest, FullStatement) {
  struct Case {
    const char *what;
    uint16_t format;
    WmlCharAttr attr;
    uint16_t lastChar;
    Lines expected;
  };
  const Case cases[] = {
      {"default mid-line", 1151, WmlInit.formats[0], 0x41,
       {"SOSetCharHeight 0x18", "SOSetProperty 0x58 0x21c 0x0 0x0", "SOSelectFont 0x1",
        "SOEmitBreak 0x1 0x0 -> 0x0"}},
      {"default at line start", 1151, WmlInit.formats[0], 0,
       {"SOSetCharHeight 0x18", "SOSetProperty 0x58 0x21c 0x0 0x0", "SOSelectFont 0x1"}},
      {"other format", 1160, Attr(0x3FF, 12, 0x22, 0), 0,
       {"SOSetCharHeight 0x18", "SOSetProperty 0x58 0x21c 0x0 0x0", "SOSelectFont 0x0"}},
      {"styles only on", 1151, Attr(0x10000 | 0x40000, 9, 0x42, 3), 0,
       {"SOSetProperty 0x8 0x2 0x1 0x0", "SOSetProperty 0x8 0x4 0x1 0x0", "SOSetCharHeight 0x12",
        "SOSetProperty 0x58 0x492 0x0 0x0", "SOSelectFont 0x3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.format);
    const uint16_t i = Intern(c.attr);
    p->lastChar = c.lastChar;
    WmlApplyCharAttr(kNoIndex, i, 0, p);
    EXPECT_EQ(Take(), c.expected);
    EXPECT_EQ(p->lastChar, 0);
    // Any mode but 0 ignores the old index, even one naming the same record;
    // so does an old index naming no record.
    WmlApplyCharAttr(i, i, 2, p);
    EXPECT_EQ(Take().size(), c.expected.size() - (c.lastChar != 0));
    WmlApplyCharAttr(77, i, 0, p);
    EXPECT_EQ(Take().size(), c.expected.size() - (c.lastChar != 0));
  }
}

TEST_F(CharFmtTest, FullStatementOnlyAddsStateBits) {
  const uint16_t i = Intern(Attr(0, 12, 0x22, 1, 0x8000));
  p->stateFlags = kStateWml | 0x0001;
  WmlApplyCharAttr(kNoIndex, i, 0, p);
  EXPECT_EQ(p->stateFlags, kStateWml | 0x0001 | 0x8000);
}

TEST_F(CharFmtTest, NewIndexNamingNoRecordSendsNothing) {
  const uint16_t i = Intern(Attr(0, 12, 0x22, 1, 0x0001));
  p->stateFlags = 0x0001;
  for (uint16_t mode : {0, 2}) {
    WmlApplyCharAttr(i, kNoIndex, mode, p);
    WmlApplyCharAttr(i, static_cast<uint16_t>(i + 1), mode, p);
  }
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(p->stateFlags, 0x0001u);
}

TEST_F(CharFmtTest, InterningFindsRecordsByIdentityIgnoringStyleNo) {
  WmlCharAttr first = Attr(0x10000);
  first.styleNo = 6;
  const uint16_t i = Intern(first);
  WmlCharAttr again = first;
  again.styleNo = 9;
  EXPECT_EQ(Intern(again), i);
  EXPECT_EQ(p->charAttrArray.count, 1);
  const auto *stored = static_cast<const WmlCharAttr *>(
      WmlArrayGet(i, &p->charAttrArray, &p->status));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->styleNo, 6);

  struct Variant {
    const char *field;
    void (*change)(WmlCharAttr &);
  };
  const Variant variants[] = {
      {"size", [](WmlCharAttr &a) { a.size = 13; }},
      {"styleFlags", [](WmlCharAttr &a) { a.styleFlags |= 1; }},
      {"stateBits", [](WmlCharAttr &a) { a.stateBits = 0x8000; }},
      {"level", [](WmlCharAttr &a) { a.level = -1; }},
      {"font", [](WmlCharAttr &a) { a.font = 2; }},
      {"layout", [](WmlCharAttr &a) { a.layout = 0x28; }},
  };
  uint16_t expected = 1;
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.field);
    WmlCharAttr a = first;
    v.change(a);
    EXPECT_EQ(Intern(a), expected);
    EXPECT_EQ(Intern(a), expected);  // and found again
    ++expected;
  }
}

TEST_F(CharFmtTest, InterningFailsWhenTheArrayCannotGrow) {
  s->host().failAllocAt(s->host().counts().alloc + 1);
  const WmlCharAttr a = Attr();
  EXPECT_EQ(WmlInternCharAttr(&a, p), kNoIndex);
  EXPECT_EQ(p->status, kStatusAllocFail);
  EXPECT_EQ(p->charAttrArray.count, 0);
}

TEST_F(CharFmtTest, ParaBreakRecordsAStopWhenTheLowHalfOfTheAnswerIsOne) {
  struct Case {
    int32_t answer;
    bool stop;
  };
  const Case cases[] = {
      {0, false}, {1, true}, {0x10001, true}, {2, false}, {0x10000, false}, {-1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    AnswerBreaksWith(c.answer);
    p->status = 0;
    p->lastChar = 0x41;
    EXPECT_EQ(WmlParaBreak(p), c.answer);
    EXPECT_EQ(gBreaks, std::vector<uint32_t>{WML_BREAK_PARA});
    EXPECT_EQ(p->status, c.stop ? kStatusStop : 0);
    EXPECT_EQ(p->lastChar, 0);
  }
}

TEST_F(CharFmtTest, ParaBreakReturnsToTheDocumentCharSetWhenAsked) {
  struct Case {
    uint16_t format;
    uint16_t lexFlags;
    Lines expected;
  };
  const Case cases[] = {
      {1151, 0x46, {"SOEmitBreak 0x1 0x0 -> 0x0", "SOSetCharSet 0x14b00000"}},
      {1160, 0x40, {"SOEmitBreak 0x1 0x0 -> 0x0", "SOSetCharSet 0x13a40000"}},
      {1151, 0x26, {"SOEmitBreak 0x1 0x0 -> 0x0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    Start(c.format);
    const uint16_t doc = p->docCharSet;
    p->curCharSet = kCsKorean;
    p->lexFlags = c.lexFlags;
    WmlParaBreak(p);
    EXPECT_EQ(Take(), c.expected);
    EXPECT_EQ(p->lexFlags, c.lexFlags & ~0x40);
    EXPECT_EQ(p->curCharSet, (c.lexFlags & 0x40) != 0 ? doc : uint16_t{kCsKorean});
  }
}

TEST_F(CharFmtTest, SetAlignment) {
  struct Case {
    uint16_t align;
    int value;  // 0: nothing sent
  };
  const Case cases[] = {
      {0x02, 1}, {0x08, 2}, {0x04, 3}, {0x10, 4}, {0x0A, 1}, {0x0C, 2}, {0x14, 3},
      {0x00, 0}, {0x01, 0}, {0x20, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.align);
    p->curAlign = 0x10;
    WmlSetAlignment(c.align, p);
    Lines expected;
    if (c.value != 0)
      expected = {"SOSetProperty 0xc 0x" + std::to_string(c.value) + " 0x0 0x0",
                  "SOSetProperty 0x14 0x0 0x0 0x2"};
    EXPECT_EQ(Take(), expected);
    EXPECT_EQ(p->curAlign, 0x10);
  }
}

TEST_F(CharFmtTest, EmitStringSendsBytesAndBreaksLineFeeds) {
  p->lastChar = 0x41;
  WmlEmitString("a\nb\xe9", p);
  EXPECT_EQ(Take(), (Lines{"SOEmitChar 0x61", "SOEmitBreak 0x1 0x0 -> 0x0", "SOEmitChar 0x62",
                           "SOEmitChar 0xe9"}));
  EXPECT_EQ(p->lastChar, 0);

  p->lastChar = 0x41;
  WmlEmitString("", p);
  EXPECT_EQ(p->lastChar, 0);

  AnswerBreaksWith(1);  // a line feed's break is not a place to stop
  WmlEmitString("\n", p);
  EXPECT_EQ(gBreaks.size(), 1u);
  EXPECT_EQ(p->status, 0);
}

// A kept value: the characters given, then the terminating entry.
std::vector<WmlValueChar> Value(std::initializer_list<WmlValueChar> chars) {
  std::vector<WmlValueChar> v(chars);
  v.push_back({0, kValueDoc});
  return v;
}

std::vector<WmlValueChar> Value(const std::string &text) {
  std::vector<WmlValueChar> v;
  for (const unsigned char c : text) v.push_back({c, kValueDoc});
  v.push_back({0, kValueDoc});
  return v;
}

// Units are the codes as the host takes them in the document's set; a
// reference's code point only in the Unicode sets, elsewhere its low byte.
TEST_F(CharFmtTest, AddStringPassesEachCharacterAsOneUnit) {
  constexpr WmlValueChar kA{'a', kValueDoc}, kB{'b', kValueDoc};
  struct Case {
    uint16_t docSet;
    std::vector<WmlValueChar> value;
    std::string units;
  };
  const Case cases[] = {
      {0x9000, Value("ab"), "u\"ab\" 0x30100 0x2"},
      {0x9000, Value(""), "u\"\" 0x30100 0x0"},
      {0x9000, Value({kA, {0x4e0a, kValueDoc}, {0x2014, kValueRef}}),
       "u\"a\\u4e0a\\u2014\" 0x30100 0x3"},
      {0x1000, Value({{0x2200, kValueRef}, kB}), "u\"\\u2200b\" 0x30100 0x2"},
      {0x2005, Value({{0x82a0, kValueDoc}, {0x2014, kValueRef}, {0x41, kValueRef}}),
       "u\"\\u82a0\\u0014A\" 0x30100 0x3"},
      // A reference whose low byte is 0 ends the string there.
      {0x800a, Value({kA, {0x2200, kValueRef}, kB}), "u\"a\" 0x30100 0x1"},
      // A kept value ends at its first code 0.
      {0x9000, Value({kA, {0, kValueDoc}, kB}), "u\"a\" 0x30100 0x1"},
      // A character past U+FFFF is two units, its surrogates; a reference
      // of one in a set that is not Unicode keeps its low byte.
      {0x9000, Value({{0x1f600, kValueDoc}, {0x10000, kValueRef}, kB}),
       "u\"\\ud83d\\ude00\\ud800\\udc00b\" 0x30100 0x5"},
      {0x2005, Value({{0x1f641, kValueRef}, kB}), "u\"Ab\" 0x30100 0x2"},
  };
  uint32_t id = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.units);
    p->docCharSet = c.docSet;
    EXPECT_EQ(WmlAddString(c.value.data(), p), static_cast<int32_t>(++id));
    EXPECT_EQ(Take(), Lines{"SOAddString " + c.units + " -> 0x" + std::to_string(id)});
  }
}

TEST_F(CharFmtTest, AddStringTakesAtMost1023Characters) {
  const auto longText = Value(std::string(1500, 'x'));
  EXPECT_EQ(WmlAddString(longText.data(), p), 1);
  EXPECT_EQ(Take(), Lines{"SOAddString u\"" + std::string(1023, 'x') + "\" 0x30100 0x3ff -> 0x1"});
  // At most 1023 units: a character whose two units would not both fit
  // is left out with the rest, never split.
  std::vector<WmlValueChar> wide = Value(std::string(1022, 'x'));
  wide.insert(wide.end() - 1, {{0x1f600, kValueDoc}, {'y', kValueDoc}});
  EXPECT_EQ(WmlAddString(wide.data(), p), 2);
  EXPECT_EQ(Take(), Lines{"SOAddString u\"" + std::string(1022, 'x') + "\" 0x30100 0x3fe -> 0x2"});
}

// A slot the host left empty holds SODummy, which is never called: its
// answer reads as 0, so a paragraph break there asks for no stop.
TEST_F(CharFmtTest, AnEmptySlotAnswersZero) {
  VwSetSoRtn(kRtnSOEmitBreak, &SODummy, p);
  p->lastChar = 0x41;
  EXPECT_EQ(WmlParaBreak(p), 0);
  EXPECT_EQ(p->status, 0);
  EXPECT_EQ(p->lastChar, 0);
  EXPECT_TRUE(Take().empty());
}

TEST_F(CharFmtTest, AddStringWithoutABlockOrAnId) {
  const auto ab = Value("ab");
  const uint64_t live = s->host().liveBlocks();
  s->host().failAllocAt(s->host().counts().alloc + 1);
  EXPECT_EQ(WmlAddString(ab.data(), p), -1);
  s->host().failLockAt(s->host().counts().lock + 1);
  EXPECT_EQ(WmlAddString(ab.data(), p), -1);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(s->host().liveBlocks(), live);
  p->status = 0;

  VwSetSoRtn(kRtnSOAddString, &SODummy, p);  // a host that never stores an id
  EXPECT_EQ(WmlAddString(ab.data(), p), -1);
  EXPECT_EQ(s->host().liveBlocks(), live);
}

// A value kept whole goes out character by character: a document line feed
// as a break, a reference as in text (around the no-specific-set code in a
// set with a host code of its own).
TEST_F(CharFmtTest, EmitValueSendsWholeCharacters) {
  p->curCharSet = 0x2005;
  p->lastChar = 0x41;
  const auto v = Value({{0x82a0, kValueDoc}, {'\n', kValueDoc}, {0x2014, kValueRef},
                        {'\n', kValueRef}, {0, kValueDoc}, {'z', kValueDoc}});
  WmlEmitValue(v.data(), p);
  EXPECT_EQ(Take(), (Lines{"SOEmitChar 0x82a0", "SOEmitBreak 0x1 0x0 -> 0x0",
                           "SOSetCharSet 0x14b00000", "SOEmitChar 0x2014",
                           "SOSetCharSet 0x13a40000", "SOSetCharSet 0x14b00000",
                           "SOEmitChar 0xa", "SOSetCharSet 0x13a40000"}));
  EXPECT_EQ(p->lastChar, 0);

  // Past U+FFFF: two calls, the surrogates; a reference's inside one switch,
  // and past U+10FFFF U+FFFD.
  const auto w = Value({{0x1f600, kValueDoc}, {0x10000, kValueRef}, {0xfffd, kValueRef}});
  WmlEmitValue(w.data(), p);
  EXPECT_EQ(Take(), (Lines{"SOEmitChar 0xd83d", "SOEmitChar 0xde00", "SOSetCharSet 0x14b00000",
                           "SOEmitChar 0xd800", "SOEmitChar 0xdc00", "SOSetCharSet 0x13a40000",
                           "SOSetCharSet 0x14b00000", "SOEmitChar 0xfffd",
                           "SOSetCharSet 0x13a40000"}));
}

}  // namespace
