// tables.cpp - tables handed to the host as grids.
//
// A table start measures the table first (WmlScanTable reads ahead through
// it without output), then puts the input back just after its start tag and
// lets the read loop read it again for output.  Each row goes out as its
// cells' contents separated by cell breaks, then a row-format record, one
// cell-format record per column and a row break: a row's format follows its
// cells, so it is sent when the next row starts or the table ends.
//
// curTable points into tableArray's locked block.  It is looked up again from
// curTableIndex at every read and is never kept across an unlock; nothing
// grows tableArray while a table is open (a nested table is not scanned).
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "elements/el_records.h"
#include "elements/elements.h"
#include "format/format.h"
#include "input/input.h"

namespace {

constexpr uint32_t kRowFormatSize = 28;
constexpr uint32_t kCellFormatSize = 128;
constexpr uint16_t kCellByTd = 0x0800;  // cellFlags: the cell was opened by a td
constexpr uint32_t kWhite = 0xFFFFFF;

// Columns of the current table; a table without a record has none.
uint16_t Columns(const WmlProc *p) {
  if (p->curTable == nullptr) return 0;
  return std::min<uint16_t>(p->curTable->columns, kMaxColumns);
}

void CellBreaks(uint32_t n, WmlProc *p) {
  if (n == 0) return;
  p->lastChar = 0;
  for (uint32_t i = 0; i < n; ++i) soEmitBreak(p, WML_BREAK_CELL);  // answers ignored
}

// Pads the row in progress up to the column count: k placed cells carry
// columns - k + 1 cell breaks after them.  No breaks once the row holds more
// cells than columns.
void PadRow(WmlProc *p) {
  const uint16_t columns = Columns(p);
  if (p->colIndex <= columns) CellBreaks(static_cast<uint32_t>(columns - p->colIndex) + 1, p);
}

}  // namespace

void WmlTableStart(WmlToken *tok, WmlProc *p) {
  // A table inside a table: only its entry is added here (the read loop adds
  // a second one); its rows and cells join the open table, which ends at the
  // first table end tag, where its measuring ended too.
  if (p->stateFlags & kStateTable) {
    WmlPushElement(tok, p);
    return;
  }
  p->stateFlags |= kStateTable;
  p->rowCount = 0;
  p->colIndex = 0;
  p->tableBackColor = p->backColor;
  for (uint16_t &f : p->cellFlags) f = 0;
  p->curTable = nullptr;

  // Without a record the table's content is read as ordinary content; a
  // memory failure left in status stops the read loop.
  p->curTableIndex = WmlScanTable(p);
  if (p->curTableIndex == kNoIndex) {
    p->stateFlags &= ~static_cast<uint32_t>(kStateTable);
    return;
  }
  p->curTable =
      static_cast<WmlTableRec *>(WmlArrayGet(p->curTableIndex, &p->tableArray, &p->status));
  if (p->curTable == nullptr) {
    p->curTableIndex = kNoIndex;
    p->stateFlags &= ~static_cast<uint32_t>(kStateTable);
    return;
  }
  // Reading resumes just after the table's start tag.
  if (p->curTable->tablePos != 0xFFFFFFFFu) WmlInputSeek(p->input, p->curTable->tablePos, 0);

  // One empty paragraph always precedes the table.
  if (p->lastChar != 0) WmlParaBreak(p);
  WmlParaBreak(p);
  soSetProperty(p, WML_PROP_ALIGN, WML_ALIGN_LEFT, 0, 0);  // left alignment
  soTableBegin(p);
}

void WmlRowStart(WmlProc *p) {
  if (!(p->stateFlags & kStateTable)) return;
  p->rowCount = static_cast<uint16_t>(p->rowCount + 1);
  if (p->rowCount == 1) return;  // no earlier row to close
  if (p->curTable == nullptr) return;
  PadRow(p);
  WmlEmitTableRow(p);
}

