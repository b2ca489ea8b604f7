// Output in chunks: stopping at every break and resuming (by continuing, by a
// save/restore round trip, by a later replay of the saved state) and a 1 KB
// input buffer must not change the characters a deck yields.  Runs every
// golden deck and every corpus deck in-process.
#include <gtest/gtest.h>

#include "deck_run.h"
#include "decks.h"
#include "wmlhost.h"

namespace {

using tracetest::Deck;
using tracetest::DeckRun;
using tracetest::RunDeck;
using wmlhost::Resume;
using wmlhost::RunOptions;
using wmlhost::Session;

class Chunked : public ::testing::TestWithParam<Deck> {};

TEST_P(Chunked, SameCharactersWhateverTheChunks) {
  const Deck &d = GetParam();
  const std::optional<std::string> deck = wmlhost::readFile(d.path);
  ASSERT_TRUE(deck);
  RunOptions base;
  base.format = d.format;
  base.navigation = d.navigation;
  const DeckRun plain = RunDeck(*deck, base, "no stops");

  RunOptions stopAll = base;
  stopAll.stop.all = true;
  for (Resume mode : {Resume::continueReading, Resume::roundtrip}) {
    RunOptions o = stopAll;
    o.resume = mode;
    const std::string what = mode == Resume::roundtrip ? "roundtrip" : "continue";
    EXPECT_EQ(RunDeck(*deck, o, what).chars, plain.chars) << what;
  }

  RunOptions replay = stopAll;
  replay.resume = Resume::replay;
  const DeckRun r = RunDeck(*deck, replay, "replay");
  if (r.stops > 0) {
    ASSERT_NE(r.firstStop, Session::npos);
    ASSERT_NE(r.restore, Session::npos);
    ASSERT_LE(r.firstStop, r.restore);
    const std::vector<uint32_t> firstPass(r.chars.begin() + static_cast<ptrdiff_t>(r.firstStop),
                                          r.chars.begin() + static_cast<ptrdiff_t>(r.restore));
    const std::vector<uint32_t> replayed(r.chars.begin() + static_cast<ptrdiff_t>(r.restore),
                                         r.chars.end());
    EXPECT_EQ(replayed, firstPass) << "replay";
  }

  RunOptions small = base;
  small.bufferKb = 1;
  EXPECT_EQ(RunDeck(*deck, small, "1 KB buffer").chars, plain.chars);
  small.stop.all = true;
  small.resume = Resume::roundtrip;
  EXPECT_EQ(RunDeck(*deck, small, "1 KB buffer, roundtrip").chars, plain.chars);
}

INSTANTIATE_TEST_SUITE_P(Decks, Chunked, ::testing::ValuesIn(tracetest::AllDecks()),
                         [](const ::testing::TestParamInfo<Deck> &info) { return info.param.name; });

}  // namespace
