// prescan.cpp - measuring a table ahead of its output.
//
// WmlScanTable reads from just after a table's start tag through its end
// tag without emitting anything, measures every cell's text with the fixed
// character widths, and keeps the table's column count, alignment and column
// widths in a WmlTableRec in tableArray.  The record is keyed by the input
// position just after the start tag, so a table met again at the same place
// (after the host restored an earlier state) keeps its widths and is not
// read ahead again.  The caller puts the input back; the scan leaves it
// where it stopped, and it leaves the decoder and the token reader as the
// reading ahead left them.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/wml_block.h"
#include "elements/el_records.h"
#include "elements/elements.h"
#include "elements/prescan.h"
#include "format/format.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/wml_init.h"

namespace {

constexpr uint32_t kNoPos = 0;  // no table ends at offset 0: never matches

// Twips per 1000 scan units.
constexpr int64_t kTwipsPer1000 = 460;

uint16_t TableFlagsFor(uint16_t align, uint16_t curAlign) {
  switch (align) {
    case kAlignCenter: return 0x0400;
    case kAlignRight: return 0x0200;
    case kAlignLeft: return 0x0100;
    default: break;  // none or justified: the alignment in force
  }
  if (curAlign == kAlignCenter) return 0x0400;
  if (curAlign == kAlignRight) return 0x0200;
  return 0x0100;
}

// Index of the record of the table whose start tag ends at pos, or kNoIndex:
// the lowest index holding pos, as a walk from index 0 would find it.  One
// fetch locks the block (the records are contiguous in it), exactly as that
// walk would; what the instance knows of the records then spares the walk.
// A position beyond every stored one (each table start of a forward read)
// is answered at once; a position within the ordered leading records (a
// table met again after a restore) is found by halving them, and only
// records stored out of order after them (a table first met after a
// restore, or a scan given up) are walked one by one.
uint16_t FindTable(uint32_t pos, WmlProc *p) {
  const uint16_t count = p->tableArray.count;
  if (count == 0) {
    p->tableMaxPos = 0;
    p->tableOrdered = 0;
  }
  const auto *first = static_cast<const WmlTableRec *>(WmlArrayGet(0, &p->tableArray, &p->status));
  if (first == nullptr || pos > p->tableMaxPos) return kNoIndex;
  const uint16_t ordered = std::min(p->tableOrdered, count);
  uint16_t lo = 0, hi = ordered;
  while (lo < hi) {
    const uint16_t mid = static_cast<uint16_t>(lo + (hi - lo) / 2);
    ++p->tableProbes;
    if (first[mid].tablePos == pos) return mid;
    if (first[mid].tablePos < pos) lo = static_cast<uint16_t>(mid + 1);
    else hi = mid;
  }
  for (uint16_t i = ordered; i < count; ++i) {
    ++p->tableProbes;
    if (first[i].tablePos == pos) return i;
  }
  return kNoIndex;
}

// Keeps what FindTable knows true once record `index` holds pos.
void NoteTable(uint16_t index, uint32_t pos, WmlProc *p) {
  if (index == p->tableOrdered && (index == 0 || pos > p->tableMaxPos))
    p->tableOrdered = static_cast<uint16_t>(index + 1);
  p->tableMaxPos = std::max(p->tableMaxPos, pos);
}

// Fast path of ReadTable for text: takes the characters WmlTakeTextChar
// would take, one after the other, straight from the input buffer, and
// measures each as WmlTableMeasure::Char does (the decoding of bytes from
// 0x80 inline, WmlDecodeHigh).  Nothing in it can change the set, the state,
// status or the column, and it makes no host call, so the cursor, the bytes
// of the last character and the measures of the line and the word are kept
// in locals and stored on return; the column's longest line is stored once,
// as the line only grows while text is read.  Returns at the first
// character WmlTakeTextChar would not take.
// The widths WmlCharWidth gives at one size: characters 32 to 127, and
// every other character but 0.
struct TextWidths {
  uint32_t ascii[96];
  uint32_t other;
};
[[maybe_unused]] TextWidths WidthsAt(uint8_t size) {
  TextWidths w{};
  for (uint16_t c = 32; c <= 127; ++c) w.ascii[c - 32] = WmlCharWidth(c, size);
  w.other = WmlCharWidth(0x100, size);
  return w;
}

[[maybe_unused]] void MeasureText(WmlTableMeasure *m, const TextWidths &widths, WmlProc *p) {
  WmlInput *in = p->input;
  if (p->status != 0 || in->remaining <= 0 || p->curCharSet == kCsJis0208) return;
  const WmlHighDecode high = WmlHighDecodeFor(p->curCharSet);
  const bool multiByteSet = (p->docCharSet & 0x6000) != 0;
  const bool measuring = m != nullptr && m->measuring && m->col <= kMaxColumns;
  const uint8_t *next = in->next;
  const uint8_t *const end = next + in->remaining;
  int taken = 0;
  uint32_t line = 0, word = 0, longestWord = 0;
  uint16_t prev = 0;
  bool measured = false;
  if (measuring) {
    line = m->line;
    word = m->word;
    prev = m->prev;
    longestWord = m->minW[m->col - 1];
  }
  while (next != end) {
    const unsigned b = *next;
    int length = 1;
    int code = static_cast<int>(b);
    if (b >= 0x80) {
      code = WmlDecodeHigh(high, next, static_cast<int32_t>(end - next), &length);
      if (code < 0) break;
    } else if (!kWmlPlainText.plain[b]) {
      break;
    }
    next += length;
    taken = length;
    if (!measuring || code == 0) continue;
    const bool space = code == 9 || code == 10 || code == 13 || code == 32;
    if (space && prev == 32) continue;  // a run of white space counts once
    const uint32_t width =
        static_cast<unsigned>(code - 32) < 96 ? widths.ascii[code - 32] : widths.other;
    line += width;
    measured = true;
    // White space, and each double-byte character, is a break opportunity
    // and belongs to no word.  (Selects rather than branches: in short words
    // the branch would go wrong about once a word.)
    const bool breaks = space || (multiByteSet && code > 0xFF);
    longestWord = breaks ? std::max(longestWord, word) : longestWord;
    word = breaks ? 0 : word + width;
    prev = static_cast<uint16_t>(code);
  }
  if (taken == 0) return;
  in->next = const_cast<uint8_t *>(next);
  in->remaining = static_cast<int32_t>(end - next);
  p->lastCharBytes = static_cast<uint16_t>(taken);
  if (measured) {
    m->line = line;
    m->word = word;
    m->prev = prev;
    m->minW[m->col - 1] = longestWord;
    m->maxW[m->col - 1] = std::max(m->maxW[m->col - 1], line);
  }
}

// What a tag token means to the measure; true for the table end tag, which
// ends the reading.
bool MeasureTag(const WmlToken &tok, WmlTableMeasure *m, WmlProc *p) {
  if (tok.kind & kTokEnd) {
    if (tok.tagId == kTagTable) return true;
    if (m == nullptr) return false;
    if (tok.tagId == kTagTd) m->CellEnd();
    if (tok.tagId == kTagTr) m->RowEnd();
    return false;
  }
  if (!(tok.kind & kTokStart) || m == nullptr) return false;
  switch (tok.tagId) {
    case kTagTr: m->RowStart(); break;
    case kTagTd: m->CellStart(); break;
    case kTagP:
    case kTagBr: m->LineBreak(); break;
    case kTagImg: {
      char value[32];
      uint32_t grow = 32;
      if (WmlGetAttribute(kAttrWidth, value, sizeof value, p))
        grow = WmlParseLength(value, 8, &p->baseFontSize) * 1000u / 460u;
      m->Image(grow);
      break;
    }
    default: break;  // a nested table start included
  }
  return false;
}

// Reads tokens up to and including the first table end tag, or until status
// becomes non-zero; with a measure, feeds it every token.
//
// Whether a double-byte character is a break opportunity follows the
// document set at that character, so a META inside the table that changes
// the set counts from the next character on.
void ReadTable(char *text, WmlTableMeasure *m, uint8_t size, WmlProc *p) {
  WmlToken tok;
  uint16_t code = 0;
  [[maybe_unused]] const TextWidths widths =
      kWmlFastPaths && m != nullptr ? WidthsAt(size) : TextWidths{};
  for (;;) {
    if constexpr (kWmlFastPaths) {
      // Text needs no token (see WmlTakeTextChar), and a tag of a bare name
      // is read from the buffer (see WmlTakeBareTag).
      MeasureText(m, widths, p);
      if (WmlTakeBareTag(&tok, text, p)) {
        if (p->status != 0) return;
        if (MeasureTag(tok, m, p)) return;
        continue;
      }
    }
    WmlNextToken(&tok, &code, text, p);
    if (p->status != 0) return;
    if (tok.kind & kTokChar) {  // META markers included, as code 0
      if (m != nullptr) m->Char(code, size, (p->docCharSet & 0x6000) != 0);
      continue;
    }
    if (tok.kind & (kTokEntity | kTokNumRef)) continue;  // references are not measured
    if (MeasureTag(tok, m, p)) return;
  }
}

}  // namespace

