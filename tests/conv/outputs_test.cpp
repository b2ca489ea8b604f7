// The outputs on the bundled examples (golden files checked by hand), the
// streamed JSON against the model, and HTML that no deck can subvert.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "convert_util.h"
#include "formats.h"
#include "html_output.h"
#include "wmlhost.h"

namespace {

namespace fs = std::filesystem;
using convtest::Convert;
using convtest::ConvertBytes;
using wmlconv::OutputKind;

// A directory iterator promises no order, so the names are sorted to make each run visit the
// examples alike.
std::vector<std::string> Examples() {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(fs::path(WML_SOURCE_DIR) / "examples"))
    if (e.path().extension() == ".wml") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ExamplePath(const std::string &name) {
  return std::string(WML_SOURCE_DIR) + "/examples/" + name + ".wml";
}

struct KindFile {
  const OutputKind &kind;
  const char *ext;
};
// ConvertOnManyThreadsAsOnOne computes its indexes with a literal 3, the length of this array, so
// a kind added here must be counted there too.
const KindFile kKinds[] = {{wmlconv::Kind("text"), "txt"}, {wmlconv::Kind("html"), "html"}, {wmlconv::Kind("json"), "json"}};

// The outputs are compared byte for byte with golden/<name>.<ext>, so any intended change of
// output needs its golden file changed too. The lower bound on the names keeps an empty examples
// folder from passing with nothing compared.
TEST(Examples, MatchTheirGoldenFiles) {
  const std::vector<std::string> names = Examples();
  ASSERT_GE(names.size(), 4u);
  for (const std::string &name : names) {
    for (const KindFile &k : kKinds) {
      const std::string golden =
          std::string(WML_SOURCE_DIR) + "/tests/conv/golden/" + name + "." + k.ext;
      const std::optional<std::string> want = wmlhost::readFile(golden);
      ASSERT_TRUE(want) << "missing " << golden;
      const convtest::Converted c = Convert(ExamplePath(name), k.kind);
      EXPECT_EQ(c.status, 0) << c.report.error;
      EXPECT_EQ(c.out, *want) << golden;
    }
  }
}

// Two routes to the same JSON: DeckModel() returns the deck as one value, which is dumped whole,
// while Convert() gives what the converter writes out. The dump has no final newline, so one is
// added before comparing. DeckModel() is called directly here, so the filter has to be set in the
// options by hand.
TEST(Examples, StreamedJsonIsTheModel) {
  for (const std::string &name : Examples()) {
    wmlconv::ConvertOptions o;
    o.filter = &convtest::Filter();
    wmlconv::ConvertReport report;
    const wmlconv::Json model = wmlconv::DeckModel(o, ExamplePath(name), report);
    ASSERT_EQ(report.status, 0) << report.error;
    EXPECT_EQ(wmlconv::DumpJson(model) + "\n", Convert(ExamplePath(name), wmlconv::Kind("json")).out)
        << name;
  }
}

TEST(Examples, ConvertOnManyThreadsAsOnOne) {
  const std::vector<std::string> names = Examples();
  std::vector<std::string> serial;
  for (const std::string &name : names)
    for (const KindFile &k : kKinds) serial.push_back(Convert(ExamplePath(name), k.kind).out);
  // Sized in full before a thread starts, so that no write can move the strings. Each thread
  // writes only its own slots, which is why no lock is needed.
  std::vector<std::string> parallel(serial.size());
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while earlier threads are running; the
  // vectors outlive the threads, which are joined below, and can be taken by reference.
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes slots t, t+4, t+8 and so on. Slot i holds example i / 3 in kind i % 3, the
      // order in which serial was filled: slot 7 is the third example as HTML.
      for (size_t i = t; i < serial.size(); i += 4)
        parallel[i] = Convert(ExamplePath(names[i / 3]), kKinds[i % 3].kind).out;
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(parallel, serial);
}

TEST(Examples, HtmlParsesWithoutErrors) {
  for (const std::string &name : Examples())
    EXPECT_EQ(convtest::HtmlParseErrors(Convert(ExamplePath(name), wmlconv::Kind("html")).out), "")
        << name;
}

// Every element and attribute of a parsed page, for inspection.
void Walk(xmlNodePtr n, const std::function<void(xmlNodePtr)> &f) {
  // The callback sees a node before its children, and the node's links are read after it returns,
  // so it must not free the node.
  for (; n != nullptr; n = n->next) {
    f(n);
    Walk(n->children, f);
  }
}

TEST(Html, NoDeckValueBecomesMarkupScriptOrScriptUrl) {
  // Each alert has its own number, so a failure can be traced to its place in the deck. The
  // references decode to real angle brackets and quotes, which the output has to escape again. The
  // second link hides its scheme behind a leading space, mixed case and a colon written as a
  // reference.
  const std::string deck =
      "<wml><card title=\"&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">"
      "<p>&lt;script&gt;alert(2)&lt;/script&gt; <b>&lt;img src=x onerror=alert(3)&gt;</b>"
      "<a href=\"javascript:alert(4)\">a</a> <a href=\" JavaScript&#58;alert(5)\">b</a> "
      "<a href=\"x.wml\" title='\" onmouseover=\"alert(6)'>c</a> "
      "<a href=\"data:text/html,&lt;script&gt;alert(7)&lt;/script&gt;\">d</a> "
      "<img src=\"javascript:alert(8)\" alt=\"&quot; onerror=&quot;alert(9)\"/>"
      "<img src=\"ok.png\" alt='\"&gt;&lt;script&gt;alert(10)&lt;/script&gt;'/>"
      "</p></card></wml>";
  const convtest::Converted c = ConvertBytes("hostile", deck, wmlconv::Kind("html"));
  ASSERT_EQ(c.status, 0) << c.report.error;
  EXPECT_EQ(convtest::HtmlParseErrors(c.out), "");
  // The page is parsed again and its tree inspected, because the harmful words may well appear as
  // text; what counts is whether they became elements or attributes.
  htmlDocPtr doc = htmlReadMemory(c.out.data(), static_cast<int>(c.out.size()), "p.html", "UTF-8",
                                  HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr);
  int scripts = 0, handlers = 0, scriptUrls = 0, links = 0;
  std::string text;
  Walk(xmlDocGetRootElement(doc), [&](xmlNodePtr n) {
    if (n->type == XML_TEXT_NODE && n->content != nullptr)
      text += reinterpret_cast<const char *>(n->content);
    if (n->type != XML_ELEMENT_NODE) return;
    const std::string tag = reinterpret_cast<const char *>(n->name);
    if (tag == "script") ++scripts;
    if (tag == "a") ++links;
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
      const std::string name = reinterpret_cast<const char *>(a->name);
      // rfind with position 0 looks at the start of the name only, so this counts attributes
      // beginning with "on", such as onerror.
      if (name.rfind("on", 0) == 0) ++handlers;
      // libxml2 allocates this string and may return null for an attribute without a value, which
      // is read as empty. It is copied before it is freed.
      xmlChar *v = xmlNodeListGetString(doc, a->children, 1);
      std::string value = v != nullptr ? reinterpret_cast<const char *>(v) : "";
      xmlFree(v);
      // The converter's own IsSafeUrl() is the judge, so this shows that the output respects that
      // rule, not that the rule itself is right.
      if ((name == "href" || name == "src") && !wmlconv::IsSafeUrl(value)) ++scriptUrls;
    }
  });
  xmlFreeDoc(doc);
  EXPECT_EQ(scripts, 0);
  EXPECT_EQ(handlers, 0);
  EXPECT_EQ(scriptUrls, 0);
  EXPECT_EQ(links, 4);  // every link is kept, the unsafe ones without href
  // The zero counts above would also hold if the converter dropped the text. These checks make
  // sure that it is still shown, as characters.
  EXPECT_NE(text.find("<script>alert(2)</script>"), std::string::npos) << text;
  EXPECT_NE(text.find("<img src=x onerror=alert(3)>"), std::string::npos) << text;
  EXPECT_NE(c.out.find("title=\"&quot; onmouseover=&quot;alert(6)\""), std::string::npos);
}

