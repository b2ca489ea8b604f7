// Output that waits without being held whole: the spill buffer, JSON lines
// written as the deck is read (and cut back when the deck fails).
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "convert_util.h"
#include "json_output.h"
#include "jsonl.h"
#include "spill.h"

namespace {

using wmlconv::Json;
using wmlconv::SpillBuf;

std::string Copied(SpillBuf &buf) {
  std::ostringstream out;
  EXPECT_TRUE(buf.copyTo(out));
  return out.str();
}

// Bytes written in pieces of every size, truncated back to marks before and
// after the move to the file, come back exactly, whatever the cap.
TEST(SpillBuf, KeepsEveryByteAcrossTheMoveToAFileAndTruncates) {
  std::mt19937 rng(7);
  for (size_t cap : {size_t{1}, size_t{100}, size_t{5000}, size_t{1} << 20}) {
    SpillBuf buf(cap);
    std::ostream out(&buf);
    std::string want;
    for (int step = 0; step < 400; ++step) {
      const size_t n = rng() % 3 == 0 ? rng() % 70000 : rng() % 40;
      std::string piece(n, static_cast<char>('a' + step % 26));
      if (n > 0) piece[n / 2] = '\n';
      if (rng() % 2 == 0) {
        out << piece;
      } else {
        for (char c : piece) out.put(c);  // one character at a time
      }
      want += piece;
      if (step % 37 == 36) {
        out.flush();
        const uint64_t at = rng() % (buf.size() + 1);
        buf.truncate(at);
        want.resize(at);
      }
      ASSERT_EQ(buf.size(), want.size()) << "cap " << cap << " step " << step;
    }
    out.flush();
    EXPECT_EQ(buf.spilled(), want.size() > cap) << cap;
    if (buf.spilled()) {
      EXPECT_LE(buf.memoryBytes(), size_t{128} << 10);
    }
    EXPECT_EQ(Copied(buf), want) << cap;
    buf.settle();
    EXPECT_EQ(Copied(buf), want) << "after settle, cap " << cap;
    out << "tail";
    out.flush();
    EXPECT_EQ(Copied(buf), want + "tail") << cap;
  }
}

// A JSON line holds the streamed model exactly as the model in memory
// dumps it, and a deck that fails at any point, before or after its
// document began, gets a whole line with a null document and the reason.
TEST(JsonLines, WholeLineWhereverTheDeckFails) {
  const std::string path = std::string(WML_SOURCE_DIR) + "/examples/welcome.wml";
  wmlconv::ConvertOptions o;
  o.filter = &convtest::Filter();
  o.to = wmlconv::OutputKind::json;
  int failedAfterStart = 0, converted = 0;
  for (uint64_t failAt = 0; failAt < 400; failAt += failAt < 60 ? 1 : 7) {
    o.testing.failAlloc = failAt;
    wmlconv::ConvertReport report;
    const Json model = wmlconv::DeckModel(o, path, report);
    // Into a plain stream and into a spill buffer, as the batch gives it.
    for (bool spilled : {false, true}) {
      std::ostringstream plain;
      SpillBuf buf(64);
      std::ostream intoBuf(&buf);
      std::ostream &out = spilled ? intoBuf : plain;
      std::string error;
      const int status = wmlconv::WriteJsonLine(o, path, out, error);
      out.flush();
      const std::string line = spilled ? Copied(buf) : plain.str();
      ASSERT_EQ(status, report.status) << failAt;
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.find('\n'), line.size() - 1) << failAt;
      const Json j = Json::parse(line);
      EXPECT_EQ(j["path"], path);
      EXPECT_EQ(j["document"], model) << failAt;
      EXPECT_EQ(wmlconv::DumpJson(j["document"]), wmlconv::DumpJson(model));
      if (status == 0) {
        EXPECT_TRUE(j["errors"].empty());
      } else {
        EXPECT_EQ(j["errors"], Json::array({error})) << failAt;
        EXPECT_TRUE(j["document"].is_null());
      }
    }
    if (report.status == 0) ++converted;
    else if (report.cards > 0) ++failedAfterStart;
  }
  EXPECT_GT(converted, 0);
  EXPECT_GT(failedAfterStart, 0) << "no failure came after the document began";
}

}  // namespace
