// The recording host: trace values, the answers it gives (string ids,
// reference words, stops), the host loop under each resume mode, and the
// checks it makes (user words, leaks, a filter that never ends).
#include <gtest/gtest.h>

#include <algorithm>

#include "wmlhost.h"

namespace {

using wmlhost::Resume;
using wmlhost::RunOptions;
using wmlhost::Session;

// Keeps the calls the host makes into the filter, which the trace marks with "> ", in their order.
// The filter's own calls back to the host, such as SOAddString, carry no mark.
std::vector<std::string> HostLines(const std::vector<std::string> &trace) {
  std::vector<std::string> out;
  for (const std::string &l : trace)
    if (l.rfind("> ", 0) == 0) out.push_back(l);
  return out;
}

// Compares from the start of the line and knows no word ends, so a prefix ending in a number also
// matches longer numbers.
std::vector<std::string> Matching(const std::vector<std::string> &trace, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &l : trace)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

TEST(TraceValues, Formats) {
  EXPECT_EQ(wmlhost::hex(0), "0x0");
  EXPECT_EQ(wmlhost::hex(0x1cd), "0x1cd");
  EXPECT_EQ(wmlhost::hex(0xFFFFFFFFu), "0xffffffff");
  // Printable ASCII up to the tilde stays as it is, quotes and backslashes get a backslash, and
  // other bytes become two hex digits. The 16-bit form below uses four.
  EXPECT_EQ(wmlhost::quote8("a\"b\\c ~\x7f\n\xe9"), R"("a\"b\\c ~\x7f\x0a\xe9")");
  // A null pointer prints without quotes, so it differs from the text "null".
  EXPECT_EQ(wmlhost::quote8(nullptr), "null");
  const uint16_t w[] = {'a', '"', '\\', 0x1F, 0x7F, 0xE9, 0x4E2D, 0};
  EXPECT_EQ(wmlhost::quote16(w), R"(u"a\"\\\u001f\u007f\u00e9\u4e2d")");
  const uint8_t rec[] = {6, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  // Takes a length in bytes and prints 32-bit little-endian words: 78 56 34 12 becomes 0x12345678.
  EXPECT_EQ(wmlhost::recordWords(rec, sizeof rec), "{0x6,0x12345678,0xffffffff}");
}

TEST(StopOption, Parses) {
  struct Case {
    const char *text;
    bool valid;
    bool all;
    std::vector<uint32_t> breaks;
  };
  // Breaks are numbered from 1, so 0 is refused. A list keeps the order given, empty items are
  // errors, and a number too large for 32 bits is refused, not cut.
  const Case cases[] = {
      {"all", true, true, {}},        {"3", true, false, {3}},  {"1,4,2", true, false, {1, 4, 2}},
      {"0", false, false, {}},        {"", false, false, {}},   {"1,", false, false, {}},
      {",1", false, false, {}},       {"1;2", false, false, {}}, {"x", false, false, {}},
      {"99999999999", false, false, {}},
  };
  for (const Case &c : cases) {
    const auto p = wmlhost::parseStop(c.text);
    EXPECT_EQ(p.has_value(), c.valid) << c.text;
    if (p && c.valid) {
      EXPECT_EQ(p->all, c.all) << c.text;
      EXPECT_EQ(p->breaks, c.breaks) << c.text;
    }
  }
  EXPECT_EQ(wmlhost::parseResume("roundtrip"), Resume::roundtrip);
  EXPECT_FALSE(wmlhost::parseResume("again"));
}

constexpr char kLinks[] =
    "<wml><card><p><a href=\"a.wml\">x</a> <a href=\"b.wml\" title=\"T\">y</a></p></card></wml>";

TEST(RecordingHost, AnswersStringIdsAndReferenceWordsInCallOrder) {
  Session s(kLinks);
  const wmlhost::RunResult r = s.runDocument();
  ASSERT_TRUE(r.ok()) << r.problem;
  // The third argument is the text's length, 5 for "a.wml" and 1 for "T". Ids count up from 1
  // across targets and titles alike.
  EXPECT_EQ(Matching(s.trace(), "SOAddString"),
            (std::vector<std::string>{"SOAddString u\"a.wml\" 0x30100 0x5 -> 0x1",
                                      "SOAddString u\"b.wml\" 0x30100 0x5 -> 0x2",
                                      "SOAddString u\"T\" 0x30100 0x1 -> 0x3"}));
  EXPECT_EQ(Matching(s.trace(), "SOLinkDefBegin"),
            (std::vector<std::string>{"SOLinkDefBegin -> 0x5e000001",
                                      "SOLinkDefBegin -> 0x5e000002"}));
  // The stored reference goes back to the host inside the range record.
  const auto ranges = Matching(s.trace(), "SOTaggedRangeBegin 0x8003000c");
  ASSERT_EQ(ranges.size(), 2u);
  // The last word is the title's string id: 0xffffffff for the first link, which has no title, and
  // 0x3 for the second.
  EXPECT_NE(ranges[0].find("{0x0,0x5e000001,0xffffffff}"), std::string::npos) << ranges[0];
  EXPECT_NE(ranges[1].find("{0x1,0x5e000002,0x3}"), std::string::npos) << ranges[1];
  // Ends the session first, so that the errors read below also cover what its shutdown left
  // behind.
  s.finish();
  EXPECT_TRUE(s.memoryErrors().empty());
}

// Three paragraphs: each p start breaks the line that holds text.
constexpr char kParas[] = "<wml><card><p>a</p><p>b</p><p>c</p><p>d</p></card></wml>";

TEST(RecordingHost, StopsAtTheChosenBreaksOnly) {
  RunOptions o;
  o.stop = *wmlhost::parseStop("2");
  Session s(kParas, o);
  const wmlhost::RunResult r = s.runDocument();
  ASSERT_TRUE(r.ok()) << r.problem;
  const auto breaks = Matching(s.trace(), "SOEmitBreak 0x1");
  // At least three are needed to show a break on either side of the chosen one being answered with
  // 0.
  ASSERT_GE(breaks.size(), 3u);
  for (size_t i = 0; i < breaks.size(); ++i)
    EXPECT_EQ(breaks[i], i == 1 ? "SOEmitBreak 0x1 0x0 -> 0x1" : "SOEmitBreak 0x1 0x0 -> 0x0");
  EXPECT_EQ(r.stops, 1u);
  // One read runs up to the stop and a second carries on to the end.
  EXPECT_EQ(r.reads, 2u);
  EXPECT_EQ(Matching(s.trace(), "SOEmitBreak 0x2"),
            std::vector<std::string>{"SOEmitBreak 0x2 0x0 -> 0x0"});
  EXPECT_EQ(HostLines(s.trace()).back(), "> VwStreamClose");
}

TEST(RecordingHost, RoundtripSavesAndRestoresBetweenReads) {
  RunOptions o;
  o.stop = *wmlhost::parseStop("1");
  o.resume = Resume::roundtrip;
  Session s(kParas, o);
  ASSERT_TRUE(s.runDocument().ok());
  const auto lines = HostLines(s.trace());
  // Must hold before the fixed indexes below are used. One stop gives two reads, with a save, a
  // tell, a restore and a seek between them.
  ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "> VwStreamOpen 0x47f");
  EXPECT_EQ(lines[1], "> VwStreamSection");
  EXPECT_EQ(lines[2], "> VwStreamRead");
  EXPECT_EQ(lines[3], "> VwGetData");
  ASSERT_EQ(lines[4].rfind("> VwStreamTell 0x", 0), 0u);
  EXPECT_EQ(lines[5], "> VwSetData");
  // "> VwStreamTell " is 15 characters long, so the rest is the position, which must come back
  // unchanged in the seek. The assertion on the prefix keeps substr within the string.
  EXPECT_EQ(lines[6], "> VwStreamSeek " + lines[4].substr(15));
  EXPECT_EQ(lines[7], "> VwStreamRead");
  EXPECT_EQ(lines[8], "> VwStreamClose");
}

TEST(RecordingHost, ReplayRestoresTheBreakCount) {
  RunOptions o;
  o.stop = *wmlhost::parseStop("1,2");
  o.resume = Resume::replay;
  Session s(kParas, o);
  ASSERT_TRUE(s.runDocument().ok());
  const std::vector<std::string> &t = s.trace();
  const auto seek = std::find_if(t.begin(), t.end(),
                                 [](const std::string &l) { return l.rfind("> VwStreamSeek", 0) == 0; });
  ASSERT_NE(seek, t.end());
  const auto save = std::find(t.begin(), t.end(), "> VwGetData");
  // The trace must show the save before the rewind, or the ranges compared below would be
  // meaningless.
  ASSERT_LT(save, seek);
  auto answers = [](auto from, auto to) {
    std::vector<std::string> out;
    for (auto it = from; it != to; ++it)
      if (it->rfind("SOEmitBreak", 0) == 0) out.push_back(*it);
    return out;
  };
  // The lines from the first save to the rewind are the first pass; those after the rewind repeat
  // it from the saved state.
  const auto firstPass = answers(save, seek);
  const auto replayed = answers(seek, t.end());
  EXPECT_EQ(replayed, firstPass);
  // Break 2 stops the first pass after the save made at break 1. The replay can match only if the
  // break count goes back too; without a stop in this range, equal answers would prove little.
  EXPECT_NE(std::find(firstPass.begin(), firstPass.end(), "SOEmitBreak 0x1 0x0 -> 0x1"),
            firstPass.end());
  EXPECT_EQ(std::count(t.begin(), t.end(), "> VwSetData"), 1);
}

TEST(RecordingHost, WrongUserWordsFailTheRun) {
  Session s(kParas);
  // Overwrites the user words after the session has set up the instance, so the run meets values
  // it does not expect.
  VwSetUser(1, 2, s.proc());
  const wmlhost::RunResult r = s.runDocument();
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(s.userWordsOk());
  EXPECT_NE(std::find(s.trace().begin(), s.trace().end(), "! user words"), s.trace().end());
}

TEST(RecordingHost, NoInstanceMeansNothingRuns) {
  RunOptions o;
  // Fails the session's first allocation, which leaves it without an instance. The trace stays
  // empty, without even an open or a close, and finish() must still work.
  o.failAlloc = 1;
  Session s(kParas, o);
  EXPECT_FALSE(s.ready());
  const wmlhost::RunResult r = s.runDocument();
  EXPECT_TRUE(r.allocProcFailed);
  EXPECT_TRUE(s.trace().empty());
  s.finish();
  EXPECT_TRUE(s.memoryErrors().empty());
}

TEST(RecordingHost, ReadsAreCapped) {
  RunOptions o;
  o.stop.all = true;
  // Stopping at all breaks makes this deck need more than two reads, so the cap ends the run and
  // the problem text says so.
  o.maxReads = 2;
  Session s(kParas, o);
  const wmlhost::RunResult r = s.runDocument();
  EXPECT_FALSE(r.completed);
  EXPECT_NE(r.problem.find("did not end"), std::string::npos) << r.problem;
  EXPECT_EQ(r.reads, 2u);
}

TEST(RecordingHost, UnreadLeaksAbortTheTest) {
  // The statement runs in a child process. Its inner block destroys the session with the 4-byte
  // leak unread, and the message is matched against the child's error output.
  EXPECT_DEATH(
      {
        Session s(kParas);
        SYSNativeAlloc(4);
      },
      "never freed");
}

}  // namespace
