// Real decks, whole and cut short at every byte: the token reader always
// comes to the end of input, without a host-memory failure, misuse or leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lexer_fixture.h"

namespace lexertest {
namespace {

namespace fs = std::filesystem;

struct DeckFile {
  std::string path;
  uint16_t format;
};

std::string Slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Format ids of the transcoded decks, from their table of sources.
std::vector<DeckFile> TranscodedDecks(const fs::path &dir) {
  std::vector<DeckFile> decks;
  std::ifstream tsv(dir / "SOURCES.tsv");
  std::string line;
  std::getline(tsv, line);  // header
  while (std::getline(tsv, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    if (cols.size() >= 4) decks.push_back({(dir / cols[0]).string(), uint16_t(std::stoi(cols[3]))});
  }
  return decks;
}

// The shared sample decks sit beside the source tree (or beside the folder
// of work trees that holds it); an empty path when they are absent.
fs::path Corpus() {
  const fs::path source(WML_SOURCE_DIR);
  for (const fs::path &up : {source / "..", source / ".." / ".."})
    if (fs::is_directory(up / "shared" / "corpus")) return up / "shared" / "corpus";
  return {};
}

std::vector<DeckFile> AllDecks() {
  std::vector<DeckFile> decks;
  const fs::path corpus = Corpus();
  const fs::path dirs[] = {fs::path(WML_SOURCE_DIR) / "tests" / "golden", corpus / "real"};
  for (const fs::path &dir : dirs) {
    if (dir.empty() || !fs::is_directory(dir)) continue;
    for (const auto &e : fs::directory_iterator(dir))
      if (e.path().extension() == ".wml") decks.push_back({e.path().string(), 1151});
  }
  if (!corpus.empty() && fs::is_directory(corpus / "transcoded"))
    for (const DeckFile &d : TranscodedDecks(corpus / "transcoded")) decks.push_back(d);
  return decks;
}

// Tokenises the deck to its end; false (with a test failure) when the
// reader ends in anything but the end of input.
bool TokeniseToEnd(const std::string &deck, uint16_t format, std::optional<uint32_t> bufferKb,
                   const std::string &what) {
  Lexer lx(deck, format, bufferKb);
  lx.All(deck.size());
  EXPECT_EQ(lx.p->status, kStatusEof) << what;
  return lx.p->status == kStatusEof;
}

TEST(Robustness, EveryDeckToTheEnd) {
  const std::vector<DeckFile> decks = AllDecks();
  if (decks.empty()) GTEST_SKIP() << "no decks";
  for (const DeckFile &d : decks) {
    const std::string deck = Slurp(d.path);
    TokeniseToEnd(deck, d.format, std::nullopt, d.path);
    TokeniseToEnd(deck, d.format, 1, d.path + " (1 KB buffer)");
  }
}

TEST(Robustness, EveryTruncationPoint) {
  const fs::path corpus = Corpus();
  if (corpus.empty()) GTEST_SKIP() << "no decks";
  const DeckFile decks[] = {
      {(corpus / "real" / "138-monternet-order.wml").string(), 1151},
      {(corpus / "transcoded" / "138-monternet-order.big5.wml").string(), 1154},
  };
  int found = 0;
  for (const DeckFile &d : decks) {
    if (!fs::exists(d.path)) continue;
    ++found;
    const std::string deck = Slurp(d.path);
    for (size_t n = 0; n <= deck.size(); ++n)
      if (!TokeniseToEnd(deck.substr(0, n), d.format, 1, d.path + " cut at " + std::to_string(n)))
        break;
  }
  if (found == 0) GTEST_SKIP() << "no decks";
}

}  // namespace
}  // namespace lexertest