uint32_t WmlCharWidth(uint16_t code, uint8_t size) {
  if (code == 0) return 0;
  if (code >= 32 && code <= 127) return WmlInit.charWidths[code - 32] * uint32_t{size} * 460u / 5520u;
  return uint32_t{size} * 322000u / 5520u;  // width 700 at 12 points
}

void WmlTableMeasure::RecordWord() {
  if (col <= kMaxColumns) minW[col - 1] = std::max(minW[col - 1], word);
  word = 0;
}

void WmlTableMeasure::RowStart() {
  RecordWord();
  rowOpen = true;
  col = 1;
  cellOpened = false;
  measuring = false;
}

void WmlTableMeasure::CellStart() {
  RecordWord();
  if (rowOpen && cellOpened) {
    ++col;
  } else {
    col = 1;
    rowOpen = true;  // a cell with no open row opens one
  }
  cellOpened = true;
  line = 0;
  word = 0;
  measuring = true;
}

void WmlTableMeasure::LineBreak() {
  RecordWord();
  line = 0;
  prev = 32;
}

// An image counts also outside a cell; it is a word of its own that sets the
// column's longest word outright.
void WmlTableMeasure::Image(uint32_t grow) {
  line += grow;
  if (col <= kMaxColumns) {
    maxW[col - 1] = std::max(maxW[col - 1], line);
    minW[col - 1] = line;
  }
  prev = 0;
}

