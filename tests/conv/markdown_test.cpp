// The Markdown output read back: rendered to HTML by cmark-gfm, every deck
// shows the same text, links and images as the converter's own HTML; and
// deck text that looks like Markdown stays text.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "convert_util.h"
#include "scratch_dir.h"

namespace {

// What a reader sees of a page: its body's text, white space runs made one
// space (block elements and line breaks part words), and the links' and
// images' URLs in order.
struct Seen {
  std::string text;
  std::vector<std::string> hrefs;
  std::vector<std::string> srcs;
};

// Inline elements such as b or a are not listed on purpose: "<b>a</b>b" must read as one word,
// "ab", while "a<br>b" reads as "a b".
bool IsBlock(const std::string &name) {
  static const char *const kBlocks[] = {"p", "br", "pre", "h1", "h2", "h3", "table", "tr", "td",
                                        "th", "thead", "tbody", "div", "section", "hr", "li"};
  for (const char *b : kBlocks)
    if (name == b) return true;
  return false;
}

// %XX as the byte, so that an escaped and a raw URL compare equal.
std::string Unpercent(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string, so a cut "%4" at the end, or "%zz", is copied as it
    // stands. "%41" becomes "A".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Siblings are taken by the loop and children by recursion, so text and URLs gather in document
// order. An image's alt text is an attribute and is not gathered.
void Walk(xmlNode *n, Seen &seen) {
  for (; n != nullptr; n = n->next) {
    if (n->type == XML_TEXT_NODE) {
      seen.text += reinterpret_cast<const char *>(n->content);
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char *>(n->name);
    // A missing attribute and an empty one stay apart: an a without href adds no entry, while
    // href="" adds an empty one. The string libxml2 returns is the caller's to free, hence the
    // copy before xmlFree.
    const auto attr = [&](const char *a) -> std::optional<std::string> {
      xmlChar *v = xmlGetProp(n, reinterpret_cast<const xmlChar *>(a));
      if (v == nullptr) return std::nullopt;
      std::string s = reinterpret_cast<const char *>(v);
      xmlFree(v);
      return s;
    };
    if (name == "a")
      if (const auto href = attr("href")) seen.hrefs.push_back(Unpercent(*href));
    if (name == "img")
      if (const auto src = attr("src")) seen.srcs.push_back(Unpercent(*src));
    const bool block = IsBlock(name);
    // Spaces go on both sides without a check for doubles; Read() folds the runs afterwards.
    if (block) seen.text += ' ';
    Walk(n->children, seen);
    if (block) seen.text += ' ';
  }
}

// Only the children of body are walked, so the page's title and styles in head do not count as
// text. Input that gives no document yields an empty Seen.
Seen Read(const std::string &html) {
  Seen seen;
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr) return seen;
  xmlNode *root = xmlDocGetRootElement(doc);
  for (xmlNode *n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next)
    if (n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char *>(n->name)) == "body")
      Walk(n->children, seen);
  xmlFreeDoc(doc);
  // White space is dropped at the start and after a kept space, so " a \n b " becomes "a b " here
  // and the loop below takes the last space off.
  std::string text;
  for (char c : seen.text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (text.empty() || text.back() == ' ')) continue;
    text += space ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  seen.text = text;
  return seen;
}

// The HTML cmark-gfm makes of some Markdown (GitHub tables; the raw HTML
// the converter writes itself kept).
std::string Render(const std::string &markdown) {
  const ScratchDir dir;
  const std::string path = dir.write("page.md", markdown);
  // With --unsafe, cmark-gfm also keeps javascript: and data: URLs that it would otherwise blank,
  // so a bad link in the Markdown shows up as a difference in the URLs instead of vanishing.
  FILE *p = ::popen(("cmark-gfm -e table --unsafe " + path).c_str(), "r");
  if (p == nullptr) return "";
  std::string html;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) html.append(buf, n);
  ::pclose(p);
  return html;
}

// A status of 0 means that the shell found the program and that it ran; a missing program gives
// another status.
bool HaveCmark() { return std::system("cmark-gfm --version >/dev/null 2>&1") == 0; }

