// The converter's parts one by one: variant names, host character sets,
// URL references, HTML escaping and URL safety, text layout, detection.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "card_id.h"
#include "charset.h"
#include "document.h"
#include "detect.h"
#include "formats.h"
#include "html_output.h"
#include "text_output.h"
#include "utf8_next.h"

namespace {

using namespace wmlconv;

// --- variant names -----------------------------------------------------------

TEST(Formats, VariantsAreTheServedIdsInOrder) {
  std::vector<uint16_t> ids;
  for (const Variant &v : Variants()) ids.push_back(v.format);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1151, 1154, 1155, 1156, 1157, 1158, 1159, 1160, 1161,
                                         1162, 1163}));
  for (const Variant &v : Variants()) {
    if (v.name != nullptr) {
      EXPECT_EQ(ParseFormatWord(v.name), v.format) << v.name;
    }
  }
}

TEST(Formats, FormatWords) {
  const std::pair<const char *, std::optional<uint16_t>> cases[] = {
      {"shift_jis", 1160}, {"Shift-JIS", 1160}, {"SHIFT_JIS", 1160}, {"koi8-r", 1158},
      {"KOI8R", 1158},     {"latin1", 1151},    {"utf-8", 1151},     {"1163", 1163},
      {"9999", 9999},      {"0", 0},            {"65535", 65535},    {"65536", std::nullopt},
      {"", std::nullopt},  {"ebcdic", std::nullopt}, {"-1", std::nullopt}, {"12a", std::nullopt},
  };
  for (const auto &[word, want] : cases) EXPECT_EQ(ParseFormatWord(word), want) << word;
}

TEST(Formats, DeclaredNamesLeadToServedVariants) {
  const std::pair<const char *, std::optional<uint16_t>> cases[] = {
      {"Shift_JIS", 1160}, {"x-sjis", 1160},     {"windows-31j", 1160}, {"EUC-JP", 1161},
      {"ISO-2022-JP", 1159}, {"big5", 1154},     {"GB2312", 1156},      {"GB18030", 1156},
      {"EUC-KR", 1162},    {"UHC", 1162},        {"windows-1251", 1157}, {"KOI8-R", 1158},
      {"windows-1250", 1163}, {"UTF-8", 1151},   {"ISO-8859-1", 1151},  {"us-ascii", 1151},
      {"ISO-8859-5", std::nullopt}, {"UTF-16", std::nullopt}, {"", std::nullopt},
  };
  for (const auto &[name, want] : cases) EXPECT_EQ(FormatForCharsetName(name), want) << name;
}

// --- host character sets -----------------------------------------------------

TEST(Charset, HostCodesAreSortedAndEveryConverterOpens) {
  const std::vector<uint32_t> codes = KnownHostCodes();
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
  for (uint32_t code : codes) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter *c = ucnv_open(ConverterName(code), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << std::hex << code << " " << ConverterName(code);
    if (c != nullptr) ucnv_close(c);
  }
  EXPECT_STREQ(ConverterName(kHostUnicode), "");
  EXPECT_EQ(ConverterName(0x80050100u), nullptr);
}

struct CharCase {
  uint32_t host;
  std::vector<uint32_t> codes;
  std::string utf8;
  uint64_t replaced;
};

