// The lookup of stored table records: what it finds after restores, and how
// its work grows with the number of tables (counted, not timed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "wmlhost.h"

namespace {

constexpr int kTableBegin = 40;

std::string Tables(const std::string &unit, int n) {
  std::string d = "<wml><card><p>";
  for (int i = 0; i < n; ++i) d += unit;
  return d + "</p></card></wml>";
}

uint64_t HostCalls(const wmlhost::ServiceCounts &c) {
  return c.alloc + c.lock + c.unlock + c.realloc + c.free;
}

struct Work {
  uint64_t probes = 0;
  uint64_t hostCalls = 0;
};

Work RunTables(const std::string &unit, int n, bool replay) {
  wmlhost::RunOptions o;
  o.memory = wmlhost::MemoryMode::fast;
  o.keepTrace = false;
  if (replay) {
    o.stop.all = true;
    o.resume = wmlhost::Resume::replay;
  }
  wmlhost::Session s(Tables(unit, n), o);
  const wmlhost::RunResult r = s.runDocument();
  EXPECT_TRUE(r.ok()) << r.problem;
  return {s.proc()->tableProbes, HostCalls(s.host().counts())};
}

// Twice the tables cost at most about twice the work: the records compared by
// the lookups and the host calls grow linearly (a walk over every stored
// record per table start would quadruple them).  A forward read compares no
// record at all; a replay from the first table finds each table again among
// the ordered records.
TEST(TableLookup, WorkGrowsLinearlyWithTheTables) {
  const std::string units[] = {
      "<table columns=\"2\"><tr><td>a</td><td>bc</td></tr></table>",
      "<table></table>",
  };
  for (const std::string &unit : units) {
    for (bool replay : {false, true}) {
      const Work one = RunTables(unit, 400, replay);
      const Work two = RunTables(unit, 800, replay);
      SCOPED_TRACE(unit + (replay ? ", replay" : ", forward"));
      if (!replay) {
        EXPECT_EQ(one.probes, 0u);
        EXPECT_EQ(two.probes, 0u);
      } else {
        EXPECT_GT(one.probes, 0u);
        EXPECT_LE(two.probes, one.probes * 5 / 2);
      }
      EXPECT_LE(two.hostCalls, one.hostCalls * 21 / 10 + 100);
    }
  }
}

// A host that skips a table, reads a later one, then restores to before the
// first: the first is measured and stored after the later one (out of
// position order), the later one is found again with its widths, and no
// record is stored twice, however often the restore is repeated.
TEST(TableLookup, RestoresFindTheStoredRecordsAndStoreNoOther) {
  const std::string deck =
      "<wml><card><p>start<br/>"
      "<table columns=\"1\"><tr><td>first table</td></tr></table>"
      "<br/>between "
      "<table columns=\"2\"><tr><td>second</td><td>table, longer</td></tr></table>"
      "</p></card></wml>";
  wmlhost::RunOptions o;
  o.stop = *wmlhost::parseStop("1");
  wmlhost::Session s(deck, o);
  s.open();
  s.section();
  s.read();  // stops at the br, inside the card
  std::vector<uint8_t> area(WML_SAVE_SIZE);
  s.getData(area.data());
  const uint32_t atBreak = s.tell();

  // Cell formats of each table in the order they are sent.
  auto cellFormats = [&s](size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < s.trace().size(); ++i)
      if (s.trace()[i].rfind("SOSetCellFormat", 0) == 0) out.push_back(s.trace()[i]);
    return out;
  };
  // Only the first break stops: one read goes on to the end of the deck.
  auto readToEnd = [&s] {
    s.read();
    ASSERT_EQ(s.trace().back(), "SOEmitBreak 0x2 0x0 -> 0x0");
  };

  s.seek(static_cast<uint32_t>(deck.find("between")));
  size_t mark = s.trace().size();
  readToEnd();
  const std::vector<std::string> second = cellFormats(mark);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(s.proc()->tableArray.count, 1);

  for (int pass = 0; pass < 2; ++pass) {
    s.setData(area.data());
    s.seek(atBreak);
    mark = s.trace().size();
    readToEnd();
    const std::vector<std::string> both = cellFormats(mark);
    ASSERT_EQ(both.size(), 3u) << pass;
    EXPECT_EQ(std::vector<std::string>(both.begin() + 1, both.end()), second) << pass;
    EXPECT_EQ(s.proc()->tableArray.count, 2) << pass;
  }
  const auto *first =
      static_cast<const WmlTableRec *>(WmlArrayGet(1, &s.proc()->tableArray, &s.proc()->status));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tablePos, deck.find("<tr><td>first"));
  EXPECT_EQ(first->columns, 1);
  s.finish();
  EXPECT_TRUE(s.memoryErrors().empty());
}

// Record indices end at 0xFFFE: the tables after the 65,535th are read as
// ordinary content, and none of them walks the stored records first.
TEST(TableLookup, TablesBeyondTheLastIndexCostNoWalk) {
  struct Counter : wmlhost::Sink {
    int begins = 0;
    void onCall(const wmlhost::RoutineCall &c) override { begins += c.id == kTableBegin; }
  } counter;
  wmlhost::RunOptions o;
  o.memory = wmlhost::MemoryMode::fast;
  o.keepTrace = false;
  o.sink = &counter;
  wmlhost::Session s(Tables("<table></table>", 65600), o);
  ASSERT_TRUE(s.runDocument().ok());
  EXPECT_EQ(counter.begins, 65535);
  EXPECT_EQ(s.proc()->tableProbes, 0u);
}

}  // namespace