// Two things must change together: the page's image policy and the tags. Without the option, an
// image on another host becomes a span that keeps its URL in data-src and shows the alt text in
// brackets, or [image] when that is empty. A URL starting with // names another host too, though
// it has no scheme.
TEST(Html, RemoteImagesLoadOnlyWhenAskedFor) {
  const std::string deck =
      "<wml><card><p><img src=\"logo.wbmp\" alt=\"here\"/>"
      "<img src=\"http://tracker.example/p.gif?id=1&amp;u=2\" alt=\"there\"/>"
      "<a href=\"#x\"><img src=\"//cdn.example/b.png\" alt=\"\"/></a></p></card></wml>";
  const convtest::Converted local = ConvertBytes("remote_img", deck, wmlconv::Kind("html"));
  EXPECT_NE(local.out.find("img-src 'self' data:;"), std::string::npos) << local.out;
  EXPECT_NE(local.out.find("<img src=\"logo.wbmp\" alt=\"here\">"), std::string::npos) << local.out;
  EXPECT_NE(local.out.find("<span class=\"img\" data-src=\"http://tracker.example/p.gif?id=1&amp;u=2\">"
                           "[there]</span>"),
            std::string::npos)
      << local.out;
  EXPECT_NE(local.out.find("<span class=\"img\" data-src=\"//cdn.example/b.png\">[image]</span>"),
            std::string::npos)
      << local.out;
  EXPECT_EQ(local.out.find("<img src=\"http"), std::string::npos);
  EXPECT_EQ(convtest::HtmlParseErrors(local.out), "");

  // The same deck with the option set: the policy opens to every host and both remote images
  // become img tags.
  wmlconv::ConvertOptions o;
  o.remoteImages = true;
  const convtest::Converted remote = ConvertBytes("remote_img", deck, wmlconv::Kind("html"), o);
  EXPECT_NE(remote.out.find("img-src * data:;"), std::string::npos);
  EXPECT_NE(remote.out.find("<img src=\"http://tracker.example/p.gif?id=1&amp;u=2\" alt=\"there\">"),
            std::string::npos)
      << remote.out;
  EXPECT_NE(remote.out.find("<img src=\"//cdn.example/b.png\""), std::string::npos);
}

