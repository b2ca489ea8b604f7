// document.h - the document a deck's routine calls describe: cards with
// titles, blocks of runs, links, images and tables.
//
// DocumentReader takes the routine calls of one run and hands the document to a DocumentSink piece by piece,
// as soon as each piece is complete: a card's start once its title is
// known, each block when it ends, each table row when its row break comes
// (the filter sends a row's column widths after its cells), a card's link
// list when the card ends.  It holds at most one block, one table row (past
// kRowMemory in a temporary file, see RowParts) and the current card's
// links (past a cap in a temporary file, see LinkList), so a renderer that
// writes each piece out runs in bounded memory, whatever the deck's size.
// A block that grows past kBlockLimit bytes (of text, and of its runs and
// images, see kItemBytes) is handed over in parts (Block::continued on the
// later ones).
#ifndef WMLCONV_DOCUMENT_H
#define WMLCONV_DOCUMENT_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "wmlhost.h"

namespace wmlconv {

enum class Align { left, center, right, justify };
const char *AlignName(Align a);  // "left", "center", "right", "justify"

struct Style {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int size = 0;  // -1 small, 0 normal, 1 big
  bool operator==(const Style &) const = default;
};

// One side of an image: a length in twips, or a percentage of the space
// the image is shown in.  A percentage with a decimal point ("1.5%")
// arrives in hundredths, as the filter counts it (150).
struct ImageLength {
  uint32_t value = 0;
  bool percent = false;
  // The filter's size word: a percentage is the two's complement of it.
  static ImageLength FromWord(uint32_t word) {
    if (word >= 0x80000000u) return {0u - word, true};
    return {word, false};
  }
};

struct Image {
  std::string src;      // decoded URL
  std::string alt;      // "" when none
  bool hasSize = false;  // both sides given, and neither is 0
  ImageLength width;
  ImageLength height;
};

struct Link {
  int number = 0;     // 1, 2, ... within the card
  std::string href;   // decoded URL; "" when the link has none
  std::string title;  // "" when none
  bool control = false;  // a do element's link (WML navigation), not text of the card
};

// One run of a block: text, a line break or an image.  A run is small and
// holds no strings of its own: a text run's bytes are a range of its
// block's `text`, an image run's image is one of its block's `images`
// (Block::textOf, Block::imageOf).
struct Inline {
  enum class Kind : uint8_t { text, lineBreak, image };
  Kind kind = Kind::text;
  Style style;
  int link = 0;        // Link::number, 0 outside links
  uint32_t begin = 0;  // text: the first byte in Block::text; image: its index in Block::images
  uint32_t end = 0;    // text: one past the last byte
};

struct Block {
  enum Kind { paragraph, preformatted };
  Kind kind = paragraph;
  Align align = Align::left;
  bool continued = false;  // carries on the block before it
  std::vector<Inline> items;
  bool more = false;  // cut at the size limit: a later part may carry it on
  std::string text{};  // the bytes of the text runs (UTF-8; tabs are kept as '\t')
  std::vector<Image> images{};  // of the image runs

  std::string_view textOf(const Inline &run) const {
    return std::string_view(text.data() + run.begin, run.end - run.begin);
  }
  const Image &imageOf(const Inline &run) const { return images[run.begin]; }