TEST(Charset, CodesToUtf8) {
  const CharCase cases[] = {
      {0x13A40000u, {0x93FA, 0x967B, 0x41}, "日本A", 0},  // Shift-JIS
      {0x13A40000u, {0xB1}, "ｱ", 0},                      // half-width katakana
      {0x13B60000u, {0xA4A4, 0xA4E5}, "中文", 0},          // Big5
      {0x13A80000u, {0xD6D0, 0xCEC4}, "中文", 0},          // GB2312
      {0x13B50000u, {0xC7D1, 0xB1DB}, "한글", 0},          // EUC-KR
      {0x14E30100u, {0xCF, 0xF0}, "Пр", 0},               // Windows-1251
      {0x000A0101u, {0xF0, 0xD2}, "Пр", 0},               // KOI8-R
      {0x14E20100u, {0x9A, 0xE8}, "šč", 0},               // Windows-1250
      {0x00080101u, {0xE9, 0x80}, "é€", 0},               // ISO-8859-1 as Windows-1252
      {kHostUnicode, {0x4E3B, 0xE9}, "主é", 0},
      {kHostUnicode, {0xD83D, 0xDE00}, "😀", 0},           // a surrogate pair
      {kHostUnicode, {0xD83D, 0x41}, "\xEF\xBF\xBD" "A", 1},  // a lone high surrogate
      {kHostUnicode, {0xDE00}, "\xEF\xBF\xBD", 1},
      {kHostUnicode, {0xFFFD}, "\xEF\xBF\xBD", 1},  // the filter's own replacement
      {kHostUnicode, {0x01, 0x7F, 0x85, 0xFFFF}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
      {kHostUnicode, {0x09}, "\t", 0},
      {0x13A40000u, {0x8540}, "\xEF\xBF\xBD", 1},  // no character there
      {0x13B60000u, {0xC6B8}, "\xEF\xBF\xBD", 1},  // a vendor character (private use)
      {kHostUnicode, {0xE000}, "\xEE\x80\x80", 0},  // private use as the deck wrote it
      {0x0F0C0000u, {0x41, 0xC0}, "A\xEF\xBF\xBD", 1},
      // ISO-2022-JP attribute text: JIS X 0208 as Shift-JIS codes.
      {0x0F0C0000u, {0x8E9F, 0x82D6, 0x5C}, "次へ\\", 0},
      {0x80050100u, {0x41, 0xC0}, "A\xEF\xBF\xBD", 1},  // a code no set is known for
  };
  for (const CharCase &c : cases) {
    CharDecoder d;
    d.setHostCode(c.host);
    std::string out;
    for (uint32_t code : c.codes) d.append(code, out);
    d.flush(out);
    EXPECT_EQ(out, c.utf8) << std::hex << c.host << " " << c.codes.front();
    EXPECT_EQ(d.replaced(), c.replaced) << std::hex << c.host << " " << c.codes.front();
  }
}

TEST(Charset, SetChangesTakeEffectAndStringsUseTheCurrentSet) {
  CharDecoder d;
  std::string out;
  d.setHostCode(0x13A40000u);
  d.append(0x93FA, out);
  d.setHostCode(kHostUnicode);  // a reference's character, then back
  d.append(0xE9, out);
  d.setHostCode(0x13A40000u);
  d.append(0x967B, out);
  EXPECT_EQ(out, "日é本");
  const uint16_t units[] = {0x93FA, 0x967B, 0x2E, 0};
  EXPECT_EQ(d.decodeUnits(units, 3), "日本.");
  EXPECT_EQ(d.decodeUnits(units, 1), "日");
  EXPECT_EQ(d.decodeUnits(nullptr, 5), "");
}

TEST(Charset, UrlReferencesAreDecodedOnce) {
  const std::pair<const char *, const char *> cases[] = {
      {"a.wml?x=1&amp;y=2", "a.wml?x=1&y=2"},
      {"&#38;&#x26;&#X26;", "&&&"},
      {"&amp;amp;", "&amp;"},
      {"caf&eacute;&apos;&quot;&lt;&gt;", "café'\"<>"},
      {"&amp", "&amp"},            // no ';': as written
      {"&bogus;x", "&bogus;x"},    // names nothing
      {"&#0;&#xD800;&#1;", "&#0;&#xD800;&#1;"},  // no such character / a control
      {"&&amp;;", "&&;"},
      {"a & b", "a & b"},
      {"&#x1F600;", "😀"},
  };
  for (const auto &[in, want] : cases) EXPECT_EQ(DecodeAttributeText(in), want) << in;
}

// --- card ids ------------------------------------------------------------------

TEST(Document, CardIdFromTheStartTagBeforeThePosition) {
  const std::pair<const char *, const char *> cases[] = {
      {"<wml><card id=\"food\" title=\"Eat\">", "food"},
      {"<CARD TITLE='x' ID='b'>", "b"},
      {"<card title=\"id=x\" id=\"c\">", "c"},
      {"<card id=e>", "e"},
      {"<card\n  id = \"f\"\n>", "f"},
      {"<card xml:id=\"d\">", ""},
      {"<card id=\"a b\">", ""},
      {"<card id=\"caf\xC3\xA9\">", "caf\xC3\xA9"},
      {"<card id=\"x&amp;y\">", "x&amp;y"},
      {"<card>", ""},
      {"<card id=\"a\"><p id=\"x\">", ""},  // the last tag is no card
      {"<cardx id=\"a\">", "a"},  // any name starting card: the filter decides what is a card
      {"", ""},
  };
  for (const auto &[before, id] : cases) EXPECT_EQ(CardIdBefore(before), id) << before;
}

TEST(Document, CardIdText) {
  struct IdCase {
    const char *raw;
    uint16_t format;
    uint32_t hostCode;
    const char *id;
  };
  const IdCase cases[] = {
      {"x&amp;y", 1151, kHostUnicode, "x&y"},
      {"&#233;t&#xE9;", 1157, 0x14E30100u, "\xC3\xA9t\xC3\xA9"},
      {"caf\xC3\xA9", 1151, kHostUnicode, "caf\xC3\xA9"},
      {"caf\xE9", 1151, kHostUnicode, "caf\xC3\xA9"},  // not UTF-8: Latin-1, as the filter reads it
      {"caf\x80", 1151, kHostUnicode, ""},             // a byte the filter reads from its own table
      {"\xCD\xEE\xE2\xEE\xF1\xF2\xE8", 1157, 0x14E30100u,
       "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8"},                // Новости
      {"\x83\x6A\x83\x85\x81\x5B\x83\x58", 1160, 0x13A40000u,
       "\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9"},                        // ニュース
      {"\xA5\xCB\xA5\xE5\xA1\xBC\xA5\xB9", 1161, 0x13A40000u,
       "\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9"},                        // EUC-JP
      {"\xB7\x73\xBB\x44", 1154, 0x13B60000u, "\xE6\x96\xB0\xE8\x81\x9E"},          // 新聞
      {"\xB4\xBA\xBD\xBA", 1162, 0x13B50000u, "\xEB\x89\xB4\xEC\x8A\xA4"},          // 뉴스
      {"\xC3\xA9", 1162, 0x15510000u, ""},   // high bytes in ASCII
      {"\xFF\xFF", 1160, 0x13A40000u, ""},   // no character in the set
      {"a&#32;b", 1151, kHostUnicode, ""},   // white space
      {"a\xC2\x85" "b", 1151, kHostUnicode, ""},  // a C1 control
  };
  for (const IdCase &c : cases)
    EXPECT_EQ(CardIdText(c.raw, c.format, c.hostCode), c.id) << c.raw;
}

// A card-id reader's view of a deck held in memory.
ReadAt ReadFrom(const std::string &deck) {
  return [&deck](uint64_t offset, char *buf, size_t size) -> size_t {
    if (offset >= deck.size()) return 0;
    const size_t k = std::min<size_t>(size, deck.size() - offset);
    std::copy_n(deck.data() + offset, k, buf);
    return k;
  };
}

// The forward reader of a deck that switches sets: a JIS pair may hold the
// byte of '<' (0x213C is the long-vowel mark) or of a quote, and ids may
// be JIS text themselves.
TEST(Document, CardIdReaderFollowsTheEscapes) {
  const std::string jis = "\x1B$B";
  const std::string ascii = "\x1B(B";
  // One card start tag per entry, in deck order, with the id it holds.
  const std::pair<std::string, const char *> tags[] = {
      {"<card title=\"" + jis + "!<" + ascii + "\" id=\"main\">", "main"},
      {"<card title=\"" + jis + "!\"!<" + ascii + "\" id=\"q\">", "q"},  // 0x2122 holds a quote
      {"<card id=\"" + jis + "%K%e!<%9" + ascii + "\">", "\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9"},
      // SO brings back the JIS set ESC $ B put in g1; SI leaves it.
      {"<card title=\"\x0E!<\x0F\" id=\"so\">", "so"},
      {"<card title=\"\x1B(J<\" id=\"roman\">", ""},  // JIS Roman is single bytes: '<' is a tag
      {"<card id=\"\x1B" "$" "x\">", "$x"},  // no sequence follows: the ESC alone is passed over
      // A start tag longer than the reader keeps has no id; one just short
      // enough has, across the end of a read.
      {"<card title=\"" + std::string(5000, 'x') + "\" id=\"long\">", ""},
      {ascii + "<card title=\"" + std::string(4000, 'y') + "\" id=\"fits\">", "fits"},
  };
  std::string deck = "<wml>";
  std::vector<uint32_t> positions;
  for (const auto &tag : tags) {
    if (tag.first.find("fits") != std::string::npos)
      deck += "<card><p>" + std::string(64 * 1024 - 2000 - deck.size(), 'z') + "</p></card>";
    deck += tag.first;
    positions.push_back(static_cast<uint32_t>(deck.size()));
    deck += "<p>x</p></card>";
  }
  deck += "</wml>";
  CardIdReader reader(ReadFrom(deck), 1159);
  for (size_t i = 0; i < positions.size(); ++i)
    EXPECT_EQ(reader.at(positions[i], 0x0F0C0000u, true), tags[i].second) << tags[i].first;
}

// The look-back reader of a deck that keeps one set: a start tag found
// however long it is, up to the longest the reader keeps.
TEST(Document, CardIdReaderLooksBackOverLongTags) {
  const std::pair<std::string, const char *> tags[] = {
      {"<card id=\"short\">", "short"},
      {"<card title=\"" + std::string(1000, 't') + "\" id=\"long\">", "long"},
      {"<card title=\"" + std::string(5000, 't') + "\" id=\"toolong\">", ""},
      {"<card title=\"a\" id=\"after\">", "after"},
  };
  std::string deck = "<wml>";
  std::vector<uint32_t> positions;
  for (const auto &tag : tags) {
    deck += tag.first;
    positions.push_back(static_cast<uint32_t>(deck.size()));
    deck += "<p>" + std::string(300, 'x') + "</p></card>";
  }
  CardIdReader reader(ReadFrom(deck), 1151);
  for (size_t i = 0; i < positions.size(); ++i)
    EXPECT_EQ(reader.at(positions[i], kHostUnicode, false), tags[i].second) << i;
}

TEST(Html, IdSetStaysExactPastItsExactPart) {
  wmlconv::IdSet ids;
  const size_t n = wmlconv::IdSet::kExactIds * 3;
  for (size_t i = 0; i < n; ++i) EXPECT_TRUE(ids.insert("card" + std::to_string(i))) << i;
  for (size_t i = 0; i < n; i += 97) EXPECT_FALSE(ids.insert("card" + std::to_string(i))) << i;
}

// --- HTML ----------------------------------------------------------------------

TEST(Html, EscapingAndUrlSafety) {
  EXPECT_EQ(EscapeHtmlText("<a href=\"x\">&'"), "&lt;a href=\"x\"&gt;&amp;'");
  EXPECT_EQ(EscapeHtmlAttribute("<\"&'>"), "&lt;&quot;&amp;&#39;&gt;");
  const std::pair<const char *, bool> urls[] = {
      {"http://example.com/a", true}, {"HTTPS://x", true},   {"/events.wml?day=1", true},
      {"#food", true},                {"mailto:a@b", true},  {"wtai://wp/mc;123", true},
      {"a/b:c", true},                {"?q=javascript:1", true}, {"", true},
      {"javascript:alert(1)", false}, {" JaVaScRiPt:x", false}, {"java\tscript:x", false},
      {"\x01javascript:x", false},    {"vbscript:x", false}, {"data:text/html,<b>", false},
      {"file:///etc/passwd", false},
  };
  for (const auto &[url, safe] : urls) EXPECT_EQ(IsSafeUrl(url), safe) << url;
  // Remote: anything that names a host; relative URLs resolve to the page's place.
  const std::pair<const char *, bool> remote[] = {
      {"http://example.com/a.png", true}, {"HTTPS://x/y", true},  {"//cdn.example/a.png", true},
      {" \t//x/y", true},                 {"\\\\x\\y.png", true}, {"/\\x/y.png", true},
      {"ftp://x/a.wbmp", true},            {"logo.wbmp", false},   {"img/a.png", false},
      {"/img/a.png", false},               {"../a.png?x=1:2", false}, {"a/b:c.png", false},
      {"#top", false},                     {"", false},
  };
  for (const auto &[url, is] : remote) EXPECT_EQ(wmlconv::IsRemoteUrl(url), is) << url;
  EXPECT_EQ(TwipsToPixels(0), 0u);
  EXPECT_EQ(TwipsToPixels(1), 1u);
  EXPECT_EQ(TwipsToPixels(150), 10u);
  EXPECT_EQ(TwipsToPixels(480), 32u);
}

// --- text layout ---------------------------------------------------------------

Block Paragraph(std::string text, Align a = Align::left) {
  Block b;
  b.align = a;
  b.addText(text);
  return b;
}

TEST(Text, WidthsOfCharacters) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("日本"), 4);
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1);  // e and a combining acute
  EXPECT_EQ(DisplayWidth("a\tb"), 9);
  // Runs of printable ASCII longer than eight bytes, with other characters
  // just inside and just past each eight bytes.
  const struct {
    const char *text;
    int width;
  } kLong[] = {
      {"abcdefghijklmnopq", 17},
      {"abcdefgh\tx", 17},
      {"abcdefg\tabcdefgh", 16},
      {"abcdefgh日本abcdefgh", 20},
      {"abcdefghe\xCC\x81" "abcdefgh~", 18},
      {"~ abcdef\x7f" "abcdefgh", 17},
  };
  for (const auto &c : kLong) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

