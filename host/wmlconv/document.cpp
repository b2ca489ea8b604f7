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
    std::string &t = last.text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    if (!t.empty()) break;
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
  while (!b.items.empty() && b.items.front().kind == Inline::Kind::text) {
    std::string &t = b.items.front().text;
    const size_t keep = t.find_first_not_of(" \t");
    if (keep != std::string::npos) {
      t.erase(0, keep);
      break;
    }
    b.items.erase(b.items.begin());
  }
}

void Trim(Block &b) {
  TrimBack(b);
  TrimFront(b);
}

size_t ItemBytes(const Inline &i) {
  return kItemBytes + i.text.size() + i.image.src.size() + i.image.alt.size();
}

// Two runs that are one: text of the same style in the same link.
bool SameRun(const Inline &a, const Inline &b) {
  return a.kind == Inline::Kind::text && b.kind == Inline::Kind::text && a.style == b.style &&
         a.link == b.link;
}

// Whether a paragraph's items hold anything its end does not trim (see
// TrimBack): an image, or text but spaces and tabs.
bool HasText(const std::vector<Inline> &items) {
  for (const Inline &i : items) {
    if (i.kind == Inline::Kind::image) return true;
    if (i.kind == Inline::Kind::text && i.text.find_first_not_of(" \t") != std::string::npos)
      return true;
  }
  return false;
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

// The item with `text` for its text.
void WriteItem(SpillBuf &log, const Inline &i, std::string_view text) {
  const ItemHead h{static_cast<uint8_t>(i.kind),
                   static_cast<uint8_t>((i.style.bold ? 1 : 0) | (i.style.italic ? 2 : 0) |
                                        (i.style.underline ? 4 : 0)),
                   static_cast<int8_t>(i.style.size),
                   static_cast<uint8_t>((i.image.hasSize ? 1 : 0) | (i.image.width.percent ? 2 : 0) |
                                        (i.image.height.percent ? 4 : 0)),
                   i.link,
                   static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(i.image.src.size()),
                   static_cast<uint32_t>(i.image.alt.size()),
                   i.image.width.value,
                   i.image.height.value};
  log.sputc('i');
  log.sputn(reinterpret_cast<const char *>(&h), sizeof h);
  log.sputn(text.data(), static_cast<std::streamsize>(text.size()));
  log.sputn(i.image.src.data(), static_cast<std::streamsize>(i.image.src.size()));
  log.sputn(i.image.alt.data(), static_cast<std::streamsize>(i.image.alt.size()));
}

bool ReadItem(SpillReader &in, Inline &i) {
  ItemHead h;
  if (!in.read(reinterpret_cast<char *>(&h), sizeof h)) return false;
  i.kind = static_cast<Inline::Kind>(h.kind);
  i.style.bold = (h.style & 1) != 0;
  i.style.italic = (h.style & 2) != 0;
  i.style.underline = (h.style & 4) != 0;
  i.style.size = h.size;
  i.link = h.link;
  i.image.hasSize = (h.image & 1) != 0;
  i.image.width = {h.width, (h.image & 2) != 0};
  i.image.height = {h.height, (h.image & 4) != 0};
  return in.read(i.text, h.text) && in.read(i.image.src, h.src) && in.read(i.image.alt, h.alt);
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
  char tag = 0;
  while (in.read(&tag, 1)) {
    if (tag == 'B') {
      char kind = 0;
      if (!in.read(&kind, 1)) break;
      if (open) fn(part);
      const uint8_t align = ordinal < aligns_.size() ? aligns_[ordinal] : 0;
      ++ordinal;
      part = Block{kind != 0 ? Block::preformatted : Block::paragraph, static_cast<Align>(align),
                   false, {}};
      open = true;
      bytes = 0;
      continue;
    }
    if (tag != 'i' || !open || !ReadItem(in, item)) break;
    const size_t itemBytes = ItemBytes(item);
    if (bytes > 0 && bytes + itemBytes > kBlockLimit) {
      // A part is full: the block goes on in the next.
      part.more = true;
      fn(part);
      part.items.clear();
      part.continued = true;
      part.more = false;
      bytes = 0;
    }
    bytes += itemBytes;
    if (!part.items.empty() && SameRun(part.items.back(), item))
      part.items.back().text += item.text;
    else
      part.items.push_back(std::move(item));
    item = Inline{};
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
      std::vector<Inline> &items = blocks.back().items;
      auto from = part.items.begin();
      if (from != part.items.end() && !items.empty() && SameRun(items.back(), *from))
        items.back().text += (from++)->text;
      items.insert(items.end(), from, part.items.end());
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
  plainRun_ = nullptr;
  // Card separators show as ranges.
  if (kind == WML_SPECIAL_TAB) addText("\t");
}

void DocumentReader::SOSetCharHeight(uint32_t halfPoints) {
  plainRun_ = nullptr;
  style_.size = halfPoints < WML_HEIGHT_NORMAL ? -1 : halfPoints > WML_HEIGHT_NORMAL ? 1 : 0;
}

void DocumentReader::SOAbort(uint32_t code) {
  aborted_ = true;
  abortCode_ = code;
}

void DocumentReader::SOTableBegin() {
  plainRun_ = nullptr;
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
  strings_[n] = chars_.decodeUnits(text, length);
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
  if (inTitle_) {
    if (titleSpace_) {
      card_.title += ' ';
      titleSpace_ = false;
    }
    chars_.append(code, card_.title);
    ++titleChars_;
    return;
  }
  // Fast form: the run the character before went to, with nothing called
  // between them, is the run textTarget() would give again (the same
  // block, style and link); it holds text already.
  if (plainRun_ != nullptr) {
    if (chars_.appendPlain(code, *plainRun_)) {
      afterText(1);
      return;
    }
    std::string &run = *plainRun_;
    const size_t before = run.size();
    chars_.append(code, run);
    afterText(run.size() - before);
    return;
  }
  std::string &text = textTarget();
  if (chars_.appendPlain(code, text)) {
    plainRun_ = &text;
    afterText(1);
    return;
  }
  const size_t before = text.size();
  chars_.append(code, text);
  if (text.empty()) {
    // A surrogate held for its pair: no run yet.
    currentBlock().items.pop_back();
    return;
  }
  plainRun_ = &text;
  afterText(text.size() - before);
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
      addItem(Inline{Inline::Kind::lineBreak, {}, {}, 0, {}});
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
  plainRun_ = nullptr;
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
  plainRun_ = nullptr;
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
  plainRun_ = nullptr;
  constexpr uint32_t size = kGraphicRecord;
  Inline item;
  item.kind = Inline::Kind::image;
  item.link = link_;
  const uint32_t ref = Word(rec, size, WML_GRAPHIC_REFERENCE);
  const auto it = refs_.find(ref);
  if (it != refs_.end()) {
    item.image.src = DecodeAttributeText(takeString(it->second));
    refs_.erase(it);
  }
  if (Word(rec, size, WML_GRAPHIC_HAS_ALT) == 4)
    item.image.alt = takeString(Word(rec, size, WML_GRAPHIC_ALT));
  if (Word(rec, size, WML_GRAPHIC_UNSIZED) == 0) {
    item.image.height = ImageLength::FromWord(Word(rec, size, WML_GRAPHIC_HEIGHT));
    item.image.width = ImageLength::FromWord(Word(rec, size, WML_GRAPHIC_WIDTH));
    item.image.hasSize = item.image.width.value != 0 && item.image.height.value != 0;
  }
  addItem(std::move(item));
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
    block_ = Block{kind, align_, false, {}};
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
  block_.items.clear();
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

std::string &DocumentReader::textTarget() {
  Block &b = currentBlock();
  const Style st = effectiveStyle();
  if (b.items.empty() || b.items.back().kind != Inline::Kind::text || !(b.items.back().style == st) ||
      b.items.back().link != link_) {
    Inline item;
    item.style = st;
    item.link = link_;
    announce();
    b.items.push_back(std::move(item));
    // Counted once its text is in (afterText).
    if (inTable_) heldBytes_ += kItemBytes;
    else blockBytes_ += kItemBytes;
  }
  return b.items.back().text;
}

void DocumentReader::addText(const std::string &utf8) {
  if (utf8.empty()) return;
  textTarget() += utf8;
  afterText(utf8.size());
}

void DocumentReader::afterText(size_t bytes) {
  if (inTable_) {
    // Past its limit, a row goes on to a file (see spillRow).
    heldBytes_ += bytes;
    if (heldBytes_ > heldLimit_) [[unlikely]]
      spillRow(false);
    return;
  }
  blockBytes_ += bytes;
  if (blockBytes_ > kBlockLimit) [[unlikely]]
    handPart();
}

// Hands the part of the open block over and goes on in a continuation.
[[gnu::noinline]] void DocumentReader::handPart() {
  plainRun_ = nullptr;
  block_.more = true;
  sink_.block(block_);
  block_.more = false;
  block_.items.clear();
  block_.continued = true;
  blockBytes_ = 0;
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
      WriteItem(log, i, i.text);
      settledEnd_ = log.size();
      continue;
    }
    const size_t keep = i.kind == Inline::Kind::text ? i.text.find_last_not_of(" \t") + 1 : 0;
    if (keep == 0) {
      WriteItem(log, i, i.text);  // a line break, or white space
      continue;
    }
    WriteItem(log, i, std::string_view(i.text).substr(0, keep));
    settledEnd_ = log.size();
    if (keep < i.text.size()) WriteItem(log, i, std::string_view(i.text).substr(keep));
  }
  span.end = log.size();
  loggedCell_ = cell;
}

// Writes the row's complete blocks to the file, trimmed as the row's end
// trims them, and of the block text goes to (unless `end`) all but its last
// character, image or line break; only that stays in row_.
[[gnu::noinline]] void DocumentReader::spillRow(bool end) {
  plainRun_ = nullptr;
  if (!rowLog_) {
    rowLog_ = std::make_unique<SpillBuf>(kBlockLimit);
    // Once a row is spilled, what it holds goes on to the file a part at
    // a time.
    heldLimit_ = kBlockLimit;
  }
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
        if (continued && b.kind == Block::paragraph && !HasText(b.items)) {
          rowLog_->truncate(settledEnd_);
          b.items.clear();
        }
        TrimBack(b);
        part.items = std::move(b.items);
      } else {
        // All but the last character, image or line break.
        std::vector<Inline> &items = b.items;
        size_t from = items.empty() ? 0 : items.size() - 1;
        if (!items.empty() && items.back().kind == Inline::Kind::text) {
          const std::string &t = items.back().text;
          size_t at = t.empty() ? 0 : t.size() - 1;
          while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
          if (at > 0) {
            part.items.assign(std::make_move_iterator(items.begin()),
                              std::make_move_iterator(items.end() - 1));
            part.items.push_back(items.back());
            part.items.back().text.resize(at);
            items.back().text.erase(0, at);
            from = items.size();  // taken
          }
        }
        if (from < items.size())
          part.items.assign(std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(from)));
        if (!items.empty()) items.erase(items.begin(), items.end() - 1);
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
      for (const Inline &i : b.items) heldBytes_ += ItemBytes(i);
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
  heldLimit_ = rowMemory_;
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

void DocumentReader::addItem(Inline item) {
  Block &b = currentBlock();
  if (item.link != 0) announce();
  const size_t bytes = kItemBytes + item.image.src.size() + item.image.alt.size();
  b.items.push_back(std::move(item));
  afterText(bytes);
}

std::string DocumentReader::takeString(uint32_t id) {
  const auto it = strings_.find(id);
  if (it == strings_.end()) return "";
  std::string s = std::move(it->second);
  strings_.erase(it);
  return s;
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
