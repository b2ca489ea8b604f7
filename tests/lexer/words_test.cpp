// The entity reader and the word readers, called directly on the text that
// follows the caller's position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lexer_fixture.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/wml_init.h"

namespace lexertest {
namespace {

// --- named references --------------------------------------------------------

struct EntityCase {
  std::string afterAmp;  // input, the '&' already consumed
  uint16_t code;
  std::string literal;
  int next;  // the character read next (-1: end of input)
};

TEST(EntityReader, CodesLiteralsAndWhereTheReferenceEnds) {
  const EntityCase cases[] = {
      {"lt;", '<', "&lt;", -1},
      {"lt x", '<', "&lt", ' '},
      {"ltx", '<', "&lt", 'x'},
      {"amp", '&', "&amp", -1},
      {"quot;x", '"', "&quot;", 'x'},
      {"eacute;", 0x00E9, "&eacute;", -1},
      {"Eacute;", 0x00C9, "&Eacute;", -1},
      {"EACUTE;", 0, "&EACUTE;", -1},
      {"nbsp;", 0x00A0, "&nbsp;", -1},
      {"cos;", 0, "&cos;", -1},
      {"minus;", 0x002D, "&minus;", -1},
      {"emdash", 0x2014, "&emdash", -1},
      {"foo x", 0, "&foo", ' '},
      {"foo<", 0, "&foo", '<'},
      {"abcdefghij", 0, "&abcdefgh", 'i'},
      {"vepsilon;x", 0x03AD, "&vepsilon;", 'x'},
      {" x", 0, "& ", 'x'},
      {";x", 0, "&;", 'x'},
      {"\nx", 0, "&", '\n'},
      {"", 0, "&", -1},
  };
  for (const EntityCase &c : cases) {
    Lexer lx(c.afterAmp);
    char buf[64];
    EXPECT_EQ(WmlReadEntity(buf, 63, lx.p), c.code) << c.afterAmp;
    EXPECT_EQ(std::string(buf), c.literal) << c.afterAmp;
    EXPECT_EQ(WmlGetChar(lx.p), c.next) << c.afterAmp;
  }
}

// Every entry of the entity table is found by its exact name.
TEST(EntityReader, FindsEveryEntry) {
  std::string deck;
  for (const WmlEntityEntry &e : WmlInit.entities) deck += std::string(e.name) + ";";
  Lexer lx(deck);
  for (const WmlEntityEntry &e : WmlInit.entities) {
    char buf[64];
    EXPECT_EQ(WmlReadEntity(buf, 63, lx.p), e.code) << e.name;
    EXPECT_EQ(std::string(buf), std::string("&") + e.name + ";");
  }
}

// --- words ----------------------------------------------------------------------

enum class Reader { value, word };

struct WordCase {
  Reader reader;
  std::string input;
  std::string word;  // up to its first zero byte
  int result;
  int next;          // the character read next (-1: end of input)
  std::string echo;
};

void PrintTo(const WordCase &c, std::ostream *os) {
  *os << (c.reader == Reader::value ? "value " : "word ") << '"' << Printable(c.input) << '"';
}

class WordTable : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordTable, ReadsTheWord) {
  const WordCase &c = GetParam();
  Lexer lx(c.input);
  char word[1024];
  char echo[1024];
  uint16_t echoPos = 0;
  const int r = c.reader == Reader::value
                    ? WmlReadValue(word, 1023, echo, &echoPos, 1023, lx.p)
                    : WmlReadWord(word, 1023, echo, &echoPos, 1023, lx.p);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(Printable(word), Printable(c.word));
  EXPECT_EQ(Printable(echo), Printable(c.echo));
  EXPECT_EQ(echoPos, c.echo.size());
  EXPECT_EQ(WmlGetChar(lx.p), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Value, WordTable,
    ::testing::Values(
        WordCase{Reader::value, "center>", "center", 0, '>', "center"},
        WordCase{Reader::value, "  center x", "center", 0, ' ', "  center"},
        WordCase{Reader::value, "3>", "3", '3', '>', "3"},
        WordCase{Reader::value, "=x", "=", '=', 'x', "="},
        WordCase{Reader::value, "'a\"b'>", "a\"b", 0, '>', "'a\"b'"},
        WordCase{Reader::value, "\"a'b c\">", "a'b c", 0, '>', "\"a'b c\""},
        WordCase{Reader::value, "ab\"cd\">", "cd", 0, '>', "ab\"cd\""},
        WordCase{Reader::value, "\"\">", "", 0, '>', "\"\""},
        WordCase{Reader::value, "\">", "\"", '"', '>', "\""},
        WordCase{Reader::value, "ab", "", 0, -1, "ab"},
        WordCase{Reader::value, "&amp;x>", "&x", 0, '>', "&x"},
        WordCase{Reader::value, "&eacute;>", "\xe9", 0xE9, '>', "&"},
        WordCase{Reader::value, "&mdash;>", "\x14", 0, '>', "&"},
        WordCase{Reader::value, "a&forall;b>", "a", 0, '>', "a&b"},
        WordCase{Reader::value, "&foo;>", "&foo;", 0, '>', "&foo;"},
        WordCase{Reader::value, "&#65;>", "#65;", 0, '>', "&65;"},
        WordCase{Reader::value, "\"&lt;b\"", "<b", 0, -1, "\"&b\""},
        WordCase{Reader::value, "\xe4\xb8\xbe ", ">", 0, ' ', ">"}));

INSTANTIATE_TEST_SUITE_P(
    Url, WordTable,
    ::testing::Values(
        WordCase{Reader::word, "/dir/a.wml?x=1>", "/dir/a.wml?x", 0, '=', "/dir/a.wml?x"},
        WordCase{Reader::word, "\"/next.wml?a=1&b=!\">", "/next.wml?a=1&b=!", 0, '>',
                 "\"/next.wml?a=1&b=!\""},
        WordCase{Reader::word, "\"a b\">", "a b", 0, '>', "\"a b\""},
        WordCase{Reader::word, "a b", "a", 'a', ' ', "a"},
        WordCase{Reader::word, "\"a<b\"", "a", 'a', '<', "\"a"},
        WordCase{Reader::word, "\"a\tb\"", "a", 'a', '\t', "\"a"},
        WordCase{Reader::word, "'x.png'>", "'x.png'", 0, '>', "'x.png'"},
        WordCase{Reader::word, "a&amp;b>", "a&amp;b", 0, '>', "a&amp;b"},
        WordCase{Reader::word, "/", "", 0, -1, "/"},
        WordCase{Reader::word, ">", ">", '>', -1, ">"}));

// Words beyond the limit are cut; a reference in a word at its limit writes
// nothing over the characters already stored.
TEST(WordReaders, LimitsAndReferencesAtTheLimit) {
  struct Case {
    std::string input;
    uint16_t cap;
    std::string word;
    int result;
  };
  const Case cases[] = {
      {"abcdefg>", 4, "abc", 0},
      {"abc>", 4, "abc", 0},
      {"\"abcdef\"", 4, "abc", 0},
      {"a&amp;>", 1, "a", 'a'},
      {"ab&amp;\">", 2, "ab", 0},
  };
  for (const Case &c : cases) {
    Lexer lx(c.input);
    char word[16];
    std::memset(word, 0x55, sizeof word);
    EXPECT_EQ(WmlReadValue(word, c.cap, nullptr, nullptr, 0, lx.p), c.result) << c.input;
    EXPECT_EQ(std::string(word), c.word) << c.input;
    for (size_t i = c.cap + 1u; i < sizeof word; ++i) ASSERT_EQ(word[i], 0x55) << c.input;
  }
}

// A reference in a value costs one 64-byte block; without it the '&' is an
// ordinary character and the failure is recorded.
TEST(WordReaders, ReferenceWithoutScratchBlockStaysText) {
  Lexer lx("&amp;>");
  lx.host().failAllocAt(lx.host().counts().alloc + 1);
  char word[64];
  EXPECT_EQ(WmlReadValue(word, 63, nullptr, nullptr, 0, lx.p), 0);
  EXPECT_EQ(std::string(word), "&amp;");
  EXPECT_EQ(lx.p->status, kStatusAllocFail);
}

TEST(WordReaders, AttrValueReadsNothingOnceStatusBarsReading) {
  struct Case {
    uint16_t status;
    std::string word;
  };
  const Case cases[] = {
      {0, "abc"},
      {kStatusStop, "abc"},
      {kStatusAllocFail, ""},
      {kStatusLockFail, ""},
  };
  for (const Case &c : cases) {
    Lexer lx("abc>");
    lx.p->status = c.status;
    char word[1024] = "stale";
    char echo[1024] = "<stale";
    uint16_t echoPos = 1;
    WmlReadAttrValue(word, echo, &echoPos, lx.p);
    EXPECT_EQ(std::string(word), c.word) << c.status;
    EXPECT_EQ(std::string(echo), "<" + c.word) << c.status;
  }
}

}  // namespace
}  // namespace lexertest