  // Runs added at the end (for building blocks by hand).
  void addText(std::string_view utf8, Style style = {}, int link = 0) {
    Inline run;
    run.style = style;
    run.link = link;
    run.begin = static_cast<uint32_t>(text.size());
    text.append(utf8);
    run.end = static_cast<uint32_t>(text.size());
    items.push_back(run);
  }
  void addBreak() {
    Inline run;
    run.kind = Inline::Kind::lineBreak;
    items.push_back(run);
  }
  void addImage(Image image, int link = 0) {
    Inline run;
    run.kind = Inline::Kind::image;
    run.link = link;
    run.begin = static_cast<uint32_t>(images.size());
    images.push_back(std::move(image));
    items.push_back(run);
  }
  // A copy of run `run` of block `from`.
  void addRun(const Block &from, const Inline &run) {
    switch (run.kind) {
      case Inline::Kind::text: addText(from.textOf(run), run.style, run.link); break;
      case Inline::Kind::image: addImage(from.imageOf(run), run.link); break;
      case Inline::Kind::lineBreak: addBreak(); break;
    }
  }
  // More text for the last run, a text run.
  void extendText(std::string_view utf8) {
    Inline &last = items.back();
    text.resize(last.end);  // what its end has trimmed is gone
    text.append(utf8);
    last.end = static_cast<uint32_t>(text.size());
  }
  // No runs (kind, alignment and the part marks stay).
  void clearRuns() {
    items.clear();
    text.clear();
    images.clear();
  }
};

struct Cell {
  std::vector<Block> blocks;
};

struct Row {
  std::vector<Cell> cells;          // one per column (empty for padding)
  std::vector<uint32_t> widthsTwips;  // the table's column widths
};

class SpillBuf;

// A table row too large to hold (see DocumentReader::setRowMemory), kept
// in a temporary file and read back a block part at a time, as often as a
// renderer needs.  The parts of a block are what Row would hold in that
// block, in order: its first part has `continued` false, each later part
// true, and every part but its last has `more`; a text run may go on from
// one part into the next (the next part's first run then has the same
// style and link as the last run of the part before).  Every part of a
// block carries the block's kind and its final alignment.
class RowParts {
 public:
  // Where a cell's records are in the file, and its first block's number.
  struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
    size_t firstBlock = 0;
    bool empty() const { return start == end; }
  };
  RowParts(SpillBuf &log, const std::vector<uint32_t> &widthsTwips, const std::vector<Span> &cells,
           const std::vector<uint8_t> &aligns)
      : log_(log), widths_(widthsTwips), cells_(cells), aligns_(aligns) {}
  const std::vector<uint32_t> &widthsTwips() const { return widths_; }
  // Cells: one per column at least, as Row::cells.
  size_t cells() const { return std::max(cells_.size(), widths_.size()); }
  // Calls `part` with each block part of cell `c` in order (none for an
  // empty cell).
  void forEachPart(size_t c, const std::function<void(const Block &)> &part) const;
  // The row as one Row (held whole in memory).
  Row whole() const;

 private:
  SpillBuf &log_;
  const std::vector<uint32_t> &widths_;
  const std::vector<Span> &cells_;
  const std::vector<uint8_t> &aligns_;  // of each block, in order
};

// The links of a card, in order.  The first ones are kept in memory; past
// kLinkMemory bytes they go on to a temporary file, so that a card of a
// million links costs no more memory than one of a few thousand.  Read once
// or several times with a range for; each iterator reads on its own.
class LinkList {
 public:
  static constexpr size_t kLinkMemory = size_t{1} << 20;
  LinkList();
  ~LinkList();
  LinkList(LinkList &&) noexcept;
  LinkList &operator=(LinkList &&) noexcept;

  void push_back(Link link);
  size_t size() const { return fileCount_ + memory_.size(); }
  bool empty() const { return size() == 0; }
  void clear();

  class const_iterator {
   public:
    using value_type = Link;
    using difference_type = std::ptrdiff_t;
    using reference = const Link &;
    using pointer = const Link *;
    using iterator_category = std::input_iterator_tag;
    const Link &operator*() const { return current_; }
    const Link *operator->() const { return &current_; }
    const_iterator &operator++();
    bool operator==(const const_iterator &o) const { return index_ == o.index_; }
    bool operator!=(const const_iterator &o) const { return index_ != o.index_; }

   private:
    friend class LinkList;
    struct Reader;
    // At the first link of `list`.
    explicit const_iterator(const LinkList *list);
    // Past the last of `count` links: only compared, never read.
    explicit const_iterator(size_t count) : index_(count) {}
    void load();
    const LinkList *list_ = nullptr;
    size_t index_ = 0;
    Link current_;
    std::shared_ptr<Reader> reader_;  // over the file part
  };
  const_iterator begin() const { return const_iterator(this); }
  const_iterator end() const { return const_iterator(size()); }

 private:
  std::vector<Link> memory_;  // the links after the ones in the file
  size_t memoryBytes_ = 0;
  std::unique_ptr<SpillBuf> file_;  // records of the first fileCount_ links
  size_t fileCount_ = 0;
};

struct Card {
  int number = 0;        // 1, 2, ...
  bool hasTitle = false;
  std::string title;     // UTF-8
  std::string id;        // the card's id attribute ("" when none), the target of "#id" links
};

class DocumentSink {
 public:
  virtual ~DocumentSink() = default;
  virtual void beginCard(const Card &) {}
  // A link begins: told before the first run that belongs to it, and only
  // for links that have runs.
  virtual void link(const Link &) {}
  virtual void block(const Block &) {}
  virtual void beginTable() {}
  virtual void row(const Row &) {}
  // A row past the reader's row memory, instead of row(); unless a sink
  // reads it part by part, the row is put together and given to row().
  virtual void rowParts(const RowParts &parts) { row(parts.whole()); }
  virtual void endTable() {}
  virtual void endCard(const Card &, const LinkList &) {}
  // The end of the document (after the last endCard), with the number of
  // characters written as U+FFFD.
  virtual void endDocument(uint64_t /*replaced*/) {}
};

