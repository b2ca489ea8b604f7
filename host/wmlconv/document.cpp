// document.cpp - from routine calls to cards, blocks, runs, links, images
// and table rows.
#include "document.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "routine_shapes.h"
#include "spill.h"

namespace wmlconv {

namespace {

constexpr uint32_t kGraphicRecord = wmlhost::shapes::RecordSize(WML_ID_SOEmitGraphic);
constexpr uint32_t kRangeRecord = wmlhost::shapes::RecordSize(WML_ID_SOTaggedRangeBegin);
constexpr uint32_t kCellRecord = wmlhost::shapes::RecordSize(WML_ID_SOSetCellFormat);

uint32_t Word(const void *record, uint32_t size, uint32_t offset) {
  const auto *rec = static_cast<const uint8_t *>(record);
  if (rec == nullptr || offset + 4 > size) return 0;
  return uint32_t{rec[offset]} | uint32_t{rec[offset + 1]} << 8 |
         uint32_t{rec[offset + 2]} << 16 | uint32_t{rec[offset + 3]} << 24;
}

bool HasContent(const Block &b) {
  for (const Inline &i : b.items)
    if (i.kind != Inline::Kind::lineBreak) return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The break that ended a paragraph is no line of its own; a preformatted
// block also loses the line break right after its start tag.
// White space at the ends of a paragraph is the deck's layout, not text.
void TrimBack(Block &b) {
  if (!b.items.empty() && b.items.back().kind == Inline::Kind::lineBreak) b.items.pop_back();
  if (b.kind == Block::preformatted) return;
  // Line breaks and white space at the end only space the paragraph from
  // what follows, which a new block does anyway.
  while (!b.items.empty()) {
    Inline &last = b.items.back();
    if (last.kind == Inline::Kind::lineBreak) {
      b.items.pop_back();
      continue;
    }
    if (last.kind != Inline::Kind::text) break;
    while (last.end > last.begin && IsBlank(b.text[last.end - 1])) --last.end;
    if (last.end > last.begin) break;
    b.items.pop_back();
  }
}

void TrimFront(Block &b) {
  if (b.continued) return;
  if (b.kind == Block::preformatted) {
    if (!b.items.empty() && b.items.front().kind == Inline::Kind::lineBreak)
      b.items.erase(b.items.begin());
    return;
  }
  size_t drop = 0;  // runs of white space only at the start
  while (drop < b.items.size() && b.items[drop].kind == Inline::Kind::text) {
    Inline &first = b.items[drop];
    while (first.begin < first.end && IsBlank(b.text[first.begin])) ++first.begin;
    if (first.begin < first.end) break;
    ++drop;
  }
  b.items.erase(b.items.begin(), b.items.begin() + static_cast<std::ptrdiff_t>(drop));
}

void Trim(Block &b) {
  TrimBack(b);
  TrimFront(b);
}

// What a run counts towards a block's size (see kItemBytes).
size_t ItemBytes(const Block &b, const Inline &i) {
  switch (i.kind) {
    case Inline::Kind::text: return kItemBytes + (i.end - i.begin);
    case Inline::Kind::image: return kItemBytes + b.imageOf(i).src.size() + b.imageOf(i).alt.size();
    case Inline::Kind::lineBreak: break;
  }
  return kItemBytes;
}

// Two runs that are one: text of the same style in the same link.
bool SameRun(const Inline &a, const Inline &b) {
  return a.kind == Inline::Kind::text && b.kind == Inline::Kind::text && a.style == b.style &&
         a.link == b.link;
}

// Whether a paragraph's runs hold anything its end does not trim (see
// TrimBack): an image, or text but spaces and tabs.
bool HasText(const Block &b) {
  for (const Inline &i : b.items) {
    if (i.kind == Inline::Kind::image) return true;
    if (i.kind == Inline::Kind::text && b.textOf(i).find_first_not_of(" \t") != std::string_view::npos)
      return true;
  }
  return false;
}

// Appends a copy of run `i` of block `from` to `to`, its text going on in
// the last run of `to` when that is the same run.
void AppendRun(Block &to, const Block &from, const Inline &i) {
  if (i.kind == Inline::Kind::text && !to.items.empty() && SameRun(to.items.back(), i))
    to.extendText(from.textOf(i));
  else
    to.addRun(from, i);
}

// Records of a row in its temporary file: a block begins with 'B' and its
// kind; each item is 'i', an ItemHead and its text, image URL and alt text.
struct ItemHead {
  uint8_t kind;
  uint8_t style;  // bold 1, italic 2, underline 4
  int8_t size;
  uint8_t image;  // has a size 1, width a percentage 2, height a percentage 4
  int32_t link;
  uint32_t text, src, alt, width, height;
};

// Run `i` of block `b` with `text` for its text.
void WriteItem(SpillBuf &log, const Block &b, const Inline &i, std::string_view text) {
  static const Image kNone;
  const Image &im = i.kind == Inline::Kind::image ? b.imageOf(i) : kNone;
  const ItemHead h{static_cast<uint8_t>(i.kind),
                   static_cast<uint8_t>((i.style.bold ? 1 : 0) | (i.style.italic ? 2 : 0) |
                                        (i.style.underline ? 4 : 0)),
                   static_cast<int8_t>(i.style.size),
                   static_cast<uint8_t>((im.hasSize ? 1 : 0) | (im.width.percent ? 2 : 0) |
                                        (im.height.percent ? 4 : 0)),
                   i.link,
                   static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(im.src.size()),
                   static_cast<uint32_t>(im.alt.size()),
                   im.width.value,
                   im.height.value};
  log.sputc('i');
  log.sputn(reinterpret_cast<const char *>(&h), sizeof h);
  log.sputn(text.data(), static_cast<std::streamsize>(text.size()));
  log.sputn(im.src.data(), static_cast<std::streamsize>(im.src.size()));
  log.sputn(im.alt.data(), static_cast<std::streamsize>(im.alt.size()));
}

// One run read back: the run (its text in `text`, an image run's image in
// `image`).
bool ReadItem(SpillReader &in, Inline &i, std::string &text, Image &image) {
  ItemHead h;
  if (!in.read(reinterpret_cast<char *>(&h), sizeof h)) return false;
  i = Inline{};
  i.kind = static_cast<Inline::Kind>(h.kind);
  i.style.bold = (h.style & 1) != 0;
  i.style.italic = (h.style & 2) != 0;
  i.style.underline = (h.style & 4) != 0;
  i.style.size = h.size;
  i.link = h.link;
  image = Image{};
  image.hasSize = (h.image & 1) != 0;
  image.width = {h.width, (h.image & 2) != 0};
  image.height = {h.height, (h.image & 4) != 0};
  return in.read(text, h.text) && in.read(image.src, h.src) && in.read(image.alt, h.alt);
}

}  // namespace

void RowParts::forEachPart(size_t c, const std::function<void(const Block &)> &fn) const {
  if (c >= cells_.size() || cells_[c].empty()) return;
  SpillReader in(log_, cells_[c].start, cells_[c].end);
  size_t ordinal = cells_[c].firstBlock;
  Block part;
  bool open = false;
  size_t bytes = 0;
  Inline item;
  std::string text;
  Image image;
  char tag = 0;
  while (in.read(&tag, 1)) {
    if (tag == 'B') {
      char kind = 0;
      if (!in.read(&kind, 1)) break;
      if (open) fn(part);
      const uint8_t align = ordinal < aligns_.size() ? aligns_[ordinal] : 0;
      ++ordinal;
      part.clearRuns();
      part.kind = kind != 0 ? Block::preformatted : Block::paragraph;
      part.align = static_cast<Align>(align);
      part.continued = part.more = false;
      open = true;
      bytes = 0;
      continue;
    }
    if (tag != 'i' || !open || !ReadItem(in, item, text, image)) break;
    const size_t itemBytes =
        kItemBytes + (item.kind == Inline::Kind::text    ? text.size()
                      : item.kind == Inline::Kind::image ? image.src.size() + image.alt.size()
                                                         : 0);
    if (bytes > 0 && bytes + itemBytes > kBlockLimit) {
      // A part is full: the block goes on in the next.
      part.more = true;
      fn(part);
      part.clearRuns();
      part.continued = true;
      part.more = false;
      bytes = 0;
    }
    bytes += itemBytes;
    switch (item.kind) {
      case Inline::Kind::text:
        if (!part.items.empty() && SameRun(part.items.back(), item)) part.extendText(text);
        else part.addText(text, item.style, item.link);
        break;
      case Inline::Kind::image: part.addImage(std::move(image), item.link); break;
      case Inline::Kind::lineBreak: part.addBreak(); break;
    }
  }
  if (open) fn(part);
}

Row RowParts::whole() const {
  Row r;
  r.widthsTwips = widths_;
  r.cells.resize(cells());
  for (size_t c = 0; c < r.cells.size(); ++c) {
    std::vector<Block> &blocks = r.cells[c].blocks;
    forEachPart(c, [&blocks](const Block &part) {
      if (!part.continued) {
        blocks.push_back(part);
        blocks.back().more = false;
        return;
      }
      for (const Inline &i : part.items) AppendRun(blocks.back(), part, i);
    });
  }
  return r;
}

const char *AlignName(Align a) {
  switch (a) {
    case Align::left: return "left";
    case Align::center: return "center";
    case Align::right: return "right";
    case Align::justify: return "justify";
  }
  return "left";
}

DocumentReader::DocumentReader(DocumentSink &sink, CardIdLookup cardId)
    : sink_(sink), cardId_(std::move(cardId)) {}

DocumentReader::~DocumentReader() = default;

void DocumentReader::SOEmitSpecialChar(uint32_t kind) {
  flushRun();
  // Card separators show as ranges.
  if (kind == WML_SPECIAL_TAB) addText("\t");
}

void DocumentReader::SOSetCharHeight(uint32_t halfPoints) {
  flushRun();
  style_.size = halfPoints < WML_HEIGHT_NORMAL ? -1 : halfPoints > WML_HEIGHT_NORMAL ? 1 : 0;
}

void DocumentReader::SOAbort(uint32_t code) {
  aborted_ = true;
  abortCode_ = code;
}

void DocumentReader::SOTableBegin() {
  flushRun();
  ensureCard();
  endBlock();
  inTable_ = true;
  resetRow();
  sink_.beginTable();
}

void DocumentReader::SOAddString(const uint16_t *text, uint32_t, uint32_t length, uint32_t *id) {
  const uint32_t n = ++stringIds_;
  if (id != nullptr) *id = n;
  if (length >= kValueLimit) ++cutValues_;
  if (strings_.empty()) firstString_ = n;
  strings_.push_back(chars_.decodeUnits(text, length));
}

void DocumentReader::SOLinkDefBegin(uint32_t *reference) {
  // Any non-zero word names the definition; 0 means none.
  pendingRef_ = ++references_;
  if (reference != nullptr) *reference = pendingRef_;
}

void DocumentReader::SOSetCellFormat(const void *record) {
  widths_.push_back(Word(record, kCellRecord, WML_CELL_WIDTH));
}

void DocumentReader::onChar(uint32_t code) {
  if (runRoom_ != 0) {
    // The run is open: a character the decoder writes as it stands goes
    // to the buffer too, while it fits.
    char utf8[4];
    const size_t n = chars_.encodePlain(code, utf8);
    if (n != 0 && runLength_ + n <= runRoom_) {
      std::memcpy(run_ + runLength_, utf8, n);
      runLength_ += static_cast<uint32_t>(n);
      return;
    }
    flushRun();
  }
  if (inTitle_) {
    if (titleSpace_) {
      card_.title += ' ';
      titleSpace_ = false;
    }
    chars_.append(code, card_.title);
    ++titleChars_;
    return;
  }
  Block &b = textTarget();
  {
    // A character written as it stands begins the buffer, when the block
    // has room for it.
    char utf8[4];
    size_t n = chars_.encodeSeen(code, utf8);
    if (n == 0) n = chars_.encodePlain(code, utf8);
    const size_t room = inTable_ ? kRunBuffer
                        : blockBytes_ < kBlockLimit ? std::min<size_t>(kRunBuffer, kBlockLimit - blockBytes_)
                                                    : 0;
    if (n != 0 && n <= room) {
      std::memcpy(run_, utf8, n);
      runLength_ = static_cast<uint32_t>(n);
      runRoom_ = static_cast<uint32_t>(room);
      asciiRoom_ = chars_.hostCode() == kHostUnicode ? runRoom_ : 0;
      return;
    }
  }
  Inline &run = b.items.back();
  chars_.append(code, b.text);
  const size_t added = b.text.size() - run.end;
  if (added == 0) {
    // A surrogate held for its pair: no run yet.
    if (run.begin == run.end) b.items.pop_back();
    return;
  }
  run.end = static_cast<uint32_t>(b.text.size());
  if (afterText(added)) return;
  // The characters that follow, up to the block's limit, are buffered
  // until another routine comes.
  if (inTable_) runRoom_ = kRunBuffer;
  else runRoom_ = static_cast<uint32_t>(std::min<size_t>(kRunBuffer, kBlockLimit - blockBytes_));
  asciiRoom_ = chars_.hostCode() == kHostUnicode ? runRoom_ : 0;
}

void DocumentReader::moveRun() {
  Block &b = textTarget();
  b.text.append(run_, runLength_);
  b.items.back().end = static_cast<uint32_t>(b.text.size());
  const size_t n = runLength_;
  runLength_ = 0;
  afterText(n);
}

void DocumentReader::onBreak(uint32_t kind) {
  switch (kind) {
    case WML_BREAK_PARA:
      if (inTitle_) {
        // A line feed in a title parts it into paragraphs: one line here.
        card_.hasTitle = true;
        titleSpace_ = !card_.title.empty();
        return;
      }
      if (inTable_ && row_.cells.empty()) return;
      addItem(Inline{Inline::Kind::lineBreak, {}, 0, 0, 0});
      break;
    case WML_BREAK_CELL:
      if (inTable_) ++cell_;
      break;
    case WML_BREAK_ROW:
      if (inTable_) endRow();
      break;
    default: break;
  }
}

void DocumentReader::SOSetProperty(uint32_t kind, uint32_t value, uint32_t flag, uint32_t) {
  flushRun();
  switch (kind) {
    case WML_PROP_STYLE:
      if (value == WML_STYLE_BOLD) style_.bold = flag != 0;
      if (value == WML_STYLE_ITALIC) style_.italic = flag != 0;
      if (value == WML_STYLE_UNDERLINE) style_.underline = flag != 0;
      break;
    case WML_PROP_ALIGN: {
      static constexpr Align kAlign[] = {Align::left, Align::left, Align::right, Align::center,
                                         Align::justify};
      static_assert(WML_ALIGN_LEFT == 1 && WML_ALIGN_RIGHT == 2 && WML_ALIGN_CENTER == 3 &&
                    WML_ALIGN_JUSTIFY == 4);
      const Align a1 = value <= WML_ALIGN_JUSTIFY ? kAlign[value] : Align::left;
      if (!lineHasContent()) {
        // A paragraph start: the next text begins a block of its own.
        if (!inTable_) endBlock();
        else if (cellBlockHasContent())
          row_.cells[cell_].blocks.push_back(Block{pre_ ? Block::preformatted : Block::paragraph, a1, false, {}});
        align_ = a1;
      } else {
        // Alignment set in the middle of a line (an image's): the
        // paragraph holding it takes it.
        align_ = a1;
        currentBlock().align = a1;
      }
      break;
    }
    case WML_PROP_FLOW: {
      const bool pre = value == WML_FLOW_PRE;
      if (pre == pre_) break;
      pre_ = pre;
      if (!inTable_) {
        endBlock();
      } else if (row_.cells.size() > cell_) {
        row_.cells[cell_].blocks.push_back(
            Block{pre_ ? Block::preformatted : Block::paragraph, align_, false, {}});
      }
      break;
    }
    default: break;
  }
}

void DocumentReader::SOTaggedRangeBegin(uint32_t kind, uint32_t number, const void *rec) {
  flushRun();
  constexpr uint32_t size = kRangeRecord;
  if (kind == WML_RANGE_CARD) {
    closeCard();
    card_ = Card{};
    card_.number = static_cast<int>(++cardCount_);
    // A card's range number is the input position just after its start tag.
    if (cardId_ && number != WML_POSITION_NONE)
      card_.id = cardId_(number, chars_.hostCode(), charSetCalls_ > 1);
    inTitle_ = true;
    titleSpace_ = false;
    titleChars_ = 0;
    return;
  }
  if (kind != WML_RANGE_LINK) return;
  ensureCard();
  Link l;
  l.number = static_cast<int>(links_.size()) + 1;
  const uint32_t ref = Word(rec, size, WML_LINK_REFERENCE);
  if (ref != 0) {
    const auto it = refs_.find(ref);
    if (it != refs_.end()) {
      l.href = DecodeAttributeText(takeString(it->second));
      refs_.erase(it);
    }
  }
  const uint32_t marks = Word(rec, size, WML_LINK_FLAGS);
  if ((marks & 1) != 0) l.title = takeString(Word(rec, size, WML_LINK_TITLE));
  l.control = (marks & WML_LINK_DO) != 0;
  link_ = l.number;
  current_ = l;
  links_.push_back(std::move(l));
}

void DocumentReader::onRangeEnd(uint32_t kind) {
  if (kind == WML_RANGE_CARD && inTitle_) {
    inTitle_ = false;
    if (titleChars_ >= kTitleLimit) ++cutValues_;
    if (!card_.title.empty()) card_.hasTitle = true;
    inCard_ = true;
    // Strings of the card before are never used now.
    strings_.clear();
    refs_.clear();
    sink_.beginCard(card_);
  } else if (kind == WML_RANGE_LINK) {
    link_ = 0;
  }
}

void DocumentReader::SOEmitGraphic(const void *rec) {
  flushRun();
  constexpr uint32_t size = kGraphicRecord;
  Image image;
  const uint32_t ref = Word(rec, size, WML_GRAPHIC_REFERENCE);
  const auto it = refs_.find(ref);
  if (it != refs_.end()) {
    image.src = DecodeAttributeText(takeString(it->second));
    refs_.erase(it);
  }
  if (Word(rec, size, WML_GRAPHIC_HAS_ALT) == 4) image.alt = takeString(Word(rec, size, WML_GRAPHIC_ALT));
  if (Word(rec, size, WML_GRAPHIC_UNSIZED) == 0) {
    image.height = ImageLength::FromWord(Word(rec, size, WML_GRAPHIC_HEIGHT));
    image.width = ImageLength::FromWord(Word(rec, size, WML_GRAPHIC_WIDTH));
    image.hasSize = image.width.value != 0 && image.height.value != 0;
  }
  Inline item;
  item.kind = Inline::Kind::image;
  item.link = link_;
  addItem(item, &image);
}

void DocumentReader::onTableEnd() {
  if (!inTable_) return;
  if (!row_.cells.empty()) onBreak(WML_BREAK_ROW);
  inTable_ = false;
  sink_.endTable();
}

void DocumentReader::ensureCard() {
  if (inCard_ || inTitle_) return;
  card_ = Card{};
  card_.number = static_cast<int>(++cardCount_);
  inCard_ = true;
  sink_.beginCard(card_);
}

void DocumentReader::closeCard() {
  std::string rest;
  chars_.flush(rest);
  if (!rest.empty()) addText(rest);
  if (inTable_) onTableEnd();
  endBlock();
  if (inCard_) sink_.endCard(card_, links_);
  inCard_ = false;
  links_.clear();
  current_ = Link{};
  link_ = announced_ = 0;
}

void DocumentReader::finish() {
  flushRun();
  if (inTitle_) onRangeEnd(WML_RANGE_CARD);
  closeCard();
  sink_.endDocument(chars_.replaced());
}

Block &DocumentReader::currentBlock() {
  ensureCard();
  const Block::Kind kind = pre_ ? Block::preformatted : Block::paragraph;
  if (inTable_) {
    if (row_.cells.size() <= cell_) row_.cells.resize(cell_ + 1);
    std::vector<Block> &blocks = row_.cells[cell_].blocks;
    if (blocks.empty()) blocks.push_back(Block{kind, align_, false, {}});
    return blocks.back();
  }
  if (!blockOpen_) {
    // The block before's buffers are used again.
    block_.clearRuns();
    block_.kind = kind;
    block_.align = align_;
    block_.continued = block_.more = false;
    blockOpen_ = true;
    blockBytes_ = 0;
  }
  return block_;
}

void DocumentReader::endBlock() {
  if (!blockOpen_) return;
  blockOpen_ = false;
  Trim(block_);
  if (HasContent(block_)) sink_.block(block_);
  block_.clearRuns();
}

bool DocumentReader::lineHasContent() const {
  const Block *b = nullptr;
  if (inTable_) {
    if (row_.cells.size() > cell_ && !row_.cells[cell_].blocks.empty())
      b = &row_.cells[cell_].blocks.back();
  } else if (blockOpen_) {
    b = &block_;
  }
  return b != nullptr && !b->items.empty() && b->items.back().kind != Inline::Kind::lineBreak;
}

Style DocumentReader::effectiveStyle() const {
  Style s = style_;
  if (link_ != 0) s.underline = false;  // the link's own underline
  if (pre_) s.size = 0;                 // preformatted text has its own size
  return s;
}

Block &DocumentReader::textTarget() {
  Block &b = currentBlock();
  const Style st = effectiveStyle();
  if (b.items.empty() || b.items.back().kind != Inline::Kind::text || !(b.items.back().style == st) ||
      b.items.back().link != link_) {
    Inline item;
    item.style = st;
    item.link = link_;
    item.begin = item.end = static_cast<uint32_t>(b.text.size());
    announce();
    b.items.push_back(item);
    // Counted once its text is in (afterText).
    if (inTable_) heldBytes_ += kItemBytes;
    else blockBytes_ += kItemBytes;
  }
  return b;
}

void DocumentReader::addText(std::string_view utf8) {
  if (utf8.empty()) return;
  Block &b = textTarget();
  b.text.append(utf8);
  b.items.back().end = static_cast<uint32_t>(b.text.size());
  afterText(utf8.size());
}

bool DocumentReader::afterText(size_t bytes) {
  if (inTable_) {
    tableText(bytes);
    return false;
  }
  blockBytes_ += bytes;
  if (blockBytes_ <= kBlockLimit) return false;
  // Hand the part over and go on in a continuation.
  block_.more = true;
  sink_.block(block_);
  block_.more = false;
  block_.clearRuns();
  block_.continued = true;
  blockBytes_ = 0;
  return true;
}

void DocumentReader::tableText(size_t bytes) {
  heldBytes_ += bytes;
  // Once a row is spilled, what it holds goes on to the file a part at a
  // time.
  if (heldBytes_ > (rowLog_ ? kBlockLimit : rowMemory_)) spillRow(false);
}

bool DocumentReader::cellBlockHasContent() const {
  if (row_.cells.size() <= cell_ || row_.cells[cell_].blocks.empty()) return false;
  const std::vector<Block> &blocks = row_.cells[cell_].blocks;
  // The block begun in the file shows there what it had.
  if (headLogged_ && headContent_ && loggedCell_ == cell_ && blocks.size() == 1) return true;
  return HasContent(blocks.back());
}

// Appends a block to the file, or (`continued`) more of the block it ends
// with.  A paragraph's text is written in two records where it ends in
// white space, so that its end can trim the file back to settledEnd_.
void DocumentReader::logBlock(const Block &b, size_t cell, bool continued) {
  SpillBuf &log = *rowLog_;
  if (cellSpans_.size() <= cell) cellSpans_.resize(cell + 1);
  RowParts::Span &span = cellSpans_[cell];
  if (span.empty()) {
    span.start = span.end = log.size();
    span.firstBlock = aligns_.size();
  }
  if (!continued) {
    log.sputc('B');
    log.sputc(b.kind == Block::preformatted ? 1 : 0);
    aligns_.push_back(static_cast<uint8_t>(b.align));
    headContent_ = false;
    settledEnd_ = log.size();
  } else {
    aligns_.back() = static_cast<uint8_t>(b.align);  // its final alignment
  }
  for (const Inline &i : b.items) {
    if (i.kind != Inline::Kind::lineBreak) headContent_ = true;
    if (i.kind == Inline::Kind::image) {
      WriteItem(log, b, i, {});
      settledEnd_ = log.size();
      continue;
    }
    const std::string_view text = i.kind == Inline::Kind::text ? b.textOf(i) : std::string_view();
    const size_t keep = text.find_last_not_of(" \t") + 1;
    if (keep == 0) {
      WriteItem(log, b, i, text);  // a line break, or white space
      continue;
    }
    WriteItem(log, b, i, text.substr(0, keep));
    settledEnd_ = log.size();
    if (keep < text.size()) WriteItem(log, b, i, text.substr(keep));
  }
  span.end = log.size();
  loggedCell_ = cell;
}

// Writes the row's complete blocks to the file, trimmed as the row's end
// trims them, and of the block text goes to (unless `end`) all but its last
// character, image or line break; only that stays in row_.
void DocumentReader::spillRow(bool end) {
  if (!rowLog_) rowLog_ = std::make_unique<SpillBuf>(kBlockLimit);
  bool head = true;  // the first block held, which may be begun in the file
  bool openLogged = false;
  for (size_t c = 0; c < row_.cells.size(); ++c) {
    std::vector<Block> &blocks = row_.cells[c].blocks;
    for (size_t k = 0; k < blocks.size(); ++k) {
      Block &b = blocks[k];
      const bool continued = head && headLogged_;
      head = false;
      const bool complete = end || c != cell_ || k + 1 < blocks.size();
      Block part{b.kind, b.align, false, {}};
      if (complete) {
        // The end trims the block: in the file too, what it wrote after
        // the paragraph's last text.
        if (continued && b.kind == Block::paragraph && !HasText(b)) {
          rowLog_->truncate(settledEnd_);
          b.clearRuns();
        }
        TrimBack(b);
        part.items = std::move(b.items);
        part.text = std::move(b.text);
        part.images = std::move(b.images);
      } else {
        // All but the last character, image or line break.
        Block kept{b.kind, b.align, false, {}};
        if (!b.items.empty()) {
          const Inline &last = b.items.back();
          for (size_t i = 0; i + 1 < b.items.size(); ++i) part.addRun(b, b.items[i]);
          const std::string_view t = last.kind == Inline::Kind::text ? b.textOf(last) : std::string_view();
          size_t at = t.empty() ? 0 : t.size() - 1;
          while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
          if (at > 0) {
            part.addText(t.substr(0, at), last.style, last.link);
            kept.addText(t.substr(at), last.style, last.link);
          } else {
            kept.addRun(b, last);
          }
        }
        std::swap(b, kept);
        openLogged = continued || !part.items.empty();
        if (!openLogged) continue;
      }
      // The start trims it until something but white space is written.
      if (!continued) frontDone_ = false;
      if (!frontDone_) {
        const bool wrote = !part.items.empty();
        TrimFront(part);
        frontDone_ = b.kind == Block::preformatted ? wrote : !part.items.empty();
      }
      logBlock(part, c, continued);
    }
    if (c != cell_ || end) {
      blocks.clear();
    } else if (!blocks.empty()) {
      blocks.erase(blocks.begin(), blocks.end() - 1);
    }
  }
  headLogged_ = openLogged;
  heldBytes_ = 0;
  if (row_.cells.size() > cell_)
    for (const Block &b : row_.cells[cell_].blocks)
      for (const Inline &i : b.items) heldBytes_ += ItemBytes(b, i);
}

void DocumentReader::endRow() {
  if (row_.cells.size() < widths_.size()) row_.cells.resize(widths_.size());
  if (!rowLog_) {
    row_.widthsTwips = widths_;
    for (Cell &cell : row_.cells)
      for (Block &b : cell.blocks) Trim(b);
    sink_.row(row_);
  } else {
    spillRow(true);
    sink_.rowParts(RowParts(*rowLog_, widths_, cellSpans_, aligns_));
  }
  resetRow();
}

void DocumentReader::resetRow() {
  row_ = Row{};
  cell_ = 0;
  widths_.clear();
  rowLog_.reset();
  cellSpans_.clear();
  aligns_.clear();
  loggedCell_ = 0;
  headLogged_ = headContent_ = false;
  heldBytes_ = 0;
}

void DocumentReader::announce() {
  if (link_ == 0 || link_ == announced_) return;
  announced_ = link_;
  sink_.link(current_);
}

void DocumentReader::addItem(Inline item, Image *image) {
  Block &b = currentBlock();
  if (item.link != 0) announce();
  size_t bytes = kItemBytes;
  if (image != nullptr) {
    bytes += image->src.size() + image->alt.size();
    item.begin = static_cast<uint32_t>(b.images.size());
    b.images.push_back(std::move(*image));
  }
  b.items.push_back(item);
  afterText(bytes);
}

std::string DocumentReader::takeString(uint32_t id) {
  const uint32_t index = id - firstString_;
  if (index >= strings_.size()) return "";
  return std::exchange(strings_[index], std::string());
}

// ---------------------------------------------------------------------------
// LinkList: links past the memory cap are records in a SpillBuf, in order:
// number, href length, title length, control (32 bits each, host order),
// href, title.

namespace {

size_t LinkBytes(const Link &l) { return sizeof(Link) + l.href.capacity() + l.title.capacity(); }

}  // namespace

LinkList::LinkList() = default;
LinkList::~LinkList() = default;
LinkList::LinkList(LinkList &&) noexcept = default;
LinkList &LinkList::operator=(LinkList &&) noexcept = default;

void LinkList::push_back(Link link) {
  memoryBytes_ += LinkBytes(link);
  memory_.push_back(std::move(link));
  if (memoryBytes_ <= kLinkMemory) return;
  // The links in memory go to the file, after those already there.
  if (!file_) file_ = std::make_unique<SpillBuf>(0);
  std::ostream out(file_.get());
  for (const Link &l : memory_) {
    const uint32_t head[4] = {static_cast<uint32_t>(l.number), static_cast<uint32_t>(l.href.size()),
                              static_cast<uint32_t>(l.title.size()), l.control ? 1u : 0u};
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    out << l.href << l.title;
  }
  out.flush();
  fileCount_ += memory_.size();
  memory_.clear();
  memory_.shrink_to_fit();
  memoryBytes_ = 0;
}

void LinkList::clear() {
  memory_.clear();
  memory_.shrink_to_fit();
  memoryBytes_ = 0;
  file_.reset();
  fileCount_ = 0;
}

// Reads the file part in chunks.
struct LinkList::const_iterator::Reader : SpillReader {
  explicit Reader(SpillBuf &file) : SpillReader(file, 0, UINT64_MAX) {}
};

LinkList::const_iterator::const_iterator(const LinkList *list) : list_(list) {
  if (list_->fileCount_ > 0) reader_ = std::make_shared<Reader>(*list_->file_);
  load();
}

void LinkList::const_iterator::load() {
  if (list_ == nullptr || index_ >= list_->size()) return;
  if (index_ >= list_->fileCount_) {
    current_ = list_->memory_[index_ - list_->fileCount_];
    return;
  }
  uint32_t head[4] = {0, 0, 0, 0};
  current_ = Link{};
  if (!reader_->read(reinterpret_cast<char *>(head), sizeof head)) return;
  current_.number = static_cast<int>(head[0]);
  current_.control = head[3] != 0;
  current_.href.resize(head[1]);
  current_.title.resize(head[2]);
  if (!reader_->read(current_.href.data(), head[1]) ||
      !reader_->read(current_.title.data(), head[2])) {
    current_.href.clear();
    current_.title.clear();
  }
}

LinkList::const_iterator &LinkList::const_iterator::operator++() {
  ++index_;
  load();
  return *this;
}

}  // namespace wmlconv
