// The compiled-deck decoder: what each construct decodes to, and the
// hostile inputs it must survive with bounded memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wbxml.h"

namespace {

using wmlconv::DecodeWbxml;
using wmlconv::LooksLikeWbxml;
using wmlconv::WbxmlInput;
using wmlconv::WbxmlResult;

// The bytes of a literal, its zero bytes included.
template <size_t N>
std::string B(const char (&s)[N]) {
  // The length is passed because a string built from the bare pointer would stop at the first zero
  // byte. N counts the terminator the language adds, so one is taken off: B("main\0") is five
  // bytes, its written zero included.
  return std::string(s, N - 1);
}

struct Decoded {
  WbxmlResult result;
  std::string text;
};

// Offers the deck through a read-by-offset callback and joins the output pieces. Both lambdas
// refer to locals or the argument, which is fine as they are used only during the DecodeWbxml
// call.
Decoded Decode(const std::string &bytes) {
  WbxmlInput in;
  in.size = bytes.size();
  in.read = [&bytes](uint64_t offset, char *buf, size_t n) -> size_t {
    // A read at or past the end returns 0, and one that crosses the end returns the shorter count.
    // The check also comes before the subtraction below, which would wrap for an offset beyond the
    // size.
    if (offset >= bytes.size()) return 0;
    const size_t k = std::min<size_t>(n, bytes.size() - offset);
    bytes.copy(buf, k, offset);
    return k;
  };
  Decoded d;
  d.result = DecodeWbxml(in, [&d](std::string_view piece) {
    d.text += piece;
    return true;
  });
  return d;
}

// WBXML 1.3, WML 1.3, UTF-8, then the string table and the body.
std::string Deck(const std::string &table, const std::string &body, char charset = 0x6A) {
  // The table size is written as a single byte of a WBXML multi-byte integer, whose top bit means
  // that more bytes follow. So `table` may have at most 127 bytes.
  std::string s = {0x03, 0x0A, charset, static_cast<char>(table.size())};
  return s + table + body;
}

const std::string kProlog =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.3//EN\" "
    "\"http://www.wapforum.org/DTD/wml13.dtd\">\n";

TEST(Wbxml, EachConstructDecodes) {
  struct Case {
    const char *what;
    std::string table, body, text;
  };
  // wml(content) card(attrs, content) id=STR_T "main" END ... END END
  const std::string open = B("\x7F\xE7\x55\x83\x00\x01");
  const std::string close = B("\x01\x01");
  // Every table begins with "main\0" because `open` refers to offset 0, which puts the next string
  // at offset 5 and "bar", after "foo\0", at 9. The entity bytes 81 20 make 1 * 128 + 32 = 160,
  // hence &#160;. Literals such as "\x03" "a<" are split because a hex escape would otherwise take
  // in the letters after it. In the last case 00 07 switches to another code page and 00 00
  // switches back before p is closed.
  const Case cases[] = {
      {"inline and table strings, entities",
       B("main\0b&c\0"),
       open + B("\x60\x03" "a<\x00\x83\x05\x02\x81\x20\x01") + close,
       "<wml><card id=\"main\"><p>a&lt;b&amp;c&#160;</p></card></wml>"},
      {"attribute start and value tokens",
       B("main\0example\0"),
       open + B("\xDC\x4A\x8F\x83\x05\x85\x03x.wml\x00\x01\x03go\x00\x01") + close,
       "<wml><card id=\"main\"><a href=\"http://www.example.com/x.wml\">go</a></card></wml>"},
      {"literal tag and attribute names",
       B("main\0foo\0bar\0"),
       open + B("\xC4\x05\x04\x09\x03" "1\x00\x01\x03y\x00\x01") + close,
       "<wml><card id=\"main\"><foo bar=\"1\">y</foo></card></wml>"},
      {"variables: escaped, unescaped, as is",
       B("main\0"),
       open + B("\x60\x40n\x00\x41u\x00\x42v\x00\x01") + close,
       "<wml><card id=\"main\"><p>$(n:e)$(u:u)$(v)</p></card></wml>"},
      {"opaque data is text, escaped",
       B("main\0"),
       open + B("\x60\xC3\x03<&>\x01") + close,
       "<wml><card id=\"main\"><p>&lt;&amp;></p></card></wml>"},
      {"elements without content",
       B("main\0"),
       open + B("\x60\x26\x9C\x4A\x03x\x00\x01\x01") + close,
       "<wml><card id=\"main\"><p><br/><a href=\"x\"></a></p></card></wml>"},
      {"unknown tokens and pages are skipped, their content kept",
       B("main\0"),
       open + B("\x60\x50\x03k\x00\x01\x00\x07\x65\x03z\x00\x01\x00\x00\x01") + close,
       "<wml><card id=\"main\"><p>kz</p></card></wml>"},
  };
  for (const Case &c : cases) {
    const Decoded d = Decode(Deck(c.table, c.body));
    ASSERT_TRUE(d.result.ok) << c.what << ": " << d.result.error;
    // Compares the whole output, so a stray character between the prolog and the body would fail
    // as well.
    EXPECT_EQ(d.text, kProlog + c.text) << c.what;
  }
}

TEST(Wbxml, UnknownTokensAreWarnedOfNotFatal) {
  const Decoded d = Decode(Deck(B("main\0"),
                                B("\x7F\xE7\x55\x83\x00\x01\x50\x03k\x00\x01\x01\x01")));
  ASSERT_TRUE(d.result.ok) << d.result.error;
  ASSERT_FALSE(d.result.warnings.empty());
  // The warning gives the token as it stands in the deck: 0x50 is tag 0x10 with the content bit
  // 0x40 set.
  EXPECT_NE(d.result.warnings.front().find("unknown tag token 0x50"), std::string::npos);
}

TEST(Wbxml, TwoByteRunsOfIso2022JpAreNotEscaped) {
  // ESC $ B, then a JIS pair holding the bytes of '<' and '&', ESC ( B, then '<'.
  const std::string text = "\x1B$B\x21\x3C\x26\x26\x1B(B<";
  // 39 is the MIBenum of ISO-2022-JP. The table is empty, so the header's size byte is 0 and the
  // body follows at once.
  const Decoded d = Decode(Deck("", "\x60\x03" + text + B("\x00\x01"), 39));
  ASSERT_TRUE(d.result.ok) << d.result.error;
  EXPECT_EQ(d.result.charset, "ISO-2022-JP");
  // The 3C and 26 inside the pairs must come through unchanged, as escaping them would break the
  // characters. Only the '<' after the return to ASCII becomes &lt;.
  EXPECT_NE(d.text.find("<p>\x1B$B\x21\x3C\x26\x26\x1B(B&lt;</p>"), std::string::npos) << d.text;
}

TEST(Wbxml, MalformedDecksEndWithAClearError) {
  struct Case {
    const char *what;
    std::string bytes, error;
  };
  // Each case breaks one thing. Index 0x10 is 16 in a table of 3 bytes; 7F and 60 open two
  // elements and a single END leaves one; table size 0x7F promises 127 bytes where two follow. The
  // bytes 87 75 make 7 * 128 + 117 = 1013.
  const Case cases[] = {
      {"string table index past its end", Deck(B("ab\0"), B("\x60\x83\x10\x01")),
       "string table reference (16) past the table's end (3 bytes)"},
      {"cut inside a string", Deck("", B("\x60\x03" "abc")), "cut short inside a string"},
      {"open elements at the end", Deck("", B("\x7F\x60\x03x\x00\x01")), "ends inside 1 open elements"},
      {"string table longer than the deck", B("\x03\x0A\x6A\x7F" "ab"), "runs past the end"},
      {"a number of more than 32 bits", Deck("", B("\x60\x02\xFF\xFF\xFF\xFF\xFF\x01")), "malformed number"},
      {"a UTF-16 character set (MIBenum 1013)", B("\x03\x0A\x87\x75\x00\x60\x01"), "UTF-16"},
  };
  for (const Case &c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_FALSE(d.result.ok) << c.what;
    EXPECT_NE(d.result.error.find(c.error), std::string::npos) << c.what << ": " << d.result.error;
  }
}

// A million levels: decoded in one pass, with end tags for the levels whose
// names are kept, and a warning for the rest.
TEST(Wbxml, AMillionLevelsDeepDecodesWithBoundedState) {
  constexpr size_t kLevels = 1000000;
  // One byte opens each level and one closes it, so the deck is about 2 MB, with a single text at
  // the deepest point.
  std::string body = std::string(kLevels, '\x60') + B("\x03x\x00") + std::string(kLevels, '\x01');
  const Decoded d = Decode(Deck("", body));
  ASSERT_TRUE(d.result.ok) << d.result.error;
  size_t opens = 0, closes = 0;
  // "<p>" does not occur within "</p>", so the two counts stay apart. The ++at steps past the
  // match just found, without which find would return it for ever.
  for (size_t at = 0; (at = d.text.find("<p>", at)) != std::string::npos; ++at) ++opens;
  for (size_t at = 0; (at = d.text.find("</p>", at)) != std::string::npos; ++at) ++closes;
  EXPECT_EQ(opens, kLevels);
  // Start tags are written at every level, but end tags only down to kWbxmlMaxDepth, so this
  // output is deliberately not balanced.
  EXPECT_EQ(closes, wmlconv::kWbxmlMaxDepth);
  ASSERT_FALSE(d.result.warnings.empty());
  EXPECT_NE(d.result.warnings.front().find("deeper than"), std::string::npos);
}

TEST(Wbxml, HeaderRecognition) {
  struct Case {
    std::string bytes;
    bool compiled;
  };
  // In the string form, public id 0 is followed by a table offset, also 0, and the table size 0x1D
  // is 29: the 28 characters of the id and its zero. With the unknown id 1, the first tag decides:
  // 7F is wml with content, 45 is another element.
  const Case cases[] = {
      {Deck("", B("\x7F\x01")), true},                      // WML 1.3 public id
      {B("\x01\x04\x6A\x00\x7F\x01"), true},                // WBXML 1.1, WML 1.1
      {B("\x03\x00\x00\x6A\x1D-//WAPFORUM//DTD WML 1.2//EN\0\x7F\x01"), true},  // id as a string
      {B("\x03\x01\x6A\x00\x7F\x01"), true},                // unknown id, wml first
      {B("\x03\x01\x6A\x00\x45\x01"), false},               // unknown id, no wml
      {B("\x03\x05\x6A\x00\x05\x01"), false},               // another document type (SI)
      {"<?xml version=\"1.0\"?><wml/>", false},
      {B("\x00\x00\x00\x00"), false},
  };
  // PrintToString shows zero and control bytes as escapes, so a failing header can be read in the
  // log.
  for (const Case &c : cases) EXPECT_EQ(LooksLikeWbxml(c.bytes), c.compiled) << ::testing::PrintToString(c.bytes);
}

}  // namespace
