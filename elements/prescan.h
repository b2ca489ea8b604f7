// prescan.h - the measuring behind the table pre-scan, kept apart from the
// token reading so that its arithmetic can be exercised on its own.
//
// Widths are in scan units (1000 scan units are 460 twips) until the column
// widths are derived, which are in twips.
#ifndef PRESCAN_H
#define PRESCAN_H

#include <cstdint>

#include "core/wml_types.h"

// Per-column measures of one table as its tokens are read: for every column
// the longest word (minW) and the longest line (maxW).
struct WmlTableMeasure {
  uint32_t minW[kMaxColumns] = {};
  uint32_t maxW[kMaxColumns] = {};
  uint32_t col = 1;          // current column, from 1
  bool rowOpen = false;
  bool cellOpened = false;   // a cell has been opened in the open row
  bool measuring = false;    // inside a cell's text
  uint32_t line = 0;         // width of the current line
  uint32_t word = 0;         // width of the current word
  uint16_t prev = 0;         // previous character measured; 32 after a break

  void RecordWord();
  void RowStart();
  void CellStart();
  void CellEnd() { measuring = false; }
  void RowEnd() {
    rowOpen = false;
    measuring = false;
  }
  void LineBreak();                       // p or br start
  void Image(uint32_t grow);              // grow: scan units added to the line
  // A character of the document at the measuring size; multiByteSet when the
  // document's character set is a double-byte one.
  void Char(uint16_t code, uint8_t size, bool multiByteSet);
  // Cells opened in the row read last.
  uint32_t CellsInLastRow() const { return cellOpened ? col : 0; }
};

// Column count of a measured table: the larger of the columns attribute (at
// most 64) and the cells of the last row, at least 1 and at most 64.
uint16_t WmlTableColumnCount(uint32_t columnsAttr, uint32_t cellsInLastRow);

// Derives the column widths in twips of columns 0 to columns - 1 from the
// measures; entries at and beyond columns are left alone.
void WmlColumnWidths(const uint32_t *minW, const uint32_t *maxW, uint16_t columns,
                     uint32_t *colWidth);

#endif  // PRESCAN_H
