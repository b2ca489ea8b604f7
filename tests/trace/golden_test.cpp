// Golden traces: every tests/golden/NAME.wml runs through the converter
// (`wmlconv --to trace`, the shared library, options from NAME.args) and its
// trace must equal NAME.trace line for line.
#include <gtest/gtest.h>

#include <sstream>

#include "decks.h"
#include "wmlhost.h"

namespace {

using tracetest::Deck;

// The first difference with a few lines of context, numbered from 1.
std::string FirstDifference(const std::vector<std::string> &want,
                            const std::vector<std::string> &got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  std::ostringstream m;
  m << "first difference at line " << i + 1 << " (expected " << want.size() << " lines, got "
    << got.size() << ")\n";
  const size_t from = i >= 2 ? i - 2 : 0;
  for (size_t k = from; k < i + 4 && (k < want.size() || k < got.size()); ++k) {
    const std::string w = k < want.size() ? want[k] : "<end>";
    const std::string g = k < got.size() ? got[k] : "<end>";
    if (w == g)
      m << "  " << k + 1 << "   " << w << "\n";
    else
      m << "  " << k + 1 << " - " << w << "\n  " << k + 1 << " + " << g << "\n";
  }
  return m.str();
}

class Golden : public ::testing::TestWithParam<Deck> {};

TEST_P(Golden, TraceMatches) {
  const Deck &d = GetParam();
  std::string tracePath = d.path.substr(0, d.path.size() - 4) + ".trace";
  const std::optional<std::string> expected = wmlhost::readFile(tracePath);
  ASSERT_TRUE(expected) << "missing " << tracePath;
  std::vector<std::string> argv = {WML_CONV_PATH, "--filter", WML_FILTER_PATH, "--to", "trace"};
  argv.insert(argv.end(), d.args.begin(), d.args.end());
  argv.push_back(d.path);
  const tracetest::ProcessResult r = tracetest::RunProcess(argv);
  const std::vector<std::string> want = tracetest::SplitLines(*expected);
  const std::vector<std::string> got = tracetest::SplitLines(r.out);
  // A deck the filter gives up on (SOAbort) ends the converter with status 1.
  bool aborted = false;
  for (const std::string &line : want) aborted |= line.rfind("SOAbort ", 0) == 0;
  EXPECT_EQ(r.status, aborted ? 1 : 0) << r.err;
  if (want != got) ADD_FAILURE() << d.path << ": " << FirstDifference(want, got);
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(tracetest::GoldenDecks()),
                         [](const ::testing::TestParamInfo<Deck> &info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);

}  // namespace
