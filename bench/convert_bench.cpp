// Conversion throughput: whole documents through the in-process filter with
// the fast host memory and no trace kept, in bytes of deck per second.
//
//   build/default/bench/bench_convert [--benchmark_filter=...]
//
// The corpus is read from WML_CORPUS_DIR, else shared/corpus beside the
// source tree (or beside the folder of worktrees holding it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "wmlhost.h"

namespace {

namespace fs = std::filesystem;

struct Deck {
  std::string bytes;
  uint16_t format;
};

// The sample decks, each at its format id.
const std::vector<Deck> &Corpus() {
  static const std::vector<Deck> decks = [] {
    std::vector<Deck> out;
    for (const wmlhost::SampleDeck &d : wmlhost::sampleDecks(WML_SOURCE_DIR))
      if (auto bytes = wmlhost::readFile(d.path)) out.push_back({std::move(*bytes), d.format});
    return out;
  }();
  return decks;
}

// About 1 MB of typical markup: cards of paragraphs with formatting, links,
// images, entities and a table each.
const std::string &LargeDeck() {
  static const std::string deck = [] {
    std::string d = "<?xml version=\"1.0\"?>\n<wml>\n";
    for (int card = 0; d.size() < (1u << 20); ++card) {
      const std::string n = std::to_string(card);
      d += "<card id=\"c" + n + "\" title=\"Card " + n + "\">\n";
      for (int para = 0; para < 8; ++para) {
        d += "<p align=\"left\">Some <b>bold</b> and <i>italic</i> text &amp; an entity, "
             "a <a href=\"page" + n + ".wml?x=" + std::to_string(para) +
             "\" title=\"Next\">link</a> and <img src=\"i.wbmp\" alt=\"img\" width=\"16\" "
             "height=\"16\"/> more words to fill the line.<br/>Second line &#169;.</p>\n";
      }
      d += "<p><table columns=\"3\"><tr><td>a</td><td>bb</td><td>ccc</td></tr>"
           "<tr><td>1</td><td>22</td><td>333</td></tr></table></p>\n</card>\n";
    }
    return d + "</wml>\n";
  }();
  return deck;
}

void Convert(benchmark::State &state, const std::string &bytes, uint16_t format, bool stops) {
  wmlhost::RunOptions o;
  o.format = format;
  o.memory = wmlhost::MemoryMode::fast;
  o.keepTrace = false;
  o.abortOnUnreadErrors = false;
  if (stops) {
    o.stop.all = true;
    o.resume = wmlhost::Resume::roundtrip;
  }
  wmlhost::Session s(bytes, o);
  const wmlhost::RunResult r = s.runDocument();
  if (!r.ok()) state.SkipWithError(r.problem.c_str());
  benchmark::DoNotOptimize(s.chars().data());
}

void BM_Corpus(benchmark::State &state) {
  const std::vector<Deck> &decks = Corpus();
  if (decks.empty()) {
    state.SkipWithError("no corpus found");
    return;
  }
  size_t bytes = 0;
  for (const Deck &d : decks) bytes += d.bytes.size();
  for (auto _ : state)
    for (const Deck &d : decks) Convert(state, d.bytes, d.format, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["decks"] = static_cast<double>(decks.size());
}
BENCHMARK(BM_Corpus)->Unit(benchmark::kMillisecond);

void BM_LargeDeck(benchmark::State &state) {
  const bool stops = state.range(0) != 0;
  for (auto _ : state) Convert(state, LargeDeck(), 1151, stops);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargeDeck().size()));
  state.SetLabel(stops ? "stop at every break, roundtrip" : "no stops");
}
BENCHMARK(BM_LargeDeck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