void WmlCellStart(WmlToken *tok, WmlProc *p) {
  // A cell outside any row opens one: a made-up tr goes through the row
  // start and onto the stack.
  bool inRow = false;
  for (int i = std::min<int>(p->elemTop, kElemMax - 1); i >= 0; --i) {
    if (p->elemStack[i].tagId == kTagTr) {
      inRow = true;
      break;
    }
  }
  if (!inRow) {
    WmlToken row = {kTagTr, kTokStart, kNoIndex, 0, 0};
    WmlRowStart(p);
    WmlPushElement(&row, p);
  }
  // A cell beyond the column count is not placed: it gets no record of its
  // own, so the in-cell state stays off and its text is dropped.
  if (p->colIndex >= Columns(p)) return;
  p->colIndex = static_cast<uint16_t>(p->colIndex + 1);
  if (p->colIndex > 1) {
    p->lastChar = 0;
    soEmitBreak(p, WML_BREAK_CELL);  // answer ignored
  }
  p->cellColor[p->colIndex - 1] = kWhite;
  p->cellFlags[p->colIndex - 1] |= kCellByTd;
  // Format record 5: its push switches the in-cell state on.
  WmlCharFormatPath(tok, p);
}

void WmlEmitTableRow(WmlProc *p) {
  const WmlTableRec *t = p->curTable;
  if (t == nullptr) return;
  const uint16_t columns = Columns(p);

  uint32_t row[kRowFormatSize / 4] = {};
  WmlPutWord(row, 0, 0);
  WmlPutWord(row, 4, 0);
  WmlPutWord(row, 8, 0);
  WmlPutWord(row, 12, 1);
  WmlPutWord(row, 16, t->rowSetting);
  WmlPutWord(row, 20, (t->tableFlags & 0x0400) ? 3 : (t->tableFlags & 0x0200) ? 2 : 1);
  WmlPutWord(row, 24, t->columns);
  soSetRowFormat(p, row);

  // Borders contrast with the background: each colour component inverted.
  // The columns' records differ only in width and colour: each is a fresh
  // copy of the row's common record with those two words put in.
  const uint32_t borderColor = ~p->backColor & 0x00FFFFFFu;
  uint32_t common[kCellFormatSize / 4] = {};
  WmlPutWord(common, WML_CELL_SIZE, kCellFormatSize);
  WmlPutWord(common, 24, 13);
  WmlPutWord(common, 28, 255);
  WmlPutWord(common, 36, p->tableBackColor);
  // Four border entries (width, colour, 12 zero bytes).
  for (uint32_t off = 48; off <= 108; off += 20) {
    WmlPutWord(common, off, t->borderWidth);
    WmlPutWord(common, off + 4, borderColor);
  }
  for (uint16_t c = 0; c < columns; ++c) {
    uint32_t cell[kCellFormatSize / 4];
    std::memcpy(cell, common, sizeof cell);
    WmlPutWord(cell, WML_CELL_WIDTH, t->colWidth[c]);
    WmlPutWord(cell, 32, (p->cellFlags[c] & kCellByTd) ? p->cellColor[c] : p->tableBackColor);
    soSetCellFormat(p, cell);
  }
  for (uint16_t c = 0; c < columns; ++c) p->cellFlags[c] = 0;

  p->lastChar = 0;
  p->colIndex = 0;
  const int32_t answer = soEmitBreak(p, WML_BREAK_ROW);
  if ((answer & 0xFFFF) == 1) p->status |= kStatusStop;
}

void WmlTableEnd(WmlProc *p) {
  if (!(p->stateFlags & kStateTable)) {
    // No table open: its start opened none, or a table nested in it ended it.
    p->lastChar = 0;
    soEmitBreak(p, WML_BREAK_CELL);
    WmlSetAlignment(p->curAlign, p);
    return;
  }
  p->stateFlags &= ~static_cast<uint32_t>(kStateTable);
  // Without the record (the table array could not be locked for this read)
  // the last row cannot be completed; the table is still closed.
  if (p->curTable != nullptr) {
    const uint16_t columns = Columns(p);
    if (p->colIndex == 0 && p->rowCount == 0) {
      CellBreaks(columns, p);  // neither a row nor a cell was begun
    } else {
      PadRow(p);
    }
    WmlEmitTableRow(p);
  }
  soTableEnd(p);
  p->curTableIndex = kNoIndex;
  p->curTable = nullptr;
  WmlParaBreak(p);
  WmlSetAlignment(p->curAlign, p);
}
