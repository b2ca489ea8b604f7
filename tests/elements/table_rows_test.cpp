// Table rows, cells and the table end, on a measured table record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder.h"
#include "core/core.h"
#include "elements/elements.h"
#include "format/format.h"

namespace {

using eltest::g_lines;
using Lines = std::vector<std::string>;

const std::string kCellBreak = "SOEmitBreak 0x14 0x0";
const std::string kRowBreak = "SOEmitBreak 0x13 0x0";

struct TableTest : eltest::ElementFixture {
  WmlTableRec rec{};

  // An open table of `columns` columns inside a card, as a table start
  // leaves it.
  void SetUp() override {
    Open("<wml><card><table></table></card></wml>");
    p->stateFlags = kStateWml | kStateCard;
  }
  void OpenTable(uint16_t columns) {
    rec = WmlTableRec{};
    rec.columns = columns;
    rec.borderWidth = columns ? 15 : 0;
    rec.rowSetting = columns ? 15 : 0;
    rec.tableFlags = 0x0100;
    for (uint16_t c = 0; c < columns; ++c) rec.colWidth[c] = 1000u + c;
    p->stateFlags |= kStateTable;
    p->curTable = &rec;
    p->curTableIndex = 0;
    p->rowCount = 0;
    p->colIndex = 0;
    p->tableBackColor = p->backColor;
    for (uint16_t &f : p->cellFlags) f = 0;
  }
  WmlToken Start(uint8_t tagId) {
    WmlToken t = {tagId, kTokStart, kNoIndex, 0, 0};
    p->attrCount = 0;
    WmlStartElement(&t, p);
    return t;
  }
  // A start tag handled and pushed, as the read loop does.
  void StartAndPush(uint8_t tagId) {
    WmlToken t = Start(tagId);
    WmlPushElement(&t, p);
  }
  // Cell breaks before the first row-format record, and the number of
  // cell-format records after it.
  static int BreaksBeforeRow(const Lines &l) {
    int n = 0;
    for (const std::string &s : l) {
      if (s.rfind("SOSetRowFormat", 0) == 0) break;
      n += s == kCellBreak;
    }
    return n;
  }
  static int Count(const Lines &l, const std::string &prefix) {
    int n = 0;
    for (const std::string &s : l) n += s.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(TableTest, TableEndCompletesTheLastRow) {
  struct Case {
    uint16_t columns, rowCount, colIndex;
    int cellBreaks;
  };
  const Case cases[] = {
      {3, 1, 1, 3}, {3, 1, 3, 1}, {3, 1, 0, 4},  // k cells: columns - k + 1
      {3, 0, 0, 3},                              // neither row nor cell begun
      {3, 1, 4, 0},                              // more cells than columns
      {0, 0, 0, 0}, {0, 1, 0, 1},
  };
  for (const Case &c : cases) {
    OpenTable(c.columns);
    p->rowCount = c.rowCount;
    p->colIndex = c.colIndex;
    p->lastChar = 'x';
    g_lines.clear();
    WmlTableEnd(p);
    const std::string name = std::to_string(c.columns) + " columns, row " +
                             std::to_string(c.rowCount) + ", cell " + std::to_string(c.colIndex);
    EXPECT_EQ(BreaksBeforeRow(g_lines), c.cellBreaks) << name;
    EXPECT_EQ(Count(g_lines, "SOSetCellFormat"), c.columns) << name;
    ASSERT_GE(g_lines.size(), 5u) << name;
    const Lines tail(g_lines.end() - 5, g_lines.end());
    EXPECT_EQ(tail, (Lines{kRowBreak, "SOTableEnd", "SOEmitBreak 0x1 0x0",
                           "SOSetProperty 0xc 0x1 0x0 0x0", "SOSetProperty 0x14 0x0 0x0 0x2"}))
        << name;
    EXPECT_FALSE(p->stateFlags & kStateTable) << name;
    EXPECT_EQ(p->curTableIndex, kNoIndex) << name;
    EXPECT_EQ(p->curTable, nullptr) << name;
  }
}

TEST_F(TableTest, TableEndWithoutAnOpenTableOrWithoutItsRecord) {
  // No table open: one cell break and the alignment in force.
  p->curAlign = kAlignJustify;
  WmlTableEnd(p);
  EXPECT_EQ(g_lines, (Lines{kCellBreak, "SOSetProperty 0xc 0x4 0x0 0x0",
                            "SOSetProperty 0x14 0x0 0x0 0x2"}));

  // Open, but the record could not be fetched for this read: the last row is
  // not completed; the table is still ended.
  OpenTable(3);
  p->curTable = nullptr;
  p->rowCount = 1;
  p->colIndex = 1;
  p->curAlign = kAlignLeft;
  g_lines.clear();
  WmlTableEnd(p);
  EXPECT_EQ(g_lines, (Lines{"SOTableEnd", "SOEmitBreak 0x1 0x0", "SOSetProperty 0xc 0x1 0x0 0x0",
                            "SOSetProperty 0x14 0x0 0x0 0x2"}));
  EXPECT_FALSE(p->stateFlags & kStateTable);
  EXPECT_EQ(p->curTableIndex, kNoIndex);
}

TEST_F(TableTest, RowOutputRecords) {
  OpenTable(2);
  rec.tableFlags = 0x0400;  // centred: row alignment 3
  rec.colWidth[0] = 6075;
  rec.colWidth[1] = 3284;
  p->backColor = 0x102030;  // borders take the complement
  p->tableBackColor = 0x102030;
  p->cellFlags[0] = 0x0800;  // opened by a td
  p->cellColor[0] = 0xFFFFFF;
  p->colIndex = 1;
  p->lastChar = 'x';
  WmlEmitTableRow(p);
  const std::string border = "0xf,0xefdfcf,0x0,0x0,0x0,";
  const std::string borders = border + border + border + "0xf,0xefdfcf,0x0,0x0,0x0";
  EXPECT_EQ(g_lines,
            (Lines{"SOSetRowFormat {0x0,0x0,0x0,0x1,0xf,0x3,0x2}",
                   "SOSetCellFormat {0x80,0x0,0x0,0x0,0x17bb,0x0,0xd,0xff,0xffffff,0x102030,0x0,"
                   "0x0," + borders + "}",
                   "SOSetCellFormat {0x80,0x0,0x0,0x0,0xcd4,0x0,0xd,0xff,0x102030,0x102030,0x0,"
                   "0x0," + borders + "}",
                   kRowBreak}));
  EXPECT_EQ(p->cellFlags[0], 0);
  EXPECT_EQ(p->colIndex, 0);
  EXPECT_EQ(p->lastChar, 0);
  EXPECT_EQ(p->status, 0);

  // A row break answered with 1 in its low 16 bits asks to stop; a cell
  // break never does.
  rec.tableFlags = 0x0200;
  eltest::g_breakAnswer = 0x10001;
  g_lines.clear();
  WmlEmitTableRow(p);
  EXPECT_EQ(g_lines.front(), "SOSetRowFormat {0x0,0x0,0x0,0x1,0xf,0x2,0x2}");
  EXPECT_EQ(p->status, kStatusStop);
  p->status = 0;
  Start(kTagTd);
  Start(kTagTd);
  EXPECT_EQ(p->status, 0);
}

TEST_F(TableTest, RowsAndCells) {
  OpenTable(3);
  // The first row closes nothing.
  StartAndPush(kTagTr);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_EQ(p->rowCount, 1);

  // Placed cells are separated by cell breaks and marked for shading; their
  // records switch the in-cell state on.
  WmlToken td1 = Start(kTagTd);
  EXPECT_TRUE(g_lines.empty());
  p->lastChar = 'x';
  WmlToken td2 = Start(kTagTd);
  EXPECT_EQ(g_lines, Lines{kCellBreak});
  EXPECT_EQ(p->lastChar, 0);
  EXPECT_EQ(td1.charAttrIndex, td2.charAttrIndex);
  ASSERT_NE(td1.charAttrIndex, kNoIndex);
  const auto *cell = static_cast<const WmlCharAttr *>(
      WmlArrayGet(td1.charAttrIndex, &p->charAttrArray, &p->status));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->stateBits, 0x8000u);
  EXPECT_EQ(p->cellFlags[0], 0x0800);
  EXPECT_EQ(p->cellFlags[1], 0x0800);
  EXPECT_EQ(p->cellFlags[2], 0);
  Start(kTagTd);
  // A fourth cell is not placed: nothing is sent and it gets no record.
  g_lines.clear();
  EXPECT_EQ(Start(kTagTd).charAttrIndex, kNoIndex);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_EQ(p->colIndex, 3);

  // The next row closes this one: columns - colIndex + 1 = 1 cell break, the
  // row output, the row break.
  Start(kTagTr);
  EXPECT_EQ(BreaksBeforeRow(g_lines), 1);
  EXPECT_EQ(Count(g_lines, "SOSetCellFormat"), 3);
  EXPECT_EQ(g_lines.back(), kRowBreak);

  // A row without cells carries columns + 1 cell breaks.
  g_lines.clear();
  Start(kTagTr);
  EXPECT_EQ(BreaksBeforeRow(g_lines), 4);
  EXPECT_EQ(p->rowCount, 3);
}

TEST_F(TableTest, ACellOutsideARowOpensOne) {
  OpenTable(2);
  const int16_t top = p->elemTop;
  WmlToken td = Start(kTagTd);
  EXPECT_EQ(p->rowCount, 1);
  ASSERT_EQ(p->elemTop, top + 1);
  EXPECT_EQ(p->elemStack[p->elemTop].tagId, kTagTr);
  EXPECT_EQ(p->colIndex, 1);
  EXPECT_NE(td.charAttrIndex, kNoIndex);
  EXPECT_TRUE(g_lines.empty());

  // With a row open (the made-up one), the next cell opens none; once it is
  // gone, another implicit row closes the first.
  Start(kTagTd);
  EXPECT_EQ(p->elemTop, top + 1);
  p->elemTop = top;
  g_lines.clear();
  Start(kTagTd);
  EXPECT_EQ(p->rowCount, 2);
  EXPECT_EQ(BreaksBeforeRow(g_lines), 1);
  EXPECT_EQ(Count(g_lines, "SOSetCellFormat"), 2);
}

}  // namespace
