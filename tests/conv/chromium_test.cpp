// End to end: pages as a browser builds and lays them out.  Headless
// Chromium loads a page from a file and dumps its DOM: an example's DOM
// must hold both cards, a link with its target and the table with its
// rows; over the examples, the sample corpus and a table of short words in
// Chinese, Japanese and Korean, no word of a table cell is broken across
// lines and no preformatted line is wrapped (a script added to the pages
// measures them with the browser's own word segmentation).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../trace/decks.h"
#include "convert_util.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string FindOnPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Runs headless Chromium on a page and answers its DOM (status and errors
// in the result).
tracetest::ProcessResult DumpDom(const std::string &chromium, const std::string &html,
                                 const std::string &name) {
  const ScratchDir scratch;
  const fs::path &dir = scratch.path();
  const std::string page = scratch.write(name, html);
  // A browser that hangs is ended after a minute.
  const std::string timeout = FindOnPath("timeout");
  std::vector<std::string> argv;
  if (!timeout.empty()) argv = {timeout, "60"};
  argv.insert(argv.end(), {chromium, "--headless", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--user-data-dir=" + (dir / "profile").string()});
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("--dump-dom");
  argv.push_back("file://" + page);
  return tracetest::RunProcess(argv);
}

size_t Count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(Chromium, RendersTheCardsALinkAndTheTable) {
  const std::string chromium = FindOnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/setup.sh installs it)";
  const convtest::Converted c =
      convtest::Convert(std::string(WML_SOURCE_DIR) + "/examples/welcome.wml", wmlconv::Kind("html"));
  ASSERT_EQ(c.status, 0) << c.report.error;

  const tracetest::ProcessResult r = DumpDom(chromium, c.out, "welcome.html");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &dom = r.out;
  // Both cards, with their headings.
  EXPECT_EQ(Count(dom, "<section class=\"card\""), 2u) << dom;
  EXPECT_NE(dom.find("<h2>Welcome</h2>"), std::string::npos);
  EXPECT_NE(dom.find("<h2>Restaurants</h2>"), std::string::npos);
  // The link with its target, its &amp; decoded once by the browser.
  EXPECT_NE(dom.find("<a href=\"/events.wml?day=today&amp;lang=en\">Events today</a>"),
            std::string::npos);
  // The link to the second card leads to its section.
  EXPECT_NE(dom.find("<a href=\"#food\" title=\"Eat\">Restaurants</a>"), std::string::npos);
  EXPECT_NE(dom.find("<section class=\"card\" id=\"food\">"), std::string::npos);
  // The table: its column widths and its three rows.
  EXPECT_NE(dom.find("<colgroup>"), std::string::npos);
  EXPECT_EQ(Count(dom, "<tr>"), 3u);
  EXPECT_NE(dom.find("<td>Corner Café</td>"), std::string::npos);
  // No script ran or was added.
  EXPECT_EQ(dom.find("<script"), std::string::npos);
}

// The page's policy lets an image with a relative URL load from a page
// opened as a file, and the page has no remote image to load by default.
TEST(Chromium, RelativeImagesLoadAndRemoteOnesAreNotAskedFor) {
  const std::string chromium = FindOnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/setup.sh installs it)";
  const convtest::Converted c = convtest::ConvertBytes(
      "chromium_images",
      "<wml><card><p><img src=\"dot.png\" alt=\"dot\"/>"
      "<img src=\"http://127.0.0.1:9/p.gif\" alt=\"far\"/></p></card></wml>",
      wmlconv::Kind("html"));
  ASSERT_EQ(c.status, 0) << c.report.error;
  const ScratchDir scratch;
  const fs::path &dir = scratch.path();
  scratch.write("images.html", c.out);
  // A 1x1 PNG.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
      0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50,
      0x0f, 0x00, 0x04, 0x85, 0x01, 0x80, 0x84, 0xa9, 0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
      0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  std::ofstream(dir / "dot.png", std::ios::binary)
      .write(reinterpret_cast<const char *>(kPng), sizeof kPng);
  const std::string timeout = FindOnPath("timeout");
  std::vector<std::string> argv;
  if (!timeout.empty()) argv = {timeout, "60"};
  argv.insert(argv.end(), {chromium, "--headless", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--enable-logging=stderr", "--v=0",
                           "--user-data-dir=" + (dir / "profile").string()});
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("--dump-dom");
  argv.push_back("file://" + (dir / "images.html").string());
  const tracetest::ProcessResult r = tracetest::RunProcess(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<img src=\"dot.png\" alt=\"dot\">"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("<img src=\"http"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Content Security Policy"), std::string::npos) << r.err;
}

// Marks every word of two or more characters in a table cell that lies on
// more than one line, and every line of preformatted text that does; the
// findings go into <pre id="wml-check"> as JSON.
constexpr const char *kLayoutCheck = R"JS(
(function () {
  const words = new Intl.Segmenter(undefined, {granularity: 'word'});
  const graphemes = new Intl.Segmenter(undefined, {granularity: 'grapheme'});
  const found = [];
  const lines = (node, from, to) => {
    const range = document.createRange();
    range.setStart(node, from);
    range.setEnd(node, to);
    const tops = new Set();
    for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
    return tops.size;
  };
  const texts = (element) => {
    const all = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) all.push(n);
    return all;
  };
  for (const td of document.querySelectorAll('td')) {
    for (const n of texts(td)) {
      for (const s of words.segment(n.data)) {
        if (!s.isWordLike || [...graphemes.segment(s.segment)].length < 2) continue;
        if (lines(n, s.index, s.index + s.segment.length) > 1)
          found.push('word "' + s.segment + '" of cell "' + td.textContent + '"');
      }
    }
  }
  for (const pre of document.querySelectorAll('pre')) {
    for (const n of texts(pre)) {
      let from = 0;
      for (const line of n.data.split('\n')) {
        if (line.trim() !== '' && lines(n, from, from + line.length) > 1)
          found.push('preformatted line "' + line + '"');
        from += line.length + 1;
      }
    }
  }
  const out = document.createElement('pre');
  out.id = 'wml-check';
  out.textContent = JSON.stringify(found);
  document.body.appendChild(out);
})();
)JS";

