// The entity reader and the word readers, called directly on the text that
// follows the caller's position.
#include <gtest/gtest.h>

#include <cstdio>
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
      // A character of code 0x100 or above ends the name and is read next
      // whole: U+4E3B's low byte is ';', U+4E0A's a line feed.
      {"nbsp\xe4\xb8\xbb", 0x00A0, "&nbsp", 0x4E3B},
      {"a\xe4\xb8\x8a", 0, "&a", 0x4E0A},
      {"\xe4\xb8\xbb;", 0, "&", 0x4E3B},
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

// --- values kept whole ----------------------------------------------------------

// A kept value for comparison: a printable character read from the document
// as itself, any other as <hex>, a reference as {hex}.
std::string Show(const WmlValueChar *v) {
  std::string out;
  char buf[16];
  for (; v->code != 0; ++v) {
    if (v->kind == kValueDoc && v->code >= 0x20 && v->code < 0x7F) {
      out += static_cast<char>(v->code);
    } else {
      std::snprintf(buf, sizeof buf, v->kind == kValueRef ? "{%x}" : "<%x>", v->code);
      out += buf;
    }
  }
  return out;
}

struct KeptCase {
  Reader reader;
  uint16_t format;
  std::string input;
  std::string kept;
  uint16_t cap = 1023;
};

void PrintTo(const KeptCase &c, std::ostream *os) {
  *os << (c.reader == Reader::value ? "value " : "word ") << '"' << Printable(c.input) << '"';
}

class KeptTable : public ::testing::TestWithParam<KeptCase> {};

// The characters are kept whole, and keeping them changes nothing of the
// 8-bit word, the result, the echo or where the input stands.
TEST_P(KeptTable, KeepsWholeCharactersBesideTheSameWord) {
  const KeptCase &c = GetParam();
  const auto read = [&](WmlValueChar *codes, std::string *word, std::string *echo, int *next) {
    Lexer lx(c.input, c.format);
    char w[1024];
    char e[1024];
    uint16_t echoPos = 0;
    const int r = c.reader == Reader::value
                      ? WmlReadValue(w, c.cap, e, &echoPos, 1023, lx.p, codes)
                      : WmlReadWord(w, c.cap, e, &echoPos, 1023, lx.p, codes);
    *word = w;
    *echo = e;
    *next = WmlGetChar(lx.p);
    return r;
  };
  std::vector<WmlValueChar> codes(c.cap + 1u, WmlValueChar{0x5555, 0x5555});
  std::string word, echo, plainWord, plainEcho;
  int next = 0, plainNext = 0;
  const int r = read(codes.data(), &word, &echo, &next);
  EXPECT_EQ(Show(codes.data()), c.kept);
  EXPECT_EQ(r, read(nullptr, &plainWord, &plainEcho, &plainNext));
  EXPECT_EQ(Printable(word), Printable(plainWord));
  EXPECT_EQ(Printable(echo), Printable(plainEcho));
  EXPECT_EQ(next, plainNext);
}

