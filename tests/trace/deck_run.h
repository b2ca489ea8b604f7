// deck_run.h - one whole document through the in-process host, for the
// tests that compare the characters of differently chunked runs.
#ifndef TESTS_TRACE_DECK_RUN_H
#define TESTS_TRACE_DECK_RUN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wmlhost.h"

namespace tracetest {

struct DeckRun {
  std::vector<uint32_t> chars;
  size_t firstStop = wmlhost::Session::npos;
  size_t restore = wmlhost::Session::npos;
  uint32_t stops = 0;
};

// Runs the deck to its end with no trace kept; every failure of the run
// itself (an error result, no end-of-document break, a host-memory misuse)
// is reported here, named by `what`.
inline DeckRun RunDeck(const std::string &deck, wmlhost::RunOptions o, const std::string &what) {
  o.keepTrace = false;
  wmlhost::Session s(deck, o);
  const wmlhost::RunResult r = s.runDocument();
  s.finish();
  EXPECT_TRUE(r.ok()) << what << ": " << r.problem;
  EXPECT_TRUE(r.sawEnd) << what << ": no end-of-document break";
  const std::vector<std::string> &errors = s.memoryErrors();
  EXPECT_TRUE(errors.empty()) << what << ": " << errors.front();
  return {s.chars(), s.charsAtFirstStop(), s.charsAtRestore(), r.stops};
}

}  // namespace tracetest

#endif  // TESTS_TRACE_DECK_RUN_H