TEST(Chromium, TableWordsAndPreformattedLinesStayWhole) {
  const std::string chromium = FindOnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not on PATH (scripts/setup.sh installs it)";
  std::vector<std::string> paths;
  for (const auto &e : fs::directory_iterator(fs::path(WML_SOURCE_DIR) / "examples"))
    if (e.path().extension() == ".wml") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  for (const wmlhost::SampleDeck &d : wmlhost::sampleDecks(WML_SOURCE_DIR)) {
    const std::optional<std::string> bytes = wmlhost::readFile(d.path);
    if (!bytes) continue;
    std::string lower = *bytes;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("<table") != std::string::npos || lower.find("<pre") != std::string::npos)
      paths.push_back(d.path);
  }
  // Short words in many columns: a page with fixed column widths breaks
  // them between their characters.
  std::string rows;
  const char *kWords[] = {"店名", "値段", "天気", "ニュース", "電話", "地図", "新闻", "價格",
                          "뉴스", "날씨", "時間", "予約"};
  for (int r = 0; r < 3; ++r) {
    rows += "<tr>";
    for (int c = 0; c < 10; ++c) rows += std::string("<td>") + kWords[(r + c) % 12] + "</td>";
    rows += "</tr>";
  }
  std::string longLine;
  for (int i = 0; i < 30; ++i) longLine += "col" + std::to_string(i) + "    ";
  const convtest::Converted fixture = convtest::ConvertBytes(
      "cjk_table", "<wml><card title=\"表\"><p><table columns=\"10\">" + rows +
                       "</table></p><pre>" + longLine + "\n  indented " + longLine + "</pre></card></wml>",
      wmlconv::Kind("html"));
  ASSERT_EQ(fixture.status, 0) << fixture.report.error;

  // One page of every deck's sections, without the policy that keeps
  // scripts out, and the check.
  std::string head;
  std::string bodies;
  const auto add = [&](const std::string &page, const std::string &name) {
    const size_t body = page.find("<body>\n");
    const size_t end = page.rfind("</body>");
    ASSERT_TRUE(body != std::string::npos && end != std::string::npos) << name;
    if (head.empty()) head = page.substr(0, body);
    bodies += page.substr(body + 7, end - body - 7);
  };
  add(fixture.out, "fixture");
  for (const std::string &path : paths) {
    const convtest::Converted c = convtest::Convert(path, wmlconv::Kind("html"));
    if (c.status == 0) add(c.out, path);
  }
  const size_t csp = head.find("<meta http-equiv=\"Content-Security-Policy\"");
  ASSERT_NE(csp, std::string::npos);
  head.erase(csp, head.find('\n', csp) + 1 - csp);
  const tracetest::ProcessResult r =
      DumpDom(chromium, head + "<body>\n" + bodies + "<script>" + kLayoutCheck + "</script>\n</body>\n</html>\n",
              "layout.html");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("<pre id=\"wml-check\">");
  ASSERT_NE(at, std::string::npos) << "the check did not run";
  const std::string found = r.out.substr(at + 20, r.out.find("</pre>", at) - at - 20);
  EXPECT_EQ(found, "[]") << paths.size() << " decks";
}

}  // namespace