// The widths come from a table built once; every code point has the width
// ICU's properties give it (combining marks and format characters 0, East
// Asian wide and fullwidth 2, others 1), alone and after ASCII text.
TEST(Text, EveryCodePointHasItsPropertyWidth) {
  for (UChar32 c = 0x20; c <= 0x10FFFF; ++c) {
    if (c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) continue;
    const int8_t category = static_cast<int8_t>(u_charType(c));
    const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    const int want = category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
                             category == U_FORMAT_CHAR
                         ? 0
                         : ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ? 2 : 1;
    char utf8[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(utf8, n, c);
    const std::string alone(utf8, static_cast<size_t>(n));
    ASSERT_EQ(DisplayWidth(alone), want) << std::hex << c;
    ASSERT_EQ(DisplayWidth("abcdefghij" + alone), 10 + want) << std::hex << c;
  }
}

// The quick UTF-8 reader gives what U8_NEXT gives, code point and length,
// for every sequence of up to three bytes, whole or cut short.
TEST(Text, NextCodePointIsU8Next) {
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    const char s[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    for (int32_t n = 1; n <= 3; ++n) {
      if (n < 3 && (v & ((1u << (8 * (3 - n))) - 1)) != 0) continue;  // each shorter one once
      int32_t i = 0, j = 0;
      UChar32 want;
      U8_NEXT(s, j, n, want);
      const UChar32 got = wmlconv::NextCodePoint(s, i, n);
      ASSERT_EQ(got, want) << std::hex << v << " n=" << n;
      ASSERT_EQ(i, j) << std::hex << v << " n=" << n;
    }
  }
}

// Text the pair table serves is broken without the line-break iterator, at
// the iterator's opportunities: over every string of up to four characters
// of the common classes (letters, digits, spaces, separators, hyphens,
// slashes, brackets, quotes, glue, dashes, ellipses, Chinese and Japanese
// characters, small kana, the long vowel mark and CJK punctuation, with a
// few the table leaves to the iterator mixed in), every code point beside
// each of a few neighbours, with and without a space between, random
// strings over characters of every class, text with numbers, URLs and
// spaces of every kind, and every line of the corpus.
TEST(Text, LineBreaksAreTheIteratorsOnes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  std::vector<int32_t> fast, icu;
  const auto check = [&](std::string_view text) {
    wmlconv::LineBreaks(it.get(), text, fast);
    wmlconv::IcuLineBreaks(it.get(), text, icu);
    return fast == icu;
  };
  const std::vector<std::string> common = {
      "a", "7", " ", ",", ".", "-", "/", "(", ")", "\"", "'", "!", ";",
      "\u00a0", "\u2014", "\u2026", "\u4e2d", "\u3042", "\u30fc", "\u3041", "\u3001",
      "\u3002", "\u300c", "\u300d", "$", "\u200b",
  };
  std::string s;
  std::function<void(size_t)> all = [&](size_t left) {
    if (!s.empty()) {
      ASSERT_TRUE(check(s)) << '"' << s << '"';
    }
    if (left == 0) return;
    for (const std::string &c : common) {
      s += c;
      all(left - 1);
      s.resize(s.size() - c.size());
      if (::testing::Test::HasFatalFailure()) return;
    }
  };
  all(4);
  const std::vector<std::string> neighbours = {"a", "7", ".", "-", "(", ")", "\u4e2d", "\u300d"};
  for (UChar32 c = 0x20; c < 0x10000; ++c) {
    if (c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) continue;
    char utf8[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(utf8, n, c);
    const std::string ch(utf8, static_cast<size_t>(n));
    for (const std::string &x : neighbours) {
      for (const std::string &t : {x + ch, ch + x, x + " " + ch, ch + " " + x})
        ASSERT_TRUE(check(t)) << std::hex << c << " \"" << t << '"';
    }
  }
  // One character of each class the table tells apart, and some it does
  // not serve (a prefix and a postfix of numbers, a combining mark, a
  // zero-width space, a hyphen that is not the ASCII one, a character past
  // U+FFFF).
  std::vector<std::string> every = common;
  for (const char *c : {"Z", "\t", ":", "?", "}", "]", "\u00a7", "\u00b4", "\u00ab", "\u00bb",
                        "\u17d6", "\u231a", "\u3008", "\u3009", "\u23e9", "\u23f1", "\u2757",
                        "\u3000", "\u3005", "\ufe10", "\ufe15", "\ufe19", "\uff08", "\uff09",
                        "\uff01", "\uff0c", "%", "\u0301", "\u2010", "\U0001F600", "\u30a2"})
    every.emplace_back(c);
  std::minstd_rand random(19);
  for (int k = 0; k < 200000; ++k) {
    s.clear();
    for (size_t len = 2 + random() % 15; len > 0; --len) s += every[random() % every.size()];
    ASSERT_TRUE(check(s)) << '"' << s << '"';
  }
  const char *const kTexts[] = {
      "", " ", "   ", "word", "  leading spaces", "trailing spaces   ", "two  spaces",
      "1,000.50 and 3.14, e.g. a.b.c .5 5. ,, .. a,b", "a-b a--b -1 +1 (x) [y] {z} \"q\" 'q'",
      "Hello! What? Yes; no: maybe/perhaps 50% $5 #3 &amp; @home a_b a|b ~x",
      "http://example.com/a/b?c=d&e=f#g www.example.com mail@example.com",
      "1/2 12/31/2025 3.14/2 a/1 -5 x -y (-1) 10:30 1-800-555-0199 ISBN 978-3-16",
      "Supercalifragilisticexpialidociousandevenlongerwordsthanthat",
      "tab\there nbsp\u00a0here", "ideographic\u3000space en\u2002em\u2003thin\u2009zw\u200bspace",
      "日本語の文章。句読点、括弧「かぎ」", "mixed 日本 words", "Ünïcödé words",
      "ラーメン・ぁぃぅ「（本）」、１２３。！？ 978 。", "«guillemets» “curly” ‘single’ — dash … ellipsis",
  };
  for (const char *t : kTexts) EXPECT_TRUE(check(t)) << '"' << t << '"';
  for (const wmlhost::SampleDeck &d : wmlhost::sampleDecks(WML_SOURCE_DIR)) {
    const std::optional<std::string> bytes = wmlhost::readFile(d.path);
    ASSERT_TRUE(bytes) << d.path;
    std::istringstream lines(*bytes);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(check(line)) << d.path << ": " << line;
  }
}

// A paragraph with bytes that are no UTF-8 wraps as the same text with
// U+FFFD for them does, both before and after the wrapper takes to the
// line-break table (past its first 64 KB of text).
TEST(Text, IllFormedTextWrapsAsItsRepairedForm) {
  Wrapper w;
  const std::string bad = "ab\xFF cd \xE3\x81 ef\xC3 gh ijklmnop \xF0\x9F qr";
  const std::string repaired =
      "ab\xEF\xBF\xBD cd \xEF\xBF\xBD ef\xEF\xBF\xBD gh ijklmnop \xEF\xBF\xBD qr";
  for (int round = 0; round < 2; ++round) {
    for (int width : {4, 7, 10}) {
      EXPECT_EQ(w.lines(Paragraph(bad), width, false), w.lines(Paragraph(repaired), width, false))
          << "round " << round << " width " << width;
    }
    w.lines(Paragraph(std::string(LineBreaker::kIteratorBytes, 'x')), 80, false);
  }
}

TEST(Text, WrappingAndAlignment) {
  Wrapper w;
  EXPECT_EQ(w.lines(Paragraph("one two three four five"), 9, false),
            (std::vector<std::string>{"one two", "three", "four five"}));
  EXPECT_EQ(w.lines(Paragraph("ab cd", Align::center), 9, false),
            (std::vector<std::string>{"  ab cd"}));
  EXPECT_EQ(w.lines(Paragraph("ab", Align::right), 5, true), (std::vector<std::string>{"   ab"}));
  EXPECT_EQ(w.lines(Paragraph("abcdefghij"), 4, false),
            (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // Chinese and Japanese break between characters, wide ones count 2.
  EXPECT_EQ(w.lines(Paragraph("日本語の文章"), 6, false),
            (std::vector<std::string>{"日本語", "の文章"}));
  EXPECT_EQ(w.lines(Paragraph("a b"), 0, false), (std::vector<std::string>{"a b"}));
  // Links are numbered after their text; images show their alt text.
  Block b = Paragraph("go");
  b.items[0].link = 3;
  Image im;
  b.addImage(im);
  im.alt = "pic";
  b.addImage(im);
  EXPECT_EQ(w.lines(b, 80, false), (std::vector<std::string>{"go[3][image][pic]"}));
  // Preformatted text keeps its tabs and lines.
  Block pre = Paragraph("a\tb");
  pre.kind = Block::preformatted;
  pre.addBreak();
  pre.addText("  c");
  EXPECT_EQ(w.lines(pre, 2, false), (std::vector<std::string>{"a\tb", "  c"}));
}

// A block cut into parts as the document reader cuts a long one: after the
// character that takes a part's text past `limit` bytes, the rest of the
// run going on in a new run of the same style and link.
std::vector<Block> InParts(const Block &whole, size_t limit) {
  std::vector<Block> parts(1);
  parts[0].kind = whole.kind;
  parts[0].align = whole.align;
  size_t bytes = 0;
  const auto cut = [&] {
    parts.back().more = true;
    Block next;
    next.kind = whole.kind;
    next.align = whole.align;
    next.continued = true;
    parts.push_back(next);
    bytes = 0;
  };
  for (const Inline &item : whole.items) {
    if (item.kind == Inline::Kind::lineBreak) {
      parts.back().addBreak();
      continue;
    }
    if (item.kind == Inline::Kind::image) {
      parts.back().addImage(whole.imageOf(item), item.link);
      continue;
    }
    const std::string_view text = whole.textOf(item);
    bool begun = false;  // the run has begun in the current part
    for (size_t i = 0; i < text.size();) {
      size_t n = 1;
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
      Block &part = parts.back();
      if (begun) {
        part.text.append(text.substr(i, n));
        part.items.back().end = static_cast<uint32_t>(part.text.size());
      } else {
        part.addText(text.substr(i, n), item.style, item.link);
        begun = true;
      }
      i += n;
      bytes += n;
      if (bytes > limit) {
        cut();
        begun = false;
      }
    }
  }
  return parts;
}

std::string TextOf(const std::vector<Block> &blocks, int width) {
  std::ostringstream out;
  TextOutput t(out, TextOptions{width});
  Card card;
  card.number = 1;
  t.beginCard(card);
  for (const Block &b : blocks) t.block(b);
  t.endCard(card, {});
  t.endDocument(0);
  return out.str();
}

// A paragraph that comes in parts reads as the same paragraph whole, however
// it is cut: links numbered where they end, wide characters, combining
// marks, long words, spaces and line breaks at the cuts, every alignment,
// unwrapped and preformatted text.
TEST(Text, ParagraphsInPartsReadAsOneParagraph) {
  Block mixed = Paragraph("Le caf\xC3\xA9 e\xCC\x81t\xC3\xA9 ");
  mixed.addText("a link across the cut ", {}, 1);
  mixed.addText("日本語の文章は文字の間で折り返す。");
  mixed.addText("  supercalifragilisticexpialidocious-and-more   spaces  ");
  mixed.addBreak();
  mixed.addText("second", {}, 2);
  Style bold;
  bold.bold = true;
  mixed.addText(" bold words after the second link, and then some more words", bold);
  std::string many;
  for (int i = 0; i < 40; ++i) many += "word" + std::to_string(i) + " ";
  mixed.addText(many + "end");

  for (const Align align : {Align::left, Align::center, Align::right}) {
    for (const Block::Kind kind : {Block::paragraph, Block::preformatted}) {
      Block whole = mixed;
      whole.align = align;
      whole.kind = kind;
      for (const int width : {80, 23, 7, 0}) {
        const std::string want = TextOf({whole}, width);
        for (const size_t limit : {1, 2, 5, 13, 40, 100}) {
          EXPECT_EQ(TextOf(InParts(whole, limit), width), want)
              << "align " << AlignName(align) << ", kind " << kind << ", width " << width
              << ", parts past " << limit << " bytes";
        }
      }
    }
  }
}

TEST(Text, ColumnWidthsFollowTheMeasuredOnes) {
  // 144 twips a column, rounded up: a 6.5-inch table is 65 columns.
  EXPECT_EQ(TextColumnWidths({4680, 4680}, 80, 2), (std::vector<int>{33, 33}));
  EXPECT_EQ(TextColumnWidths({759, 1670}, 80, 2), (std::vector<int>{6, 12}));
  // Too wide for the line: narrowed in proportion.
  EXPECT_EQ(TextColumnWidths({4680, 4680}, 40, 2), (std::vector<int>{19, 19}));
  EXPECT_EQ(TextColumnWidths({0, 9360}, 40, 2), (std::vector<int>{1, 37}));
  EXPECT_EQ(TextColumnWidths({}, 80, 2), (std::vector<int>{}));
  EXPECT_EQ(TextColumnWidths({100, 100, 100}, 2, 2), (std::vector<int>{1, 1, 1}));
}

// --- detection -------------------------------------------------------------------

struct DetectCase {
  const char *name;
  std::string bytes;
  uint16_t format;
  Evidence evidence;
  bool notWml = false;
};

std::string Koi8RussianText() {
  // "Привет, это пример текста на русском языке для проверки." in KOI8-R,
  // several times.
  const std::string s =
      "\xf0\xd2\xc9\xd7\xc5\xd4, \xdc\xd4\xcf \xd0\xd2\xc9\xcd\xc5\xd2 \xd4\xc5\xcb\xd3\xd4\xc1 "
      "\xce\xc1 \xd2\xd5\xd3\xd3\xcb\xcf\xcd \xd1\xda\xd9\xcb\xc5 \xc4\xcc\xd1 "
      "\xd0\xd2\xcf\xd7\xc5\xd2\xcb\xc9. ";
  std::string out = "<wml><card><p>";
  for (int i = 0; i < 8; ++i) out += s;
  return out + "</p></card></wml>";
}

TEST(Detect, EvidenceInOrder) {
  const std::string utf16("\xFF\xFE<\0w\0", 6);
  const DetectCase cases[] = {
      {"utf8_bom", "\xEF\xBB\xBF<wml/>", 1151, Evidence::bom},
      {"utf16_bom", utf16, 1151, Evidence::bom, true},
      {"xml_declaration", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><wml/>", 1160,
       Evidence::xmlDeclaration},
      {"xml_declaration_single_quotes", "<?xml version='1.0' encoding='big5'?><wml/>", 1154,
       Evidence::xmlDeclaration},
      {"xml_declaration_after_a_stray_line", "HTTP/1.0 200 OK\r\n\r\n<?xml encoding=\"koi8-r\"?><wml/>",
       1158, Evidence::xmlDeclaration},
      {"xml_before_meta",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><wml><head><meta http-equiv=\"Content-Type\" "
       "content=\"text/vnd.wap.wml; charset=gb2312\"/></head></wml>",
       1151, Evidence::xmlDeclaration},
      {"meta_content",
       "<wml><head><meta http-equiv=\"Content-Type\" content=\"text/vnd.wap.wml; "
       "charset=windows-1251\"/></head></wml>",
       1157, Evidence::meta},
      {"meta_charset_attribute", "<wml><head><meta charset=\"EUC-JP\"/></head></wml>", 1161,
       Evidence::meta},
      {"unserved_declaration_passed_over",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?><wml><head><meta content=\"x; "
       "charset=KOI8-R\"/></head></wml>",
       1158, Evidence::meta},
      // A set the filter switches to by itself, though no variant starts in it.
      {"meta_the_filter_switches_to",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><wml><head><meta http-equiv=\"Content-Type\" "
       "content=\"x; charset=iso-8859-2\"/></head></wml>",
       1151, Evidence::meta},
      {"utf8_bytes", "<wml><card><p>caf\xC3\xA9 \xE4\xB8\xAD</p></card></wml>", 1151, Evidence::utf8},
      {"ascii", "<wml><card><p>plain</p></card></wml>", 1151, Evidence::utf8},
      {"iso2022jp", "<wml><card><p>\x1B$B$3$s\x1B(B</p></card></wml>", 1159, Evidence::iso2022jp},
      {"koi8_statistics", Koi8RussianText(), 1158, Evidence::statistics},
      {"latin1_falls_back", "<wml><card><p>Caf\xE9 cr\xE8me br\xFBl\xE9" "e \xE0 la fran\xE7\x61ise, "
                            "d\xE9j\xE0 vu, na\xEFve, fa\xE7" "ade, r\xE9sum\xE9.</p></card></wml>",
       1151, Evidence::fallback},
      {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0", 24), 1151,
       Evidence::fallback, true},
      {"no_markup", "just some words\n", 1151, Evidence::fallback, true},
      {"utf16le_without_bom", std::string("<\0w\0m\0l\0>\0<\0/\0w\0m\0l\0>\0", 22), 1151,
       Evidence::fallback, true},
      {"utf16be_without_bom", std::string("\0<\0w\0m\0l\0>\0a\0<\0/\0w\0m\0l\0>", 24), 1151,
       Evidence::fallback, true},
      {"empty", "", 1151, Evidence::fallback, true},
  };
  for (const DetectCase &c : cases) {
    const Detection d = DetectVariant(c.bytes, true);
    EXPECT_EQ(!d.notWml.empty(), c.notWml) << c.name << ": " << d.notWml;
    if (c.notWml) continue;
    EXPECT_EQ(d.format, c.format) << c.name << ": " << d.detail;
    EXPECT_EQ(d.evidence, c.evidence) << c.name << ": " << d.detail;
  }
}

TEST(Detect, PrefixCutInsideAUtf8Sequence) {
  const std::string deck = "<wml><card><p>\xE4\xB8\xAD\xE4\xB8";
  EXPECT_EQ(DetectVariant(deck, false).evidence, Evidence::utf8);
  EXPECT_NE(DetectVariant(deck, true).evidence, Evidence::utf8);
}

TEST(Detect, BothStatisticiansReadTheSameKoi8Text) {
  for (const Statistician s : {Statistician::icu, Statistician::uchardet})
    EXPECT_EQ(DetectFromBytes(Koi8RussianText(), true, s).format, 1158);
}

}  // namespace
