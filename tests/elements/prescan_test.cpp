// Table measuring: character widths, the measures of cell text, the column
// count and the column widths.
#include <gtest/gtest.h>

#include <vector>

#include "core/core.h"
#include "elements/elements.h"
#include "elements/prescan.h"

namespace {

TEST(CharWidth, TableWidthsScaleWithSizeAndOthersCountAs700) {
  struct Case {
    uint16_t code;
    uint8_t size;
    uint32_t width;
  };
  const Case cases[] = {
      {'M', 12, 708},   {' ', 12, 210},  {'~', 12, 438},   {127, 12, 0},
      {'M', 20, 1180},  // 708 * 20 * 460 / 5520 = 1180
      {'i', 8, 152},    // 228 * 8 * 460 / 5520 = 152
      {0, 12, 0},       {10, 12, 700},   {31, 12, 700},    {128, 12, 700},
      {0x4E00, 12, 700}, {0x4E00, 20, 1166}, {0xE9, 8, 466},
  };
  for (const Case &c : cases)
    EXPECT_EQ(WmlCharWidth(c.code, c.size), c.width) << "code " << c.code << " size " << int(c.size);
}

TEST(ColumnWidths, TheThreeCasesAndTheirBoundaries) {
  struct Case {
    const char *name;
    std::vector<uint32_t> minW, maxW, widths;
  };
  const Case cases[] = {
      // Longest lines total 2300 twips, under the 9360 minimum: every line fits.
      {"lines fit", {1000, 500}, {3000, 2000}, {1380, 920}},
      // Longest words alone give 10120 twips >= 9360.
      {"words fill", {12000, 10000}, {20000, 15000}, {5520, 4600}},
      // A = 1380, B = 13800, T = 9360.
      {"slack shared", {1000, 2000}, {20000, 10000}, {6075, 3284}},
      // B == T exactly is no fit: the slack formula gives 0 + 9359 * 9360 / 9360.
      {"lines exactly T", {1}, {20348}, {9359}},
      // 30 columns raise T to 10800; A = 6900, B = 11040: 230 + 138 * 3900 / 4140.
      {"T per column", std::vector<uint32_t>(30, 500), std::vector<uint32_t>(30, 800),
       std::vector<uint32_t>(30, 360)},
      // A long line: 275540 * 8440 does not fit 31 bits, yet the first column
      // still gets all the slack: 460 + 8440.
      {"long line", {1000, 1000}, {600000, 1000}, {8900, 460}},
  };
  for (const Case &c : cases) {
    const uint16_t columns = static_cast<uint16_t>(c.minW.size());
    std::vector<uint32_t> got(columns + 1, 0xEEEEEEEEu);
    WmlColumnWidths(c.minW.data(), c.maxW.data(), columns, got.data());
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end() - 1), c.widths) << c.name;
    EXPECT_EQ(got.back(), 0xEEEEEEEEu) << c.name << ": wrote beyond the columns";
  }
}

TEST(ColumnCount, AttributeAndLastRowWithinOneTo64) {
  struct Case {
    uint32_t attr, cells;
    uint16_t columns;
  };
  const Case cases[] = {
      {3, 4, 4}, {5, 2, 5}, {80, 0, 64}, {2, 70, 64}, {0, 0, 1}, {0xFFFFFFCEu, 0, 64},
  };
  for (const Case &c : cases)
    EXPECT_EQ(WmlTableColumnCount(c.attr, c.cells), c.columns) << c.attr << ", " << c.cells;
}

// Feeds a cell's text at 12 points in a single-byte document.
void Text(WmlTableMeasure &m, const char *s) {
  for (; *s != 0; ++s) m.Char(static_cast<uint8_t>(*s), 12, false);
}

TEST(TableMeasure, WhiteSpaceRunsCountOnceAndBreakWords) {
  WmlTableMeasure m;
  m.RowStart();
  m.CellStart();
  Text(m, "a  \t b");  // a, one space, b: 362 + 210 + 384
  m.RecordWord();
  EXPECT_EQ(m.maxW[0], 956u);
  EXPECT_EQ(m.minW[0], 384u);

  WmlTableMeasure n;
  n.CellStart();  // a cell without a row opens one
  Text(n, "a\nb");  // the line feed counts as a character outside the table
  n.RecordWord();
  EXPECT_EQ(n.maxW[0], 362u + 700u + 384u);
  EXPECT_EQ(n.CellsInLastRow(), 1u);
}

TEST(TableMeasure, CellsMeasureTheirOwnColumnsAndTheLastWordOfARowCounts) {
  WmlTableMeasure m;
  m.RowStart();
  m.CellStart();
  Text(m, "ab");
  m.CellEnd();
  Text(m, "mmmm");  // between cells: not measured
  m.CellStart();
  Text(m, "cde");   // the row's last word, recorded by the next row start
  m.RowEnd();
  m.RowStart();
  m.CellStart();
  Text(m, "x");
  m.RecordWord();
  EXPECT_EQ(m.minW[0], 362u + 384u);         // "ab" is longer than "x"
  EXPECT_EQ(m.minW[1], 348u + 402u + 348u);  // "cde"
  EXPECT_EQ(m.maxW[1], 348u + 402u + 348u);
  EXPECT_EQ(m.minW[2], 0u);
  EXPECT_EQ(m.CellsInLastRow(), 1u);
}

TEST(TableMeasure, BreaksImagesAndDoubleByteCharacters) {
  // A p or br ends the line and the word; a space after it counts nothing.
  WmlTableMeasure m;
  m.CellStart();
  Text(m, "ab");
  m.LineBreak();
  Text(m, " c");
  m.RecordWord();
  EXPECT_EQ(m.maxW[0], 746u);
  EXPECT_EQ(m.minW[0], 746u);

  // An image sets the column's longest word outright, lowering it here; it
  // counts also outside a cell.
  WmlTableMeasure i;
  i.CellStart();
  Text(i, "mmmmm");
  i.CellEnd();
  i.LineBreak();
  i.Image(326);
  i.RecordWord();
  EXPECT_EQ(i.minW[0], 326u);
  EXPECT_EQ(i.maxW[0], 5u * 632u);

  // In a double-byte document each such character is a word of its own.
  for (bool multiByte : {true, false}) {
    WmlTableMeasure d;
    d.CellStart();
    d.Char(0x4E00, 12, multiByte);
    d.Char(0x4E8C, 12, multiByte);
    d.RecordWord();
    EXPECT_EQ(d.maxW[0], 1400u);
    EXPECT_EQ(d.minW[0], multiByte ? 0u : 1400u);
  }
}

TEST(TableMeasure, CellsBeyondTheLastColumnAreNotMeasured) {
  WmlTableMeasure m;
  m.RowStart();
  for (int c = 0; c < 70; ++c) {
    m.CellStart();
    Text(m, "w");
    m.Image(32);
  }
  m.RecordWord();
  EXPECT_EQ(m.CellsInLastRow(), 70u);
  EXPECT_EQ(m.maxW[63], 552u + 32u);  // w and the image
}

}  // namespace