INSTANTIATE_TEST_SUITE_P(
    Values, KeptTable,
    ::testing::Values(
        // UTF-8: U+4E0A's low byte is a line feed, U+4E00's a zero.
        KeptCase{Reader::value, 1151, "\"\xe4\xb8\x8a\xe4\xb8\x80\xd0\x96\">", "<4e0a><4e00><416>"},
        KeptCase{Reader::value, 1160, "\"\x82\xa0" "a\x81<\">", "<82a0>a<813c>"},
        KeptCase{Reader::value, 1151, "\"a&mdash;b&forall;c\">", "a{2014}b{2200}c"},
        KeptCase{Reader::value, 1160, "\"\x82\xa0&amp;&foo;\">", "<82a0>{26}&foo;"},
        // Numeric references: one character each, at most six digits (the
        // first six of 1234567 are U+1E240, a character past U+FFFF, kept
        // as its code point); one ';' belongs to the reference.
        KeptCase{Reader::value, 1151, "\"&#x97F3;x\">", "{97f3}x"},
        KeptCase{Reader::value, 1151, "\"&#65;&#065;&#0x41;&#X41\">", "{41}{35}{41}{41}"},
        KeptCase{Reader::value, 1151, "\"&#1234567;&#65;;\">", "{1e240}{41};"},
        KeptCase{Reader::value, 1151, "\"&#65 &#66<\">", "{41} {42}<"},
        // Characters past U+FFFF, one U+FFFD in the word, keep their code
        // point; a reference past U+10FFFF is U+FFFD, and one whose low 16
        // bits are 0 is no reference of value 0.
        KeptCase{Reader::value, 1151, "\"a\xf0\x9f\x98\x80&#x1F600;&#x110000;&#x10000;&#xFFFF;\">",
                 "a<1f600>{1f600}{fffd}{10000}{ffff}"},
        KeptCase{Reader::word, 1151, "\"/\xf0\x9f\x98\x80?\">", "/<1f600>?"},
        KeptCase{Reader::value, 1151, "\"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\">",
                 "<1f600>", 2},
        // A reference's replacement is no part of the number before it.
        KeptCase{Reader::value, 1151, "\"&#65&semi;x&#6&#x38;\">", "{41}{3b}x{6}{38}"},
        KeptCase{Reader::value, 1151, "&#65>", "{41}"},
        KeptCase{Reader::value, 1151, "x'&#65;'>", "{41}"},
        // Value 0 or nothing collected: kept as written.
        KeptCase{Reader::value, 1151, "\"&#;&#0;&#xz&#\">", "#;#0;#xz#"},
        // A zero byte, or a byte without a character, ends the kept value
        // as it ends the word; the code 0 of an escape sequence or a shift
        // is left out, and the value goes on.
        KeptCase{Reader::value, 1151, std::string("\"a\0b\">", 6), "a"},
        KeptCase{Reader::value, 1151, "\"a\x80" "b\">", "a"},
        KeptCase{Reader::value, 1159, "\"a\x1b$B\x24\x22\x1b(B\">", "a<82a0>"},
        KeptCase{Reader::value, 1159, "'\x1b$B\x24\x22\x30\x21\x1b(Bb\x1bxc'>", "<82a0><889f>bxc"},
        KeptCase{Reader::value, 1162, "\"\x1b$)C\x0e\xb0\xa1\x0f" "a\">", "<b0a1>a"},
        KeptCase{Reader::word, 1159, "\"/\x1b$B\x24\x22\x1b(B.wml\">", "/<82a0>.wml"},
        // At the limit: what is cut from the word is not kept either.
        KeptCase{Reader::value, 1151, "\"ab&#65;\">", "ab#", 4},
        KeptCase{Reader::value, 1151, "\"abc&mdash;\">", "abc", 4},
        KeptCase{Reader::value, 1151, "\"\xe4\xb8\x8a\xe4\xb8\x8a\xe4\xb8\x8a\">", "<4e0a>", 2},
        KeptCase{Reader::value, 1151, "\"a", ""},
        // URL values have no references.
        KeptCase{Reader::word, 1151, "\"/\xe4\xb8\x8a?a=1&amp;&#65;\">", "/<4e0a>?a=1&amp;&#65;"},
        KeptCase{Reader::word, 1156, "x/\xd2\xf4.wml>", "x/<d2f4>.wml"}));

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

// The escapes of an ISO-2022-JP value are left out of the kept value also
// where a refill of a 1 KB buffer cuts them or the pair between them, and
// the input stands after the value as without codes.
TEST(WordReaders, KeptIso2022ValueAcrossRefills) {
  const std::string value = "\"\x1b$B\x24\x22\x1b(Bx\">";
  for (size_t pad = 1010; pad <= 1024; ++pad) {
    const std::string deck = std::string(pad, ' ') + value;
    Lexer lx(deck, 1159, 1);
    char w[1024];
    uint16_t echoPos = 0;
    std::vector<WmlValueChar> codes(1024);
    WmlReadValue(w, 1023, nullptr, &echoPos, 0, lx.p, codes.data());
    EXPECT_EQ(Show(codes.data()), "<82a0>x") << pad;
    EXPECT_EQ(WmlInputTell(lx.p->input), deck.size() - 1) << pad;
  }
}

}  // namespace
}  // namespace lexertest
