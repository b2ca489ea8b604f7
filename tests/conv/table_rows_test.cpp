// Table rows larger than the reader holds in memory: written to a
// temporary file and handed to the renderers a block part at a time, they
// give every output kind the same bytes as rows held whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert_util.h"
#include "output_kinds.h"
#include "wmlhost.h"

namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string &unit, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += unit;
  return s;
}

std::string Deck(const std::string &cards) {
  return "<?xml version=\"1.0\"?>\n<wml>" + cards + "</wml>\n";
}

// Rows of odd shapes, each cell larger than a block part or not: runs of
// several styles and links across the part boundaries, line breaks and
// white space at a cell's ends (which the row's end trims), empty cells,
// rows shorter and longer than the table's columns, preformatted text, a
// nested table, images, wide characters.
std::vector<std::pair<std::string, std::string>> OddDecks() {
  const std::string words = Repeat("word and <b>bold words</b> then <i>italic</i>, ", 150000);
  const std::string plain = Repeat("plain text goes on ", 300000);
  const std::string cjk = Repeat("\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\xa9\xe6\xb0\x97 ", 150000);
  const std::string linked =
      Repeat("<a href=\"#c2\">a link that is long</a> and <a href=\"http://x.test/\">another</a> ", 3000);
  const std::string breaks = Repeat("line<br/>", 20000);
  const std::string images = Repeat("<img src=\"i.png\" alt=\"pic\" width=\"8\" height=\"8\"/>x ", 4000);
  return {
      {"one-cell", Deck("<card><p><table columns=\"2\"><tr><td>" + plain +
                        "</td><td>x</td></tr></table></p></card>")},
      {"styles", Deck("<card title=\"T\"><p><table columns=\"3\"><tr><td>" + words +
                      "</td><td></td><td><b>" + plain + "</b></td></tr><tr><td>a</td></tr>"
                      "<tr><td>1</td><td>2</td><td>3</td><td>4</td></tr></table></p></card>")},
      {"ends", Deck("<card><p><table columns=\"2\"><tr><td>  <br/> " + plain + " <br/><br/>  </td><td>" +
                    breaks + "<br/><br/></td></tr><tr><td> <br/> </td><td>" + plain +
                    "<b>  </b></td></tr></table></p></card>")},
      {"links-images", Deck("<card><p>before<table columns=\"2\"><tr><td>" + linked + "</td><td>" +
                            images + "</td></tr></table>after <a href=\"#c1\">back</a></p></card>"
                            "<card id=\"c2\"><p>two</p></card>")},
      {"long-ends", Deck("<card><p><table columns=\"2\"><tr><td>" + plain + Repeat("<br/> ", 60000) +
                         "</td><td>" + Repeat(" <br/>", 50000) + "x" + Repeat("<br/>", 50000) +
                         "</td></tr></table></p></card>")},
      {"adjacent-links", Deck("<card><p><table columns=\"1\"><tr><td>" +
                              Repeat("<a href=\"#a\">one</a><a href=\"#b\"><b>two</b></a>", 300000) +
                              "</td></tr></table></p></card>")},
      {"pre", Deck("<card><p><table columns=\"2\"><tr><td><pre>\n" + Repeat("\tpre  line  \n", 30000) +
                   "</pre>" + plain + "</td><td>" + cjk + "</td></tr></table></p></card>")},
      {"nested", Deck("<card><p><table columns=\"2\"><tr><td>" + plain + "<table columns=\"1\"><tr><td>" +
                      plain + "</td></tr></table>" + plain + "</td><td>y</td></tr></table></p></card>")},
      {"aligned", Deck("<card><p align=\"center\"><table columns=\"2\"><tr><td>" + plain +
                       "<img src=\"a.png\" alt=\"A\" align=\"middle\"/>" + plain +
                       "</td><td>z</td></tr></table></p></card>")},
  };
}

// Each kind converts `bytes` alike with a row memory of `small` and with
// the default.
void ExpectSameRows(const std::string &name, const std::string &bytes, size_t small) {
  for (const wmlconv::OutputKind &kind : wmlconv::OutputKinds()) {
    if (kind.make == nullptr) continue;  // not a renderer of one deck
    const std::string word = kind.name;
    if (word == "trace") continue;
    for (int width : word == "text" ? std::vector<int>{80, 0, 17} : std::vector<int>{80}) {
      wmlconv::ConvertOptions whole;
      whole.width = width;
      wmlconv::ConvertOptions parts = whole;
      parts.rowMemory = small;
      const convtest::Converted want = convtest::ConvertBytes(name, bytes, kind, whole);
      const convtest::Converted got = convtest::ConvertBytes(name, bytes, kind, parts);
      ASSERT_EQ(got.status, want.status) << name << " " << word;
      // Compared whole, but reported where they part.
      if (got.out != want.out) {
        size_t at = 0;
        while (at < got.out.size() && at < want.out.size() && got.out[at] == want.out[at]) ++at;
        ADD_FAILURE() << name << " --to " << word << " width " << width << ": " << got.out.size()
                      << " bytes for " << want.out.size() << ", parting at " << at << ": \""
                      << got.out.substr(at > 40 ? at - 40 : 0, 120) << "\" for \""
                      << want.out.substr(at > 40 ? at - 40 : 0, 120) << "\"";
      }
    }
  }
}

TEST(TableRows, RowsInPartsGiveTheBytesOfRowsHeldWhole) {
  for (const auto &[name, bytes] : OddDecks()) {
    for (size_t small : {size_t{0}, size_t{200000}}) ExpectSameRows(name, bytes, small);
  }
}

// The decks of the examples, the golden tests and the sample corpus, with
// every row of a table in parts.
TEST(TableRows, EveryBundledDeckAlikeWithRowsInParts) {
  std::vector<fs::path> decks;
  const fs::path source = WML_SOURCE_DIR;
  for (const fs::path &dir : {source / "examples", source / "tests/golden", source / "tests/conv/golden",
                              source.parent_path() / "shared/corpus/real",
                              source.parent_path() / "shared/corpus/transcoded"}) {
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
      if (e.is_regular_file() && e.path().extension() == ".wml") decks.push_back(e.path());
  }
  size_t tables = 0;
  for (const fs::path &deck : decks) {
    const std::optional<std::string> bytes = wmlhost::readFile(deck.string());
    ASSERT_TRUE(bytes) << deck;
    if (bytes->find("<table") == std::string::npos && bytes->find("<TABLE") == std::string::npos) continue;
    ++tables;
    ExpectSameRows(deck.filename().string(), *bytes, 0);
  }
  EXPECT_GT(tables, 0u);
}

}  // namespace