// The deck writes its ampersand once as a named and once as a numeric reference. Both must be
// decoded and then escaped the same way; escaping the raw source instead would give &amp;amp;.
TEST(Html, UrlsAreEscapedExactlyOnce) {
  const convtest::Converted c = ConvertBytes(
      "amp", "<wml><card><p><a href=\"a.wml?x=1&amp;y=2&#38;z=3\">go</a></p></card></wml>",
      wmlconv::Kind("html"));
  EXPECT_NE(c.out.find("<a href=\"a.wml?x=1&amp;y=2&amp;z=3\">go</a>"), std::string::npos) << c.out;
}

}  // namespace

namespace {

// Only the first card can name the page: "Second" becomes a heading but not the page title. The
// fallback shows the name of the file that ConvertBytes() makes, "conv_" and the case's name with
// ".wml".
TEST(Html, PageTitleIsTheFirstCardsOrTheFileName) {
  const convtest::Converted titled = convtest::ConvertBytes(
      "titled", "<wml><card><p>a</p></card><card title=\"Second\"><p>b</p></card></wml>",
      wmlconv::Kind("html"));
  // The first card has none: the page is named after the file.
  EXPECT_NE(titled.out.find("<title>conv_titled.wml</title>"), std::string::npos) << titled.out;
  EXPECT_NE(titled.out.find("<h2>Second</h2>"), std::string::npos);
  const convtest::Converted first = convtest::ConvertBytes(
      "first", "<wml><card title=\"A &amp; B\"><p>a</p></card></wml>", wmlconv::Kind("html"));
  EXPECT_NE(first.out.find("<title>A &amp; B</title>"), std::string::npos) << first.out;
}

TEST(Html, SectionIdsAreUniqueAndKeepTheDecks) {
  struct IdCase {
    const char *name;
    std::string deck;  // cards inside <wml>
    std::vector<std::string> want;  // parts of the page, in order
  };
  // Made-up ids carry the card's position: the repeated "a" on the second card becomes wml-card-2,
  // and the third card, without an id, wml-card-3. An id with a space in it is replaced as well.
  // Other ids, such as the non-ASCII one, are kept.
  const IdCase cases[] = {
      {"repeat_and_none", "<card id=\"a\"><p>1</p></card><card id=\"a\"><p>2</p></card><card><p>3</p></card>",
       {"id=\"a\"", "id=\"wml-card-2\"", "id=\"wml-card-3\""}},
      // A deck id in the made-up ids' form cannot take a later card's id,
      // and the link to it still leads there.
      {"made_up_form", "<card id=\"wml-card-2\"><p><a href=\"#wml-card-2\">x</a></p></card><card><p>2</p></card>",
       {"id=\"wml-id-wml-card-2\"", "href=\"#wml-id-wml-card-2\"", "id=\"wml-card-2\""}},
      {"non_ascii", "<card id=\"\xC3\xA9\"><p><a href=\"#\xC3\xA9\">x</a></p></card>",
       {"id=\"\xC3\xA9\"", "href=\"#\xC3\xA9\""}},
      {"reference_and_quote", "<card id=\"x&amp;y'z\"><p>1</p></card>", {"id=\"x&amp;y&#39;z\""}},
      {"white_space", "<card id=\"a b\"><p>1</p></card>", {"id=\"wml-card-1\""}},
  };
  for (const IdCase &c : cases) {
    const convtest::Converted r =
        ConvertBytes(c.name, "<wml>" + c.deck + "</wml>", wmlconv::Kind("html"));
    size_t at = 0;
    for (const std::string &part : c.want) {
      // Each search starts where the last part was found, so the parts must come in the listed
      // order. The opening quote is part of each pattern, which keeps id="wml-card-2" from
      // matching inside id="wml-id-wml-card-2".
      at = r.out.find(part, at);
      EXPECT_NE(at, std::string::npos) << c.name << ": " << part << "\n" << r.out;
      if (at == std::string::npos) break;
    }
  }
}

// UTF-8 text in another set, through ICU.
std::string Encoded(const std::string &utf8, const char *converter) {
  UErrorCode status = U_ZERO_ERROR;
  // Room for four bytes for each UTF-8 byte, and 16 more for the escape sequences that ISO-2022-JP
  // adds and for a terminating zero. The string is cut to the real length below.
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(converter, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  // This function returns a value, so ASSERT cannot be used in it. A failed conversion is recorded
  // as a test failure and gives an empty deck.
  EXPECT_TRUE(U_SUCCESS(status)) << converter << ": " << u_errorName(status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(n) : 0);
  return out;
}

// A card's id, read in the deck's own set, is the card's id in JSON and its
// section's in HTML, where the deck's links to it lead; titles in
// ISO-2022-JP hold bytes of '<' and quotes inside their characters.
TEST(Outputs, CardIdsInEverySet) {
  struct SetCase {
    const char *converter;  // the deck's bytes
    const char *format;
    std::string title;
    std::string id;
  };
  // The expected strings are compared as UTF-8 whatever set the deck was in. In the last row the
  // bytes are windows-1252 but the format asked for is utf-8: the lone byte for é is not valid
  // UTF-8, so the row tests the fallback to Latin-1.
  const SetCase cases[] = {
      {"ISO-2022-JP", "iso-2022-jp", "ニュース", "main"},
      {"ISO-2022-JP", "iso-2022-jp", "、ー、", "ニュース"},  // 0x2122 holds a quote
      {"Shift_JIS", "shift_jis", "ニュース", "ニュース"},
      {"EUC-JP", "euc-jp", "ニュース", "ニュース"},
      {"Big5", "big5", "新聞", "新聞"},
      {"GBK", "gb2312", "新闻", "新闻"},
      {"windows-949", "euc-kr", "뉴스", "뉴스"},
      {"windows-1251", "windows-1251", "Новости", "новости"},
      {"KOI8-R", "koi8-r", "Новости", "новости"},
      {"windows-1250", "windows-1250", "Zprávy", "zprávy"},
      {"UTF-8", "utf-8", "ニュース", "ニュース"},
      {"windows-1252", "utf-8", "Café", "café"},  // Latin-1 bytes, read as such
  };
  for (const SetCase &c : cases) {
    // The whole deck is encoded, markup included, so the link and the id hold the same bytes. The
    // first card's only task is to link to the second.
    const std::string deck = Encoded("<wml><card id=\"top\"><p><a href=\"#" + c.id + "\">go</a></p></card>"
                                     "<card id=\"" + c.id + "\" title=\"" + c.title + "\"><p>x</p></card></wml>",
                                     c.converter);
    wmlconv::ConvertOptions o;
    o.format = wmlconv::ParseFormatWord(c.format);
    const std::string what = std::string(c.converter) + " " + c.id;
    const convtest::Converted j = ConvertBytes("ids", deck, wmlconv::Kind("json"), o);
    // The number is part of the pattern so that the id is found on the second card itself, not in
    // the first card's link.
    EXPECT_NE(j.out.find("\"number\":2,\"id\":\"" + c.id + "\""), std::string::npos) << what << "\n" << j.out;
    const convtest::Converted h = ConvertBytes("ids", deck, wmlconv::Kind("html"), o);
    EXPECT_NE(h.out.find("<section class=\"card\" id=\"" + c.id + "\">"), std::string::npos)
        << what << "\n" << h.out;
    // The link must hold the id unchanged, not percent-escaped, to match the section's id above.
    EXPECT_NE(h.out.find("<a href=\"#" + c.id + "\">"), std::string::npos) << what << "\n" << h.out;
  }
}

TEST(Outputs, ImageSizesInPixelsAndPercent) {
  struct SizeCase {
    const char *attributes;
    const char *html;  // a part of the <img>
    const char *json;  // a part of the image object
  };
  // Pixels become attributes and percentages go into a style, so a mixed pair uses both. An inch
  // is 96 pixels, as in CSS. In the last case the tag must close right after alt, which shows that
  // a single side is not written at all.
  const SizeCase cases[] = {
      {"width=\"50%\" height=\"10\"", " height=\"10\" style=\"width:50%\">",
       "\"widthPercent\":50,\"height\":10}"},
      {"width=\"20\" height=\"10\"", " width=\"20\" height=\"10\">", "\"width\":20,\"height\":10}"},
      {"width=\"100%\" height=\"25%\"", " style=\"width:100%;height:25%\">",
       "\"widthPercent\":100,\"heightPercent\":25}"},
      {"width=\"1in\" height=\"2px\"", " width=\"96\" height=\"2\">", "\"width\":96,\"height\":2}"},
      {"width=\"20\"", ">", "\"alt\":\"\"}"},  // one side only: no size
  };
  for (const SizeCase &c : cases) {
    const std::string deck =
        std::string("<wml><card><p><img src=\"a.png\" alt=\"\" ") + c.attributes + "/></p></card></wml>";
    const convtest::Converted h = ConvertBytes("size", deck, wmlconv::Kind("html"));
    EXPECT_NE(h.out.find(std::string("<img src=\"a.png\" alt=\"\"") + c.html), std::string::npos)
        << c.attributes << "\n" << h.out;
    const convtest::Converted j = ConvertBytes("size", deck, wmlconv::Kind("json"));
    EXPECT_NE(j.out.find(c.json), std::string::npos) << c.attributes << "\n" << j.out;
  }
}

// Narrow columns are widened to their widest word or marker rather than
// cutting it; the widening holds for the rows after.
TEST(Text, TableColumnsHoldTheirWidestWord) {
  wmlconv::ConvertOptions o;
  // Far too narrow on purpose: the widest cells take 1, 5, 9, 10, 1 and 1 characters, and five
  // gaps of two bring the line to 37. The second row holds single letters, so its spacing shows
  // that it keeps the widths of the first.
  o.width = 20;
  const convtest::Converted c = convtest::ConvertBytes(
      "narrow",
      "<wml><card><p><table columns=\"6\"><tr><td>a</td><td><a href=\"x\">go</a></td>"
      "<td><img src=\"i.png\" alt=\"picture\"/></td><td>abcdefghij</td><td>b</td><td>c</td></tr>"
      "<tr><td>d</td><td>e</td><td>f</td><td>g</td><td>h</td><td>i</td></tr></table></p></card></wml>",
      wmlconv::Kind("text"), o);
  EXPECT_EQ(c.out,
            "a  go[1]  [picture]  abcdefghij  b  c\n"
            "d  e      f          g           h  i\n"
            "\n"
            "[1] x\n");
}

// A card without a title attribute has none (null; no heading in text); an
// empty one is "" (text says "(untitled)"); white space is kept as written.
TEST(Outputs, MissingAndEmptyTitles) {
  struct TitleCase {
    const char *card;  // the start tag
    const char *json;  // the card's title in JSON
    const char *text;  // how the text begins
  };
  // The line of = signs is as long as the title: ten for "(untitled)", one for "T".
  const TitleCase cases[] = {
      {"<card>", "null", "x\n"},
      {"<card id=\"a\">", "null", "x\n"},
      {"<card title=\"\">", "\"\"", "(untitled)\n==========\n\nx\n"},
      {"<card title=\"T\">", "\"T\"", "T\n=\n\nx\n"},
  };
  for (const TitleCase &c : cases) {
    const std::string deck = std::string("<wml>") + c.card + "<p>x</p></card></wml>";
    const convtest::Converted j = ConvertBytes("title", deck, wmlconv::Kind("json"));
    // A title appears twice in the JSON, for the deck and for its card. The key that follows tells
    // them apart: "cards" after the deck's, "blocks" after the card's.
    EXPECT_NE(j.out.find(std::string("\"title\":") + c.json + ",\"cards\""), std::string::npos)
        << c.card << "\n" << j.out;
    EXPECT_NE(j.out.find(std::string("\"title\":") + c.json + ",\"blocks\""), std::string::npos)
        << c.card << "\n" << j.out;
    // The text is compared in full, so nothing may follow the paragraph either.
    EXPECT_EQ(ConvertBytes("title", deck, wmlconv::Kind("text")).out, c.text) << c.card;
  }
}

// A column is as wide as its widest cell in any row, link numbers
// included: a wide cell in a later row widens the rows before it too.
TEST(Text, TableColumnsAlignOverEveryRow) {
  const convtest::Converted c = convtest::ConvertBytes(
      "later_wider",
      "<wml><card><p><table columns=\"2\"><tr><td><a href=\"#about\">about</a></td>"
      "<td><a href=\"#links\">links</a></td></tr><tr><td><a href=\"scrib.wml\">scribblings</a></td>"
      "<td><a href=\"toys.wml\">toys</a></td></tr></table></p></card></wml>",
      wmlconv::Kind("text"));
  // "scribblings[3]" takes 14 characters, so "about[1]", with 8, is padded by 6 before the gap of
  // two. Links are numbered along each row, then down.
  EXPECT_EQ(c.out,
            "about[1]        links[2]\n"
            "scribblings[3]  toys[4]\n"
            "\n"
            "[1] #about\n[2] #links\n[3] scrib.wml\n[4] toys.wml\n");
}

TEST(Text, LinkTargetsStayOnOneLine) {
  const convtest::Converted c = convtest::ConvertBytes(
      "tab_url", "<wml><card><p><a href=\"a&#9;b&#32;c\">x</a></p></card></wml>",
      wmlconv::Kind("text"));
  // The references decode to a tab and a space, which are written as %09 and %20. Written raw,
  // they would split the target in the list of links.
  EXPECT_EQ(c.out, "x[1]\n\n[1] a%09b%20c\n");
}

// A paragraph of 200 KB comes from the document reader in parts; each
// output shows one paragraph with every word whole.
TEST(Outputs, LongParagraphIsOneWithWholeWords) {
  std::string words;
  for (int i = 0; i < 30000; ++i) words += 'w' + std::to_string(i % 1000) + "rd ";  // 200 KB
  words += "end";
  const std::string deck = "<wml><card><p>" + words + " <a href=\"#x\">go</a></p><p>next</p></card></wml>";
  // Guards the test itself: if kBlockLimit grew past a third of the deck, the paragraph might no
  // longer arrive in parts and the checks below would prove nothing.
  ASSERT_GT(deck.size(), 3 * wmlconv::kBlockLimit);

  const convtest::Converted text = ConvertBytes("long", deck, wmlconv::Kind("text"));
  ASSERT_EQ(text.status, 0) << text.report.error;
  // Joined again, the lines are the paragraph; a line ends only at a space.
  const size_t end = text.out.find("\n\nnext\n");
  ASSERT_NE(end, std::string::npos);
  std::string joined = text.out.substr(0, end);
  // A line break replaces one space, so turning breaks into spaces must restore the input exactly.
  // A word cut in two would show up as an extra space.
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  EXPECT_EQ(joined, words + " go[1]");
  // The space at which a line is broken is not left at its end.
  EXPECT_EQ(text.out.find(" \n"), std::string::npos);

  const convtest::Converted html = ConvertBytes("long", deck, wmlconv::Kind("html"));
  ASSERT_EQ(html.status, 0) << html.report.error;
  // HTML is not wrapped, so the paragraph must be there in one piece; a paragraph closed and
  // opened again between two parts would break the match.
  EXPECT_NE(html.out.find("<p>" + words + " <a href=\"#x\">go</a></p>\n<p>next</p>"), std::string::npos);
  EXPECT_EQ(convtest::HtmlParseErrors(html.out), "");

  const convtest::Converted md = ConvertBytes("long", deck, wmlconv::Kind("markdown"));
  ASSERT_EQ(md.status, 0) << md.report.error;
  // If the marker is not found, substr takes the whole output and the comparison fails, so no
  // check of its own is needed.
  EXPECT_EQ(md.out.substr(0, md.out.find("\n\nnext\n")), words + " [go](<#x>)");
}

TEST(Text, WidthZeroNeitherWrapsNorCentres) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word ";
  wmlconv::ConvertOptions o;
  o.width = 0;
  const convtest::Converted c = convtest::ConvertBytes(
      "wide", "<wml><card><p align=\"center\">" + words + "</p></card></wml>", wmlconv::Kind("text"), o);
  // The input ends in a space, which the output drops: 149 characters on one line. Centring would
  // put spaces before them.
  EXPECT_EQ(c.out, words.substr(0, words.size() - 1) + "\n");
}

}  // namespace

