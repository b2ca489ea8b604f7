// decks.h - the decks the trace tests run: the golden cases and the sample
// corpus, and a child-process runner for the converter.
#ifndef TESTS_TRACE_DECKS_H
#define TESTS_TRACE_DECKS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tracetest {

struct Deck {
  std::string name;  // test name: letters, digits and '_'
  std::string path;
  uint16_t format = 1151;
  std::vector<std::string> args;  // extra converter options (golden .args)
  bool navigation = false;        // read with WML navigation (--wml-navigation)
};

inline void PrintTo(const Deck &d, std::ostream *os) { *os << d.path; }

// tests/golden/NAME.wml, sorted by name, with NAME.args split into words.
std::vector<Deck> GoldenDecks();
// The golden decks, then the corpus decks (real at 1151, transcoded at the
// format id their SOURCES.tsv gives), then once more with WML navigation the
// real decks that hold an anchor or a do; folders that are absent are
// skipped.
std::vector<Deck> AllDecks();

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// stdinPath: the file standard input reads ("" for the test's own).
ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &stdinPath = "");

std::vector<std::string> SplitLines(const std::string &text);
std::vector<std::string> SplitWords(const std::string &text);

}  // namespace tracetest

#endif  // TESTS_TRACE_DECKS_H
