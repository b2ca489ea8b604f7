// Several documents at once on several threads: every Session has its own
// Host, current on its own thread, so each trace (and each host memory
// check) equals the one a single thread records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "wmlhost.h"

namespace {

struct DeckRun {
  std::vector<std::string> trace;
  std::vector<std::string> errors;
};

DeckRun RunDeck(const std::string &deck, wmlhost::MemoryMode memory) {
  wmlhost::RunOptions o;
  o.memory = memory;
  o.stop.all = true;  // many reads, and a state saved and restored at each
  o.resume = wmlhost::Resume::roundtrip;
  wmlhost::Session s(deck, o);
  s.runDocument();
  s.finish();
  return {s.trace(), s.memoryErrors()};
}

TEST(Threads, SessionsOnSeveralThreadsRecordWhatOneThreadRecords) {
  std::vector<std::string> decks;
  for (const auto &e : std::filesystem::directory_iterator(WML_SOURCE_DIR "/tests/golden"))
    if (e.path().extension() == ".wml") decks.push_back(*wmlhost::readFile(e.path().string()));
  std::sort(decks.begin(), decks.end());
  ASSERT_GT(decks.size(), 5u);

  for (const wmlhost::MemoryMode memory : {wmlhost::MemoryMode::checking, wmlhost::MemoryMode::fast}) {
    std::vector<DeckRun> serial;
    for (const std::string &d : decks) serial.push_back(RunDeck(d, memory));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // Each thread starts at another deck, so different decks overlap.
        for (size_t k = 0; k < decks.size(); ++k) {
          const size_t i = (k + t) % decks.size();
          const DeckRun r = RunDeck(decks[i], memory);
          if (r.trace != serial[i].trace || r.errors != serial[i].errors) ++mismatches;
        }
      });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (const DeckRun &r : serial) EXPECT_TRUE(r.errors.empty());
  }
}

}  // namespace