namespace {

// Every output reads with WML navigation: an anchor is a link like an a, a
// do is a link of its own line, marked in JSON; a trace reads without it
// unless told.
TEST(Outputs, NavigationLinks) {
  // The do in the template is a prev without a target and must not appear in any list of links.
  // The variable $(v) is there to show that it is printed as written and not replaced.
  const std::string deck =
      "<wml><template><do type=\"prev\"><prev/></do></template><card>"
      "<p>See <anchor title=\"t\">next<go href=\"n.wml\"/></anchor> $(v)</p>"
      "<do type=\"accept\" label=\"Find\"><go href=\"f.wml\"/></do></card></wml>";
  const convtest::Converted text = ConvertBytes("nav", deck, wmlconv::Kind("text"));
  // The anchor is numbered inside its paragraph and the do on a line after it. The title is added
  // to the target only where there is one.
  EXPECT_EQ(text.out, "See next[1] $(v)\nFind[2]\n\n[1] n.wml \"t\"\n[2] f.wml\n");
  const convtest::Converted json = ConvertBytes("nav", deck, wmlconv::Kind("json"));
  // Only the link made from the do has a "kind"; the anchor reads as an ordinary link. A missing
  // title is written as null.
  EXPECT_NE(json.out.find("\"links\":[{\"number\":1,\"href\":\"n.wml\",\"title\":\"t\"},"
                          "{\"number\":2,\"href\":\"f.wml\",\"title\":null,\"kind\":\"do\"}]"),
            std::string::npos)
      << json.out;
  const convtest::Converted html = ConvertBytes("nav", deck, wmlconv::Kind("html"));
  EXPECT_NE(html.out.find("<a href=\"f.wml\">Find</a>"), std::string::npos) << html.out;

  const auto links = [](const std::string &trace) {
    size_t n = 0;
    // The step at the end of the loop moves past the start of the match, or the same one would be
    // found for ever.
    for (size_t at = 0; (at = trace.find("SOTaggedRangeBegin 0x8003000c", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  EXPECT_EQ(links(ConvertBytes("nav", deck, wmlconv::Kind("trace")).out), 0u);
  // The same deck with the option set gives two ranges, one for the anchor and one for the do, as
  // many as the other outputs list.
  wmlconv::ConvertOptions o;
  o.traceNavigation = true;
  EXPECT_EQ(links(ConvertBytes("nav", deck, wmlconv::Kind("trace"), o).out), 2u);
}

}  // namespace
