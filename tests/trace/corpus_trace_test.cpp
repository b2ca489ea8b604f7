// The sample corpus keeps its traces.  Every corpus deck runs through the
// in-process filter and the hash of its whole trace must be the one in
// corpus-traces.tsv, the traces as they were before comments, characters
// past U+FFFF and ISO-2022 attribute text were read whole.  The decks those
// changes touch are listed in corpus-trace-changes.tsv with the construct
// that changes them and the hash of their trace now; the test checks that
// each such deck does change, that it holds that construct, and that no
// other deck changes.
//
// A row applies only to the deck it was made from (the deck's own hash is in
// the row), so another corpus given with WML_CORPUS_DIR leaves the rows of
// the decks it lacks or holds differently unused.
//
// WML_CORPUS_TRACES_WRITE=FILE writes the current hashes in the form of
// corpus-traces.tsv to FILE instead of comparing (for making a new table
// from a build that gives the traces wanted).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "decks.h"
#include "wmlhost.h"

namespace {

namespace fs = std::filesystem;

uint64_t Fnv1a(const std::string &bytes, uint64_t h = 0xcbf29ce484222325ull) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string TraceHash(const std::string &deck, uint16_t format) {
  wmlhost::RunOptions o;
  o.format = format;
  wmlhost::Session s(deck, o);
  s.runDocument();
  s.finish();
  s.memoryErrors();
  uint64_t h = 0xcbf29ce484222325ull;
  for (const std::string &line : s.trace()) h = Fnv1a(line + "\n", h);
  return Hex(h);
}

// Tab-separated rows keyed by their first column; '#' starts a comment line.
std::map<std::string, std::vector<std::string>> ReadTable(const std::string &name) {
  std::map<std::string, std::vector<std::string>> rows;
  std::ifstream in(fs::path(WML_SOURCE_DIR) / "tests" / "trace" / name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    if (!cols.empty()) rows[cols[0]] = cols;
  }
  return rows;
}

// Whether the deck holds the construct a change row names.
bool HoldsConstruct(const std::string &deck, const std::string &reason) {
  if (reason == "comment") return deck.find("<!--") != std::string::npos;
  if (reason == "supplementary") {
    for (unsigned char c : deck)
      if (c >= 0xF0 && c <= 0xF4) return true;
    static const std::regex numRef("&#(x[0-9a-fA-F]{5,}|[0-9]{5,})");
    return std::regex_search(deck, numRef);
  }
  if (reason == "iso2022-attribute") return deck.find('\x1b') != std::string::npos;
  return false;
}

struct CorpusDeck {
  std::string key;  // group/file name
  std::string path;
  uint16_t format;
};

std::vector<CorpusDeck> CorpusDecks() {
  std::vector<CorpusDeck> decks;
  for (const wmlhost::SampleDeck &d : wmlhost::sampleDecks(WML_SOURCE_DIR))
    decks.push_back({d.group + "/" + fs::path(d.path).filename().string(), d.path, d.format});
  return decks;
}

TEST(CorpusTraces, TodaysTracesButForTheListedChanges) {
  const std::vector<CorpusDeck> decks = CorpusDecks();
  if (decks.empty()) GTEST_SKIP() << "no sample corpus";

  if (const char *out = std::getenv("WML_CORPUS_TRACES_WRITE")) {
    std::ofstream f(out);
    f << "# deck\tdeck hash\ttrace hash (FNV-1a 64 of the trace lines, each with its line feed)\n";
    for (const CorpusDeck &d : decks) {
      const std::optional<std::string> bytes = wmlhost::readFile(d.path);
      ASSERT_TRUE(bytes) << d.path;
      f << d.key << '\t' << Hex(Fnv1a(*bytes)) << '\t' << TraceHash(*bytes, d.format) << '\n';
    }
    GTEST_SKIP() << "wrote " << out;
  }

  const auto before = ReadTable("corpus-traces.tsv");
  const auto changes = ReadTable("corpus-trace-changes.tsv");
  ASSERT_FALSE(before.empty()) << "corpus-traces.tsv is missing";
  int compared = 0;
  std::vector<std::string> passedOver;
  for (const CorpusDeck &d : decks) {
    const std::optional<std::string> bytes = wmlhost::readFile(d.path);
    ASSERT_TRUE(bytes) << d.path;
    const auto row = before.find(d.key);
    if (row == before.end() || row->second.size() < 3 || row->second[1] != Hex(Fnv1a(*bytes))) {
      passedOver.push_back(d.key);  // not the deck the table was made from
      continue;
    }
    ++compared;
    const std::string now = TraceHash(*bytes, d.format);
    const auto change = changes.find(d.key);
    if (change == changes.end()) {
      EXPECT_EQ(now, row->second[2]) << d.key << ": the trace changed, and the deck is not listed "
                                        "in corpus-trace-changes.tsv";
      continue;
    }
    ASSERT_GE(change->second.size(), 3u) << d.key << ": a change row needs a reason and a hash";
    const std::string &reason = change->second[1];
    EXPECT_NE(now, row->second[2]) << d.key << ": listed as changed (" << reason
                                   << ") but gives the trace of before";
    EXPECT_EQ(now, change->second[2]) << d.key << ": the trace differs from the listed change";
    EXPECT_TRUE(HoldsConstruct(*bytes, reason)) << d.key << ": holds no " << reason;
  }
  // Decks the table does not know are passed over, but a corpus mostly
  // unlike the table's would leave the check with little to guard.
  std::string list;
  for (const std::string &k : passedOver) list += "\n  " + k;
  EXPECT_GT(2 * compared, static_cast<int>(before.size()))
      << compared << " of " << before.size() << " decks of corpus-traces.tsv compared; passed over:"
      << list;
}

}  // namespace
