// End to end: an example's HTML page as a browser builds it.  Headless
// Chromium loads the page from a file and dumps its DOM; the DOM must hold
// both cards, a link with its target and the table with its rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../trace/decks.h"
#include "convert_util.h"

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

  char dirTemplate[] = "/tmp/wmlconv-chromium-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const fs::path dir = dirTemplate;
  const fs::path page = dir / "welcome.html";
  std::ofstream(page) << c.out;
  // A browser that hangs is ended after a minute.
  const std::string timeout = FindOnPath("timeout");
  std::vector<std::string> argv;
  if (!timeout.empty()) argv = {timeout, "60"};
  argv.insert(argv.end(), {chromium, "--headless", "--disable-gpu", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + (dir / "profile").string()});
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("--dump-dom");
  argv.push_back("file://" + page.string());
  const tracetest::ProcessResult r = tracetest::RunProcess(argv);
  std::error_code ec;
  fs::remove_all(dir, ec);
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
      "images",
      "<wml><card><p><img src=\"dot.png\" alt=\"dot\"/>"
      "<img src=\"http://127.0.0.1:9/p.gif\" alt=\"far\"/></p></card></wml>",
      wmlconv::Kind("html"));
  ASSERT_EQ(c.status, 0) << c.report.error;
  char dirTemplate[] = "/tmp/wmlconv-chromium-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const fs::path dir = dirTemplate;
  std::ofstream(dir / "images.html") << c.out;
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
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<img src=\"dot.png\" alt=\"dot\">"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("<img src=\"http"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("Content Security Policy"), std::string::npos) << r.err;
}

}  // namespace