// Text beyond this many bytes ends a block part (see above).  Each run,
// image or line break counts kItemBytes besides its text (an image its URL
// and alt text too), so that a part of many small runs or images is bounded
// as well.
constexpr size_t kBlockLimit = 64 * 1024;
constexpr size_t kItemBytes = 16;

// Bytes of a table row (counted as for a block) held in memory; a larger
// row goes on in a temporary file and is handed over as RowParts.
constexpr size_t kRowMemory = size_t{1} << 20;

// The id of the card whose start tag ends just before an input position
// (the filter marks each card by that position), "" when unknown;
// `hostCode` is the set the filter reads in there, `shifted` whether it
// has switched sets since the deck began (see card_id.h).
using CardIdLookup =
    std::function<std::string(uint32_t position, uint32_t hostCode, bool shifted)>;

// The longest attribute values the filter hands over: a link's href and
// title and an image's src and alt of this many characters or more were cut
// there; a card title likewise at kTitleLimit.
constexpr uint32_t kValueLimit = 1021;
constexpr uint32_t kTitleLimit = 1022;

// The output routines of one run, one member function per routine of
// wmlroutines.def with that routine's own arguments (the converter's host
// installs them directly, see convert_host.h).  String ids and reference
// words are the reader's own.
class DocumentReader {
 public:
  explicit DocumentReader(DocumentSink &sink, CardIdLookup cardId = nullptr);
  ~DocumentReader();
  void setCardIds(CardIdLookup cardId) { cardId_ = std::move(cardId); }
  // Bytes of a table row held in memory before it goes to a temporary file
  // (kRowMemory unless told; the tests make it small).
  void setRowMemory(size_t bytes) { rowMemory_ = bytes; }
  // Ends the open card; call once after the run.
  void finish();

  uint64_t replaced() const { return chars_.replaced(); }
  bool aborted() const { return aborted_; }
  uint32_t abortCode() const { return abortCode_; }
  uint64_t cards() const { return cardCount_; }
  // Values and card titles that reached the filter's limit (and so were
  // probably cut there).
  uint64_t cutValues() const { return cutValues_; }

  // The host's answers to breaks (stops); without them every break
  // answers 0.
  void answerBreaks(wmlhost::BreakAnswers *answers) { breaks_ = answers; }

  // The routines.
  // A character: while the run it goes to is open and the characters are
  // plain, it goes to a buffer (see run_).
  void SOEmitChar(uint32_t code) {
    if (code - 0x20u < 0x5Fu && runLength_ < asciiRoom_) {
      run_[runLength_++] = static_cast<char>(code);
      return;
    }
    if (runLength_ + 3 <= runRoom_) {
      const size_t n = chars_.encodeSeen(code, run_ + runLength_);
      if (n != 0) {
        runLength_ += static_cast<uint32_t>(n);
        return;
      }
    }
    onChar(code);
  }
  void SOEmitSpecialChar(uint32_t kind);
  void SOSetCharHeight(uint32_t halfPoints);
  int32_t SOEmitBreak(uint32_t kind, uint32_t) {
    flushRun();
    onBreak(kind);
    return breaks_ != nullptr ? breaks_->answer(kind) : 0;
  }
  void SOSetSectionInfo(uint32_t, uint32_t, uint32_t) {}
  void SOAbort(uint32_t code);
  void SOSelectFont(uint32_t) {}
  void SOSelectFontByName(uint32_t, const char *) {}
  void SOFontTableBegin() {}
  void SOFontTableEntry(uint32_t, uint32_t, const char *) {}
  void SOFontTableEnd() {}
  void SOTableBegin();
  void SOTableEnd() {
    flushRun();
    onTableEnd();
  }
  void SOEmitGraphic(const void *record);
  void SOTaggedRangeBegin(uint32_t kind, uint32_t number, const void *record);
  void SOTaggedRangeEnd(uint32_t kind, uint32_t) {
    flushRun();
    onRangeEnd(kind);
  }
  void SOAddString(const uint16_t *text, uint32_t flags, uint32_t length, uint32_t *id);
  void SOSetRowFormat(const void *) { widths_.clear(); }
  void SOSetTextColor(uint32_t, uint32_t) {}
  void SOSetCharSet(uint32_t hostCode) {
    flushRun();
    chars_.setHostCode(hostCode);
    ++charSetCalls_;
  }
  void SOLinkDefBegin(uint32_t *reference);
  void SOSetCellFormat(const void *record);
  void SOSetProperty(uint32_t kind, uint32_t value, uint32_t flag, uint32_t extra);
  void SOSetSectionOption(uint32_t) {}
  void SOLinkDefItem(uint32_t, uint32_t stringId, uint32_t) { refs_[pendingRef_] = stringId; }
  void SOLinkDefEnd() {}