// The HTML output is the reference and the Markdown is rendered before the comparison. A failed
// ASSERT returns from this helper only, so the caller's loop goes on with its next deck.
void ExpectSameAsHtml(const std::string &what, const convtest::Converted &html,
                      const convtest::Converted &markdown) {
  ASSERT_EQ(html.status, markdown.status) << what;
  const Seen h = Read(html.out);
  const Seen m = Read(Render(markdown.out));
  EXPECT_EQ(m.text, h.text) << what << "\n" << markdown.out;
  EXPECT_EQ(m.hrefs, h.hrefs) << what;
  EXPECT_EQ(m.srcs, h.srcs) << what;
}

// Sample decks and four bundled examples, three of them named for a character set other than
// UTF-8, go through both outputs from the same path.
TEST(Markdown, EveryDeckReadsAsItsHtml) {
  ASSERT_TRUE(HaveCmark()) << "cmark-gfm is needed (scripts/setup.sh installs it)";
  std::vector<std::string> paths;
  for (const wmlhost::SampleDeck &d : wmlhost::sampleDecks(WML_SOURCE_DIR)) paths.push_back(d.path);
  for (const char *e : {"welcome", "tokyo-shift_jis", "taipei-big5", "moscow-koi8-r"})
    paths.push_back(std::string(WML_SOURCE_DIR) + "/examples/" + e + ".wml");
  for (const std::string &path : paths)
    ExpectSameAsHtml(path, convtest::Convert(path, wmlconv::Kind("html")),
                     convtest::Convert(path, wmlconv::Kind("markdown")));
}

TEST(Markdown, DeckTextThatLooksLikeMarkdownStaysText) {
  ASSERT_TRUE(HaveCmark()) << "cmark-gfm is needed (scripts/setup.sh installs it)";
  struct Case {
    const char *name;
    const char *body;  // inside <card title="T">
  };
  // Text taken for Markdown syntax shows up as a loss: in "setext", a bare === under "Title" would
  // make a heading and its signs would be gone from the rendered text. Stars, backquotes and table
  // bars would vanish in the same way, and a bare URL turned into a link would add an href.
  const Case kCases[] = {
      {"block_starts", "<p># not a heading</p><p>- not a list<br/>+ nor this<br/>1. nor this<br/>"
                       "2) nor this</p><p>&gt; not a quote</p><p>---</p><p>===</p>"},
      {"setext", "<p>Title<br/>===<br/>---</p>"},
      {"inline", "<p>*a* _b_ **c** `d` [e](f) ![g](h) &lt;i&gt; &amp;amp; \\ ~~s~~ | x |</p>"},
      {"autolinks", "<p>www.example.com http://example.com/ a@b.example</p>"},
      {"styles", "<p><b>bold</b><i>italic</i> <b>\"quoted\"</b>x<i>(paren)</i>y "
                 "<b><i>both</i></b> <b>a</b><b><i>b</i></b> <b> spaced </b>. <u>u</u> "
                 "<big>big</big><small>small</small></p>"},
      {"links", "<p><a href=\"http://e.example/a b?c=d&amp;e=f\" title='say \"hi\"'>a [link]</a> "
                "<a href=\"javascript:alert(1)\">bad</a> <a href=\"#c2\"><img src=\"i.png\" "
                "alt=\"x*y\"/></a> <img src=\"data:x\" alt=\"gone\"/> "
                "<img src=\"http://other.example/r.png\" alt=\"remote\"/></p>"},
      {"pre", "<pre>```\n  code *x*\n```` </pre>"},
      {"table", "<p>before</p><table columns=\"3\"><tr><td>a|b</td><td><b>c</b></td><td>d<br/>e</td>"
                "</tr><tr><td>1.</td><td>-</td><td><pre>p|q</pre></td></tr></table><p>after</p>"},
  };
  // Both show images from other hosts as their alt text unless asked.
  for (const bool remote : {false, true}) {
    wmlconv::ConvertOptions o;
    o.remoteImages = remote;
    for (const Case &c : kCases) {
      // The # in the title tests text inside a heading, and the second card gives the "#c2" link
      // of the "links" case somewhere to lead.
      const std::string deck = std::string("<wml><card title=\"T # x\">") + c.body +
                               "</card><card id=\"c2\"><p>second</p></card></wml>";
      ExpectSameAsHtml(c.name, convtest::ConvertBytes(c.name, deck, wmlconv::Kind("html"), o),
                       convtest::ConvertBytes(c.name, deck, wmlconv::Kind("markdown"), o));
    }
  }
}

}  // namespace
