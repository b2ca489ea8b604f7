// text_output.h - a deck as a text browser shows it.
//
// Cards are parted by a rule; a card's title is a heading line underlined
// with '='; paragraphs are wrapped to the width and aligned (left, centred,
// right; justified text is set left) with an empty line between them;
// preformatted text keeps its lines and tabs; a link's text is followed by
// its number, "text[1]", and the numbered targets follow each card; images
// show as "[alt]" or "[image]"; a table is drawn as aligned columns whose
// widths are the filter's measured widths scaled to the line (the filter
// measures for a 6.5-inch page, 9360 twips, which is the whole width here),
// each widened where needed to its widest word or marker (up to the line
// width), so that no word is cut.  A table's rows are held until it ends,
// so that a column is as wide as its widest cell in any row; past
// kTableHold bytes of rows the held ones are written and the rest as they
// come, a column widened in one row staying so for the rows after.
// Each piece is written as soon as the reader hands it over.
#ifndef WMLCONV_TEXT_OUTPUT_H
#define WMLCONV_TEXT_OUTPUT_H

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/brkiter.h>

#include "document.h"
#include "line_break.h"

namespace wmlconv {

struct TextOptions {
  int width = 80;  // columns; 0: no wrapping and no centring
};

// Columns a string takes on a terminal: 2 for wide and full-width
// characters, 0 for combining marks and format characters, tabs to the
// next multiple of 8.
int DisplayWidth(std::string_view utf8);

// What a part of a paragraph that comes in parts (Block::continued)
// leaves for the next part to continue.
struct PartCarry {
  bool open = false;  // a part was taken and its paragraph has not ended
  std::string text;   // its last line(s), not written yet (unwrapped: the spaces at its end)
  int link = 0;       // the link open at its end, whose number is not written yet
  Align align = Align::left;
  Block::Kind kind = Block::paragraph;
};

// Lines of blocks wrapped to `width` columns (0: unwrapped) and aligned;
// each line is padded with spaces to the width when `pad` is set.  Keeps
// one line-break iterator for all the blocks it wraps.
class Wrapper {
 public:
  Wrapper();
  ~Wrapper();
  Wrapper(const Wrapper &) = delete;
  Wrapper &operator=(const Wrapper &) = delete;
  std::vector<std::string> lines(const Block &b, int width, bool pad);
  // Columns the widest piece of the block takes that wrapping cannot break
  // (a word, "text[1]", "[alt]"; a whole preformatted line).
  int widestPiece(const Block &b);
  // The lines of one part of a paragraph, after what `carry` holds of the
  // part before (when `carry.open`; the part continues it).  The last line
  // is held in `carry` for the next part: wrapped text, as it may still
  // grow; unwrapped text (preformatted, or width 0) is given in `openLine`,
  // to be written without a line end, but for its final spaces.
  std::vector<std::string> partLines(const Block &b, int width, PartCarry &carry,
                                     std::string &openLine);
  // The lines `carry` still holds, once no part continues it; the carry is
  // then empty.
  std::vector<std::string> endLines(PartCarry &carry, int width);
  // For a table cell whose blocks come in parts (RowParts): the lines of
  // one part, padded, as lines(block, width, true) gives them for the whole
  // block, `carry` holding what the next part continues (the last line or
  // two of a paragraph, a preformatted line whole); and the widest piece of
  // the part that nothing after it can change.
  void cellPartLines(const Block &part, int width, PartCarry &carry,
                     std::vector<std::string> &lines);
  int widestPart(const Block &part, PartCarry &carry);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Column widths in characters for a table row on a line of `width`
// columns with `gap` columns between cells.
std::vector<int> TextColumnWidths(const std::vector<uint32_t> &twips, int width, int gap);

// Bytes of table rows held for their column widths (see above).
constexpr size_t kTableHold = 256 * 1024;
// Bytes of a cell's lines held in memory while a row in parts is written;
// more go to a temporary file.
constexpr size_t kCellLines = 64 * 1024;

class TextOutput : public DocumentSink {
 public:
  TextOutput(std::ostream &out, TextOptions options);
  ~TextOutput() override;
  void beginCard(const Card &) override;
  void block(const Block &) override;
  void row(const Row &) override;
  void rowParts(const RowParts &) override;
  void endTable() override;
  void endCard(const Card &, const LinkList &) override;
  void endDocument(uint64_t replaced) override;

 private:
  void separate();  // one empty line before the next piece of a card
  void endParagraph();  // writes what a paragraph in parts still holds
  void writeRow(const Row &r);
  std::vector<int> columnWidths(const std::vector<uint32_t> &twips) const;  // of a row to write
  void writeHeldRows();
  std::ostream &out_;
  TextOptions options_;
  Wrapper wrapper_;
  bool anyCard_ = false;
  bool pieceWritten_ = false;  // something written in the current card
  bool inTable_ = false;
  std::vector<int> tableMinimum_;  // the widest pieces of the table's columns so far
  PartCarry carry_;  // the paragraph being written, when it may go on
  bool holding_ = false;       // the table's rows are held (see kTableHold)
  std::vector<Row> heldRows_;
  size_t heldBytes_ = 0;
};

}  // namespace wmlconv

#endif  // WMLCONV_TEXT_OUTPUT_H
