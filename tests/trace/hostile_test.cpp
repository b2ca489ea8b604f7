// Hostile decks (the benchmark's patterns, small): every one runs to its end
// with checking host memory, clean, and yields the same characters however
// its output is chunked.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "deck_run.h"
#include "hostile_decks.h"
#include "wmlhost.h"

namespace {

using wmlhost::Resume;
using wmlhost::RunOptions;

std::vector<uint32_t> RunHostile(const std::string &deck, RunOptions o, const std::string &what) {
  return tracetest::RunDeck(deck, o, what).chars;
}

class Hostile : public ::testing::TestWithParam<hostile::Pattern> {};

TEST_P(Hostile, RunsCleanAndChunksAlike) {
  const hostile::Pattern &pat = GetParam();
  // Checking memory moves the table array at every unlock, and a chunked run
  // unlocks it at every stop: the many-table decks are kept smaller.
  const bool tables = std::string_view(pat.name).starts_with("tables");
  const std::string deck = pat.make(tables ? 4 << 10 : 16 << 10);
  RunOptions base;
  base.format = pat.format;
  base.navigation = pat.navigation;
  const std::vector<uint32_t> plain = RunHostile(deck, base, "no stops");
  for (Resume mode : {Resume::continueReading, Resume::roundtrip}) {
    RunOptions o = base;
    o.stop.all = true;
    o.resume = mode;
    o.bufferKb = 1;
    const std::string what = mode == Resume::roundtrip ? "roundtrip" : "continue";
    EXPECT_EQ(RunHostile(deck, o, what), plain) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, Hostile, ::testing::ValuesIn(hostile::patterns()),
                         [](const ::testing::TestParamInfo<hostile::Pattern> &info) {
                           std::string n = info.param.name;
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