 private:
  void onChar(uint32_t code);
  // The buffered characters go to their run; the buffer closes.
  void flushRun() {
    if (runLength_ != 0) moveRun();
    runRoom_ = asciiRoom_ = 0;
  }
  void moveRun();
  void onBreak(uint32_t kind);
  void onRangeEnd(uint32_t kind);
  void onTableEnd();
  void tableText(size_t bytes);  // accounts for text added to a row
  void spillRow(bool end);       // moves what is complete of the row to rowLog_
  void logBlock(const Block &b, size_t cell, bool continued);
  void endRow();
  void resetRow();
  bool cellBlockHasContent() const;  // of the block text goes to in the cell

  void ensureCard();
  void closeCard();
  Block &currentBlock();   // the block text goes to (in a cell when in a row)
  void endBlock();         // hands the open block over (outside tables)
  void addText(std::string_view utf8);
  Block &textTarget();           // the block whose last run is the one the next characters go to
  bool afterText(size_t bytes);  // accounts for text just added; true when the block was handed over
  void addItem(Inline item, Image *image = nullptr);  // an image run takes *image
  void announce();  // tells the sink of the current link before its first run
  bool lineHasContent() const;
  Style effectiveStyle() const;
  std::string takeString(uint32_t id);

  DocumentSink &sink_;
  CardIdLookup cardId_;
  wmlhost::BreakAnswers *breaks_ = nullptr;
  CharDecoder chars_;
  // Formatting in force.
  Style style_;
  bool pre_ = false;
  Align align_ = Align::left;
  // Structure.
  bool inCard_ = false;
  bool inTitle_ = false;
  bool titleSpace_ = false;  // a line feed in the title: a space before more text
  uint32_t titleChars_ = 0;  // characters of the title so far
  uint64_t cutValues_ = 0;
  Card card_;
  uint64_t cardCount_ = 0;
  LinkList links_;
  Link current_;       // the last link begun
  int link_ = 0;       // current link's number, 0 outside
  int announced_ = 0;  // the last link told to the sink (before its first run)
  bool blockOpen_ = false;
  Block block_;
  size_t blockBytes_ = 0;
  bool inTable_ = false;
  Row row_;
  size_t cell_ = 0;
  // A row past rowMemory_: what is complete of it goes to rowLog_, and
  // only the block text goes to stays in row_ (see spillRow).
  size_t rowMemory_ = kRowMemory;
  std::unique_ptr<SpillBuf> rowLog_;
  std::vector<RowParts::Span> cellSpans_;  // in rowLog_, by cell
  std::vector<uint8_t> aligns_;            // of the blocks in rowLog_
  size_t loggedCell_ = 0;      // the cell whose records rowLog_ ends with
  bool headLogged_ = false;    // the first block held in row_ is begun in rowLog_
  bool headContent_ = false;   // and rowLog_ holds something of it but line breaks
  bool frontDone_ = false;     // and the start of it is trimmed
  uint64_t settledEnd_ = 0;    // the end of its last text but white space in rowLog_
  size_t heldBytes_ = 0;       // of the row held in row_
  std::vector<uint32_t> widths_;  // cell formats of the row being closed
  // Strings and references waiting for the link or image that uses them.
  // The strings registered since the card began, by id from firstString_
  // (ids count up by one); one taken is left empty.
  std::vector<std::string> strings_;
  uint32_t firstString_ = 0;
  std::map<uint32_t, uint32_t> refs_;  // reference word -> string id
  uint32_t pendingRef_ = 0;
  uint32_t stringIds_ = 0;
  uint32_t references_ = 0;
  bool aborted_ = false;
  uint32_t abortCode_ = 0;
  uint64_t charSetCalls_ = 0;  // SOSetCharSet calls so far: more than one is a switch
  // Characters of the run the last character went to, while no other
  // routine came since: runLength_ bytes of run_, open for runRoom_ bytes
  // at most (0 when closed), so that the block's size limit falls where
  // it would character by character.  asciiRoom_ is runRoom_ while the
  // codes are Unicode (a printable ASCII code is then its own byte), else 0.
  static constexpr uint32_t kRunBuffer = 4096;
  uint32_t runLength_ = 0;
  uint32_t runRoom_ = 0;
  uint32_t asciiRoom_ = 0;
  char run_[kRunBuffer];
};

}  // namespace wmlconv

#endif  // WMLCONV_DOCUMENT_H