void WmlTableMeasure::Char(uint16_t code, uint8_t size, bool multiByteSet) {
  if (code == 0 || !measuring || col > kMaxColumns) return;
  const bool space = code == 9 || code == 10 || code == 13 || code == 32;
  if (space && prev == 32) return;  // a run of white space counts once
  const uint32_t width = WmlCharWidth(code, size);
  line += width;
  maxW[col - 1] = std::max(maxW[col - 1], line);
  // White space, and each double-byte character, is a break opportunity and
  // belongs to no word.
  if (space || (multiByteSet && code > 0xFF)) {
    RecordWord();
  } else {
    word += width;
  }
  prev = code;
}

uint16_t WmlTableColumnCount(uint32_t columnsAttr, uint32_t cellsInLastRow) {
  uint32_t n = std::max(std::min<uint32_t>(columnsAttr, kMaxColumns), cellsInLastRow);
  n = std::clamp<uint32_t>(n, 1, kMaxColumns);
  return static_cast<uint16_t>(n);
}

// The table is at least T twips wide (6.5 inches, or 360 per column).  When
// even the longest lines fit, each column gets its longest line; when the
// longest words alone fill T, its longest word; otherwise the slack above
// the longest words is shared out in proportion to each column's stretch.
// Quotients truncate; intermediates are 64-bit so that a long cell line
// cannot wrap a product.
void WmlColumnWidths(const uint32_t *minW, const uint32_t *maxW, uint16_t columns,
                     uint32_t *colWidth) {
  columns = std::min<uint16_t>(columns, kMaxColumns);
  int64_t sumMin = 0, sumMax = 0;
  for (uint16_t c = 0; c < columns; ++c) {
    sumMin += minW[c];
    sumMax += maxW[c];
  }
  const int64_t t = std::max<int64_t>(360 * int64_t{columns}, 9360);
  const int64_t a = sumMin * kTwipsPer1000 / 1000;
  const int64_t b = sumMax * kTwipsPer1000 / 1000;
  for (uint16_t c = 0; c < columns; ++c) {
    const int64_t lo = int64_t{minW[c]} * kTwipsPer1000 / 1000;
    const int64_t hi = int64_t{maxW[c]} * kTwipsPer1000 / 1000;
    int64_t w;
    if (t > b) {
      w = hi;
    } else if (t <= a) {
      w = lo;
    } else {
      // b >= t > a, so the divisor is positive.
      const int64_t stretch = (int64_t{maxW[c]} - int64_t{minW[c]}) * kTwipsPer1000 / 1000;
      w = lo + stretch * (t - a) / (b - a);
    }
    colWidth[c] = static_cast<uint32_t>(w);
  }
}

