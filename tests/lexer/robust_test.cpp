// Real decks, whole and cut short at every byte: the token reader always
// comes to the end of input, without a host-memory failure, misuse or leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lexer_fixture.h"
#include "wmlhost.h"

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

std::vector<DeckFile> AllDecks() {
  std::vector<DeckFile> decks;
  const fs::path golden = fs::path(WML_SOURCE_DIR) / "tests" / "golden";
  if (fs::is_directory(golden))
    for (const auto &e : fs::directory_iterator(golden))
      if (e.path().extension() == ".wml") decks.push_back({e.path().string(), 1151});
  for (const wmlhost::SampleDeck &d : wmlhost::sampleDecks(WML_SOURCE_DIR))
    decks.push_back({d.path, d.format});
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
  if (decks.empty()) GTEST_SKIP() << "no sample corpus (set WML_CORPUS_DIR)";
  for (const DeckFile &d : decks) {
    const std::string deck = Slurp(d.path);
    TokeniseToEnd(deck, d.format, std::nullopt, d.path);
    TokeniseToEnd(deck, d.format, 1, d.path + " (1 KB buffer)");
  }
}

TEST(Robustness, EveryTruncationPoint) {
  const fs::path corpus = wmlhost::corpusDir(WML_SOURCE_DIR);
  if (corpus.empty()) GTEST_SKIP() << "no sample corpus (set WML_CORPUS_DIR)";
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
  if (found == 0) GTEST_SKIP() << "no sample corpus (set WML_CORPUS_DIR)";
}

}  // namespace
}  // namespace lexertest
