// Host memory failures: for a few small decks, the N-th allocation (or lock)
// fails, for every N up to the calls of a clean run.  Every run must end
// without a crash, a misuse of host memory or a leak.
#include <gtest/gtest.h>

#include <algorithm>

#include "decks.h"
#include "wmlhost.h"

namespace {

using wmlhost::RunOptions;
using wmlhost::Session;

struct SweepCase {
  std::string name;
  std::string path;
  bool stopAll;
  bool navigation = false;
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

std::vector<SweepCase> Cases() {
  const std::string src = WML_SOURCE_DIR;
  std::vector<SweepCase> cases = {
      {"welcome", src + "/examples/welcome.wml", false, false},
      {"welcome_stops", src + "/examples/welcome.wml", true, false},
  };
  // The smallest golden decks (a few kinds of markup each).
  std::vector<tracetest::Deck> golden = tracetest::GoldenDecks();
  std::sort(golden.begin(), golden.end(), [](const auto &a, const auto &b) {
    return wmlhost::readFile(a.path)->size() < wmlhost::readFile(b.path)->size();
  });
  for (size_t i = 0; i < golden.size() && i < 3; ++i)
    cases.push_back({"golden_" + golden[i].name, golden[i].path, false, false});
  // Anchors and a do, whose reading ahead takes blocks of its own.
  for (const char *name : {"nav_anchor", "nav_do"}) {
    std::string file = name;
    file[3] = '-';
    cases.push_back({std::string("golden_") + name + "_stops", src + "/tests/golden/" + file + ".wml",
                     true, true});
  }
  return cases;
}

enum class Fail { alloc, lock };

void Sweep(const SweepCase &c, Fail kind) {
  const std::optional<std::string> deck = wmlhost::readFile(c.path);
  ASSERT_TRUE(deck) << c.path;
  RunOptions base;
  base.keepTrace = false;
  base.stop.all = c.stopAll;
  base.resume = wmlhost::Resume::roundtrip;
  base.navigation = c.navigation;
  uint64_t calls;
  {
    Session clean(*deck, base);
    ASSERT_TRUE(clean.runDocument().ok());
    clean.finish();
    ASSERT_TRUE(clean.memoryErrors().empty());
    calls = kind == Fail::alloc ? clean.host().counts().alloc : clean.host().counts().lock;
  }
  for (uint64_t n = 1; n <= calls; ++n) {
    RunOptions o = base;
    (kind == Fail::alloc ? o.failAlloc : o.failLock) = n;
    Session s(*deck, o);
    const wmlhost::RunResult r = s.runDocument();
    s.finish();
    const std::vector<std::string> &errors = s.memoryErrors();
    EXPECT_TRUE(errors.empty()) << c.path << " call " << n << ": " << errors.front();
    EXPECT_TRUE(r.completed || r.allocProcFailed) << c.path << " call " << n << ": " << r.problem;
  }
}

class FailureSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FailureSweep, EveryAllocation) { Sweep(GetParam(), Fail::alloc); }
TEST_P(FailureSweep, EveryLock) { Sweep(GetParam(), Fail::lock); }

INSTANTIATE_TEST_SUITE_P(Decks, FailureSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SweepCase> &info) {
                           return info.param.name;
                         });

}  // namespace