uint16_t WmlScanTable(WmlProc *p) {
  const uint32_t pos = WmlInputTell(p->input);
  const uint16_t found = FindTable(pos, p);
  if (found != kNoIndex) return found;

  uint16_t index = kNoIndex;
  auto *rec = static_cast<WmlTableRec *>(WmlArrayAppend(&index, &p->tableArray, &p->status));
  if (rec == nullptr) return kNoIndex;
  // The record is not findable by its position until it is complete: a scan
  // given up for want of memory leaves a record that no table matches, and
  // the table is measured afresh when it is met again.
  std::memset(rec, 0, sizeof *rec);
  rec->tablePos = kNoPos;

  WmlHostBlock block(kTextBlockSize, &p->status);
  char *text = block.get();
  p->lexCleanText = nullptr;  // a fresh block holds anything
  if (text == nullptr) return kNoIndex;

  WmlTableRec r = {};
  r.tablePos = pos;
  r.tableFlags = TableFlagsFor(WmlGetAlignAttr(p), p->curAlign);

  // The text block is free until the first token is read: the columns value
  // is read into it.
  if (!WmlGetAttribute(kAttrColumns, text, static_cast<uint16_t>(kTextBlockSize - 1), p)) {
    // Without columns the table is emitted with none: it is only read over.
    ReadTable(text, nullptr, 0, p);
  } else {
    const uint32_t columnsAttr = WmlParseLength(text, 0, &p->baseFontSize);
    r.borderWidth = 15;
    r.rowSetting = 15;
    // Text is measured at the size of the table's surroundings; format tags
    // inside the table do not change it.
    uint8_t size = p->defaultCharAttr.size;
    if (const WmlStackEntry *top = WmlTopEntry(p)) {
      const auto *attr = static_cast<const WmlCharAttr *>(
          WmlArrayGet(top->charAttrIndex, &p->charAttrArray, &p->status));
      if (attr == nullptr) return kNoIndex;
      size = attr->size;
    }
    WmlTableMeasure m;
    ReadTable(text, &m, size, p);
    m.RecordWord();
    r.columns = WmlTableColumnCount(columnsAttr, m.CellsInLastRow());
    WmlColumnWidths(m.minW, m.maxW, r.columns, r.colWidth);
  }

  block.Release();
  // A failure met while reading ahead is forgotten: reading restarts at the
  // table's start.
  p->status = 0;
  rec = static_cast<WmlTableRec *>(WmlArrayGet(index, &p->tableArray, &p->status));
  if (rec == nullptr) return kNoIndex;
  *rec = r;
  NoteTable(index, pos, p);
  return index;
}
