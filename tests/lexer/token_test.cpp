// The token reader: input text -> the tokens the read loop acts on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer_fixture.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/wml_init.h"

namespace lexertest {
namespace {

struct TokenCase {
  const char *name;
  std::string deck;
  std::vector<Tok> tokens;
  uint16_t format = 1151;
};

void PrintTo(const TokenCase &c, std::ostream *os) { *os << c.name; }

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, GivesTheTokens) {
  const TokenCase &c = GetParam();
  EXPECT_EQ(Tokens(c.deck, c.format), c.tokens) << "deck \"" << Printable(c.deck) << "\"";
}

// Text, '$', '/' and references.
INSTANTIATE_TEST_SUITE_P(
    Text, TokenTable,
    ::testing::Values(
        TokenCase{"slash_between_letters", "a/b", {Ch('a'), Ch('/'), Ch('b')}},
        TokenCase{"double_dollar", "$$x", {Ch('$'), Ch('x')}},
        TokenCase{"dollar_drops_itself", "$(x", {Empty(), Ch('('), Ch('x')}},
        TokenCase{"slash_gt_without_slash_element", "/>", {Empty(), Ch('>')}},
        TokenCase{"entity_lt", "&lt;x", {Ent('<', "&lt;"), Ch('x')}},
        TokenCase{"entity_unknown", "&foo;", {Ent(0, "&foo;")}},
        TokenCase{"entity_zero_code", "&cos;", {Ent(0, "&cos;")}},
        TokenCase{"amp_space", "& x", {Ent(0, "& "), Ch('x')}},
        TokenCase{"amp_semicolon", "&;x", {Ent(0, "&;"), Ch('x')}},
        TokenCase{"amp_line_feed", "&\nx", {Ent(0, "&"), Ch('\n'), Ch('x')}},
        TokenCase{"amp_before_tag", "&<b>", {Ch('&'), Start(kTagB)}},
        TokenCase{"numref_hex", "&#x41;", {Num("x41")}},
        TokenCase{"numref_ends_at_space", "&#65 x", {Num("65"), Ch(' '), Ch('x')}},
        TokenCase{"numref_ends_at_amp", "&#65&lt;", {Num("65"), Ent('<', "&lt;")}},
        TokenCase{"numref_other_char", "&#12z", {Num("12"), Ch('z')}},
        TokenCase{"numref_space_first", "&# x", {Num(""), Ch('x')}},
        TokenCase{"shift_code_is_a_char", "\x0e" "a", {Ch(0), Ch('a')}}));

// Tags, their names and their ends.
INSTANTIATE_TEST_SUITE_P(
    Tags, TokenTable,
    ::testing::Values(
        TokenCase{"capitals_and_leading_space", "<B>< b>", {Start(kTagB), Start(kTagB)}},
        TokenCase{"empty_start_repeats_last", "<b><>", {Start(kTagB), Start(kTagB)}},
        TokenCase{"empty_end_with_empty_stack", "</>", {End(0)}},
        TokenCase{"slash_form", "<br/>x", {StartSlash(kTagBr), Ch('x')}},
        TokenCase{"slash_then_space", "<br/ >", {StartSlash(kTagBr), Ch(' '), Ch('>')}},
        TokenCase{"end_tag", "</p>", {End(kTagP)}},
        TokenCase{"end_tag_with_words", "</b x=1>", {End(kTagB)}},
        TokenCase{"unknown_tag", "<foo x=1 y>", {Start(0)}},
        TokenCase{"quoted_gt_in_value", "<p x='a>b'>y", {Start(kTagP), Ch('y')}},
        TokenCase{"lt_lt", "<b><<i>", {Start(kTagB), LtChar(kTagB), Start(kTagI)}},
        TokenCase{"lt_inside_tag",
                  "<p align=c<b>",
                  {Start(kTagP, {{kAttrAlign, 9}}), Start(kTagB)}},
        TokenCase{"end_of_input_in_tag", "x<p align=\"c", {Ch('x')}},
        TokenCase{"slash_at_end_of_input", "<br/", {}},
        TokenCase{"attribute", "<p align=center>", {Start(kTagP, {{kAttrAlign, 9}})}},
        TokenCase{"attribute_then_gt", "<p align=>x", {Start(kTagP, {{kAttrAlign, 9}}), Ch('x')}},
        TokenCase{"attribute_without_value",
                  "<a title href=x>",
                  {Start(kTagA, {{kAttrTitle, 0}, {kAttrHref, 14}})}},
        TokenCase{"unknown_attribute_skipped_with_value",
                  "<p x=y align=c>",
                  {Start(kTagP, {{kAttrAlign, 13}})}},
        TokenCase{"unquoted_url_cut_at_equals",
                  "<a href=/dir/a.wml?x=1>",
                  {Start(kTagA, {{kAttrHref, 8}})}},
        // U+4E3E ends in the byte '>', but a double-byte character is never
        // a delimiter: the tag ends at the real '>'.
        TokenCase{"utf8_char_is_no_delimiter",
                  "<p align=\xe4\xb8\xbe>x",
                  {Start(kTagP, {{kAttrAlign, 9}}), Ch('x')}},
        TokenCase{"sjis_pair_is_no_delimiter",
                  "<p align=\x81\x3e>x",
                  {Start(kTagP, {{kAttrAlign, 9}}), Ch('x')},
                  1160}));

// A comment, "<!--" to the first "-->" or the end of input, is one empty
// token whatever it holds; other "<!" and "<?" markup is a tag of no known
// name.
INSTANTIATE_TEST_SUITE_P(
    Comments, TokenTable,
    ::testing::Values(
        TokenCase{"comment", "<!-- c -->x", {Empty(), Ch('x')}},
        TokenCase{"quotes_inside", "<!-- it's \"x -->y<b>", {Empty(), Ch('y'), Start(kTagB)}},
        TokenCase{"markup_inside", "<!-- <b> a>b / &amp; $$ -->c", {Empty(), Ch('c')}},
        TokenCase{"dashes_before_the_end", "<!-- a -- b --->c", {Empty(), Ch('c')}},
        TokenCase{"empty_comment", "<!---->c", {Empty(), Ch('c')}},
        TokenCase{"gt_right_after_the_opener", "<!-->a-->b", {Empty(), Ch('b')}},
        TokenCase{"runs_to_the_end_of_input", "x<!-- a > b", {Ch('x')}},
        TokenCase{"is_no_start_tag", "<b><!-- x --><>", {Start(kTagB), Empty(), Start(kTagB)}},
        TokenCase{"one_dash_is_a_tag", "<!-x>y", {Start(0), Ch('y')}},
        TokenCase{"declaration_is_a_tag", "<!DOCTYPE wml \"-//X\">y", {Start(0), Ch('y')}},
        TokenCase{"processing_instruction_is_a_tag", "<?xml version=\"1.0\"?>y",
                  {Start(0, {{34, 14}}), Ch('y')}},
        TokenCase{"opener_cut_by_the_end_of_input", "<!-", {}},
        // Japanese inside: the pairs' bytes 0x2d 0x2d 0x3e make no "-->".
        TokenCase{"jis_pairs_inside", "<!-- \x1b$B\x2d\x2d\x3e\x21\x1b(B -->y",
                  {Empty(), Ch('y')}, 1159}));

// A comment of any length is one token, also where the input buffer is
// refilled inside its opener, its body or its "-->".
TEST(TokenReader, SkipsLongCommentsAcrossRefills) {
  for (size_t at : {1020u, 1021u, 1022u, 1023u, 1024u, 1025u}) {
    std::string deck(at, 'a');
    deck += "<!--";
    deck += std::string(3000, '-') + " it's <b> " + std::string(2000, '-');
    deck += "-->z";
    Lexer lx(deck, 1151, 1);
    for (size_t i = 0; i < at; ++i) ASSERT_EQ(lx.Next(), Ch('a')) << at;
    EXPECT_EQ(lx.Next(), Empty()) << at;
    EXPECT_EQ(lx.Next(), Ch('z')) << at;
    lx.Next();
    EXPECT_NE(lx.p->status & kStatusEof, 0) << at;
  }
}

// Every character the reader looks at and does not keep is given back whole:
// the double-byte or UTF-8 character after it is read intact.
INSTANTIATE_TEST_SUITE_P(
    GiveBack, TokenTable,
    ::testing::Values(
        TokenCase{"sjis_after_slash", "/\x82\xa0", {Ch('/'), Ch(0x82A0)}, 1160},
        TokenCase{"sjis_after_dollar", "$\x82\xa0", {Empty(), Ch(0x82A0)}, 1160},
        TokenCase{"sjis_after_fast_name", "&lt\x82\xa0", {Ent('<', "&lt"), Ch(0x82A0)}, 1160},
        TokenCase{"sjis_after_long_name",
                  "&abcdefgh\x82\xa0",
                  {Ent(0, "&abcdefgh"), Ch(0x82A0)},
                  1160},
        TokenCase{"sjis_after_numref", "&#65\x82\xa0", {Num("65"), Ch(0x82A0)}, 1160},
        TokenCase{"sjis_after_tag_slash", "<br/\x82\xa0", {StartSlash(kTagBr), Ch(0x82A0)}, 1160},
        TokenCase{"utf8_after_slash", "/\xc3\xa9", {Ch('/'), Ch(0xE9)}},
        TokenCase{"utf8_after_dollar", "$\xe3\x81\x82", {Empty(), Ch(0x3042)}},
        TokenCase{"utf8_after_fast_name", "&gt\xe3\x81\xae", {Ent('>', "&gt"), Ch(0x306E)}},
        // U+4E0A ends in the byte 0x0A, which ends the name.
        TokenCase{"utf8_ends_name", "&foo\xe4\xb8\x8a", {Ent(0, "&foo"), Ch(0x4E0A)}},
        TokenCase{"utf8_after_numref", "&#65\xc3\xa9", {Num("65"), Ch(0xE9)}},
        TokenCase{"utf8_after_tag_slash", "<br/\xc3\xa9", {StartSlash(kTagBr), Ch(0xE9)}}));

// A character past U+FFFF is one character (U+FFFD) to the token reader;
// given back after a '/', a '$', a reference or a tag, it is read again
// whole, its code point with it.
TEST(TokenReader, GivesBackACharacterPastFfffWhole) {
  const char *const before[] = {"/", "$", "&lt", "&foo", "&#65", "<br/", "&"};
  for (const char *b : before) {
    const std::string deck = std::string(b) + "\xf0\x9f\x98\x80";
    Lexer lx(deck);
    Tok t;
    for (int i = 0; i < 3 && t.code != 0xFFFD; ++i) t = lx.Next();
    EXPECT_EQ(t, Ch(0xFFFD)) << b;
    EXPECT_EQ(WmlWideChar(lx.p, t.code), 0x1F600u) << b;
  }
}

// Every tag name and every attribute name is found, in any case.
TEST(TokenReader, FindsEveryTagAndAttribute) {
  for (const WmlTagEntry &e : WmlInit.tags) {
    if (e.name[0] == '\0') continue;
    std::string upper = e.name;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const uint8_t kind = e.id == kTagMeta ? kTokMeta : kTokStart;
    EXPECT_EQ(Tokens("<" + upper + ">"), (std::vector<Tok>{Tok{kind, e.id, 0, {}, {}}}))
        << e.name;
  }
  for (const WmlAttrEntry &e : WmlInit.attrs) {
    const std::string deck = std::string("<x ") + e.name + "=1>";
    const int32_t pos = static_cast<int32_t>(deck.find('=')) + 1;
    EXPECT_EQ(Tokens(deck), (std::vector<Tok>{Start(0, {{e.id, pos}})})) << e.name;
  }
}

// A tag keeps the first 17 known attributes; the rest of the tag is text.
TEST(TokenReader, KeepsSeventeenAttributes) {
  for (int count : {17, 18}) {
    std::string deck = "<p";
    std::vector<std::pair<uint16_t, int32_t>> attrs;
    for (int i = 0; i < count; ++i) {
      deck += " id=1";
      if (i < 17) attrs.emplace_back(13, static_cast<int32_t>(deck.size()) - 1);
    }
    deck += ">";
    std::vector<Tok> want{Start(kTagP, attrs)};
    if (count == 18)
      for (char c : std::string("=1>")) want.push_back(Ch(static_cast<uint16_t>(c)));
    EXPECT_EQ(Tokens(deck), want) << count << " attributes";
  }
}

// A recorded position leads back to the value; a quoted URL is read whole.
TEST(TokenReader, ValuePositionsLeadBackToTheValues) {
  struct Case {
    std::string deck;
    std::string value;
  };
  const Case cases[] = {
      {"<a href=\"/next.wml?a=1\">", "/next.wml?a=1"},
      {"<a href=/dir/a.wml?x=1>", "/dir/a.wml?x"},
      {"<img alt=\"a b\" src=x.png>", "x.png"},
  };
  for (const Case &c : cases) {
    Lexer lx(c.deck);
    const Tok t = lx.Next();
    ASSERT_FALSE(t.attrs.empty()) << c.deck;
    const int32_t pos = t.attrs.back().second;
    WmlInputSeek(lx.p->input, static_cast<uint32_t>(pos), 0);
    char word[64];
    WmlReadWord(word, sizeof word - 1, nullptr, nullptr, 0, lx.p);
    EXPECT_EQ(std::string(word), c.value) << c.deck;
  }
}

TEST(TokenReader, PreformattedTextKeepsOnlyInlineTags) {
  Lexer lx("<p><b></pre><pre><a></b>");
  lx.p->stateFlags |= kStatePre;
  EXPECT_EQ(lx.All(32), (std::vector<Tok>{Start(0), Start(kTagB), End(kTagPre), Start(0),
                                          Start(kTagA), End(kTagB)}));
  EXPECT_EQ(lx.p->lastStartTag, kTagA);
}

TEST(TokenReader, RawPreformattedTextOpensNoTag) {
  Lexer lx("<b>");
  lx.p->stateFlags |= kStatePreRaw;
  EXPECT_EQ(lx.All(3), (std::vector<Tok>{Empty(), Ch('b'), Ch('>')}));
}

TEST(TokenReader, StackDecidesEmptyEndTagAndSlashGt) {
  Lexer lx("</>/>");
  lx.p->elemTop = 1;
  lx.p->elemStack[1] = WmlStackEntry{kTagB, kTokStart | kTokSlash, 7, 6, 0};
  EXPECT_EQ(lx.Next(), End(kTagB));
  const Tok t = lx.Next();
  EXPECT_EQ(t, (Tok{kTokEnd | kTokSlash, kTagB, 0, {}, {}}));
  EXPECT_EQ(lx.lastToken().charAttrIndex, 7);
  EXPECT_EQ(lx.lastToken().formatIndex, 6);
  EXPECT_EQ(lx.Next(), Ch('>'));
}

// A META tag with both http-equiv Content-Type and a content charset
// switches the document set at once and announces it.
TEST(TokenReader, MetaDeclaresTheCharacterSet) {
  struct Case {
    const char *name;
    std::string attrs;
    size_t attrCount;
    uint16_t charSet;          // 0: unchanged
    const char *announcement;  // SOSetCharSet line
  };
  const std::string ct = "content=\"text/vnd.wap.wml; charset=";
  const Case cases[] = {
      {"shift_jis", "http-equiv=\"Content-Type\" " + ct + "Shift_JIS\"", 2, 0x2005,
       "SOSetCharSet 0x13a40000"},
      {"reversed_order", ct + "Shift_JIS\" http-equiv=\"content-type\"", 2, 0x2005,
       "SOSetCharSet 0x13a40000"},
      {"utf8", "http-equiv=\"Content-Type\" " + ct + "utf-8\"", 2, 0x1000,
       "SOSetCharSet 0x14b00000"},
      {"unknown_name", "http-equiv=Content-Type " + ct + "shift_jis x\"", 2, 0x1000,
       "SOSetCharSet 0x14b00000"},
      {"content_alone", ct + "Shift_JIS\"", 1, 0, nullptr},
      {"other_http_equiv", "http-equiv=refresh " + ct + "Shift_JIS\"", 2, 0, nullptr},
  };
  for (const Case &c : cases) {
    const std::string deck = "<meta " + c.attrs + "/>\x82\xa0";
    Lexer lx(deck);
    const Tok meta = lx.Next();
    EXPECT_EQ(meta.kind, kTokMeta | kTokSlash) << c.name;
    EXPECT_EQ(meta.tagId, kTagMeta) << c.name;
    EXPECT_EQ(meta.code, 0) << c.name;
    EXPECT_EQ(meta.attrs.size(), c.attrCount) << c.name;
    EXPECT_EQ(lx.p->lastStartTag, 0) << c.name;
    const uint16_t want = c.charSet != 0 ? c.charSet : 0x9000;
    EXPECT_EQ(lx.p->docCharSet, want) << c.name;
    EXPECT_EQ(lx.p->curCharSet, want) << c.name;
    if (c.announcement != nullptr)
      EXPECT_EQ(lx.trace(), (std::vector<std::string>{c.announcement})) << c.name;
    else
      EXPECT_TRUE(lx.trace().empty()) << c.name;
    const Tok after = lx.Next();
    if (want == 0x2005) {
      EXPECT_EQ(after, Ch(0x82A0)) << c.name;
    }
  }
}

// Every name of the character-set table is found, in any case.
TEST(TokenReader, FindsEveryCharacterSetName) {
  for (const WmlCharSetName &e : WmlInit.charSets) {
    std::string upper = e.name;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string deck =
        "<META HTTP-EQUIV=Content-Type CONTENT=\"text/plain; charset=" + upper + "\">";
    Lexer lx(deck);
    lx.Next();
    EXPECT_EQ(lx.p->docCharSet, e.id) << e.name;
  }
}

// Host memory: one word block per tag, one more per META check and per
// reference inside a value; everything is released by the end of the token.
TEST(TokenReader, HostBlocksPerToken) {
  struct Case {
    std::string deck;
    uint64_t blocks;
  };
  const Case cases[] = {
      {"x", 0},
      {"&lt;", 0},
      {"<p align=center>", 1},
      {"<p align=\"a&amp;b&gt;\">", 3},
      {"<meta http-equiv=\"Content-Type\" content=\"text/vnd.wap.wml; charset=utf-8\">", 3},
      {"<meta content=x>", 2},
  };
  for (const Case &c : cases) {
    Lexer lx(c.deck);
    const size_t live = lx.host().liveBlocks();
    const uint64_t before = lx.host().counts().alloc;
    lx.Next();
    EXPECT_EQ(lx.host().counts().alloc - before, c.blocks) << c.deck;
    EXPECT_EQ(lx.host().liveBlocks(), live) << c.deck;
  }
}

TEST(TokenReader, FailedWordBlockGivesAnEmptyToken) {
  for (bool lock : {false, true}) {
    Lexer lx("<b>x");
    if (lock)
      lx.host().failLockAt(lx.host().counts().lock + 1);
    else
      lx.host().failAllocAt(lx.host().counts().alloc + 1);
    EXPECT_EQ(lx.Next(), Empty());
    EXPECT_EQ(lx.p->status, lock ? kStatusLockFail : kStatusAllocFail);
  }
}

// Without its copy block the META check ends the attribute loop, and
// nothing is declared.
TEST(TokenReader, FailedMetaCopyDeclaresNothing) {
  Lexer lx("<meta http-equiv=\"Content-Type\" content=\"text/plain; charset=sjis\">");
  lx.host().failAllocAt(lx.host().counts().alloc + 2);
  const Tok t = lx.Next();
  EXPECT_TRUE(t.attrs.empty());
  EXPECT_EQ(lx.p->status, kStatusAllocFail);
  EXPECT_EQ(lx.p->docCharSet, 0x9000);
  EXPECT_TRUE(lx.trace().empty());
}

// With a stop request pending the reader still reads; the end of input
// inside a tag must still end the tag.
TEST(TokenReader, EndOfInputEndsATagWithAStopPending) {
  for (const char *deck : {"<p x", "<p x=", "<p align", "<a href=x", "<x y z"}) {
    Lexer lx(deck);
    lx.p->status = kStatusStop;
    lx.Next();
    EXPECT_EQ(lx.p->status, kStatusStop | kStatusEof) << deck;
  }
}

}  // namespace
}  // namespace lexertest
