// markdown_output.cpp - blocks, tables and cards as CommonMark.
#include "markdown_output.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <optional>

#include "html_output.h"

namespace wmlconv {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A letter or digit at the start (or, backwards, the end) of `s`: what an
// emphasis delimiter may touch and still open (or close) emphasis.
bool WordCharAt(std::string_view s, bool atEnd) {
  if (s.empty()) return false;
  const auto *p = reinterpret_cast<const uint8_t *>(s.data());
  const auto n = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
  UChar32 c;
  if (atEnd) {
    int32_t i = n;
    U8_PREV(p, 0, i, c);
  } else {
    int32_t i = 0;
    U8_NEXT(p, i, n, c);
  }
  return c >= 0 && u_isalnum(c);
}

// The part of a URL inside <...>: line breaks and spaces (which Markdown
// would trim) percent-encoded, <, > and \ escaped.
std::string Destination(std::string_view url) {
  std::string out = "<";
  for (char c : url) {
    if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else if (c == ' ') out += "%20";
    else if (c == '<' || c == '>' || c == '\\') (out += '\\') += c;
    else out += c;
  }
  return out + ">";
}

// A link title in double quotes, every ASCII punctuation character escaped.
std::string Title(std::string_view title) {
  std::string out = " \"";
  for (char c : title) {
    if (c == '\n' || c == '\r') c = ' ';
    if (std::ispunct(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Text as Markdown, escaping what would be read as markup.  It remembers
// the last character written and whether the line holds only spaces so
// far, which decide some escapes.
class MarkdownOutput::Writer {
 public:
  // In a heading, '#' is escaped everywhere (a closing sequence would end it).
  explicit Writer(std::string &out, bool heading = false) : out_(out), heading_(heading) {}

  void text(std::string_view s) {
    // Runs of characters NeedsEscape never escapes go in one piece.
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (!MayNeedEscape(c)) continue;
      plain(s.substr(from, i - from));
      const char next = i + 1 < s.size() ? s[i + 1] : '\0';
      if (NeedsEscape(c, next)) out_ += '\\';
      out_ += c;
      lineStart_ = false;  // c is neither a space nor a tab
      from = i + 1;
    }
    plain(s.substr(from));
  }
  // Markup of our own, written as it is.
  void raw(std::string_view s) {
    out_ += s;
    for (char c : s) lineStart_ = c == '\n' || (lineStart_ && (c == ' ' || c == '\t'));
  }
  char last() const { return out_.empty() ? '\n' : out_.back(); }

 private:
  // The characters NeedsEscape may escape.
  static bool MayNeedEscape(char c) {
    static constexpr std::array<bool, 256> kMay = [] {
      std::array<bool, 256> t{};
      for (char m : std::string_view("\\`*_[]<&|~@.):#-+>=")) t[static_cast<unsigned char>(m)] = true;
      return t;
    }();
    return kMay[static_cast<unsigned char>(c)];
  }
  // Text with nothing to escape.
  void plain(std::string_view s) {
    out_ += s;
    for (size_t i = 0; lineStart_ && i < s.size(); ++i) lineStart_ = s[i] == ' ' || s[i] == '\t';
  }
  bool NeedsEscape(char c, char next) const {
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '&':
      case '|': case '~': case '@':
        return true;
      case '.':  // "1." starts a list; "www." is taken for a link
        return IsAsciiDigit(last()) || last() == 'w' || last() == 'W';
      case ')':  // "1)" starts a list
        return IsAsciiDigit(last());
      case ':':  // "http://" is taken for a link
        return next == '/';
      case '#':
        return lineStart_ || heading_;
      case '-': case '+': case '>': case '=':  // lists, quotes, rules
        return lineStart_;
      default:
        return false;
    }
  }
  std::string &out_;
  bool heading_;
  bool lineStart_ = true;
};

MarkdownOutput::MarkdownOutput(std::ostream &out, const RenderSetup &setup)
    : out_(out), remoteImages_(setup.remoteImages) {}

void MarkdownOutput::endOpenBlock() {
  if (paragraphOpen_) out_ << '\n';
  paragraphOpen_ = false;
  if (!fence_.empty()) out_ << '\n' << fence_ << '\n';
  fence_.clear();
}

void MarkdownOutput::startBlock() {
  endOpenBlock();
  if (anyBlock_) out_ << '\n';
  anyBlock_ = true;
}

void MarkdownOutput::beginCard(const Card &card) {
  endOpenBlock();
  if (cardWritten_) out_ << "\n---\n";
  cardWritten_ = true;
  anyBlock_ = false;
  if (card.hasTitle && !card.title.empty()) {
    startBlock();
    // One heading line: line breaks in the title are spaces.
    std::string title = card.title;
    std::replace(title.begin(), title.end(), '\n', ' ');
    std::string line;
    Writer w(line, true);
    w.raw("# ");
    w.text(title);
    out_ << line << '\n';
  }
}

void MarkdownOutput::link(const Link &l) { links_[l.number] = l; }

// A block's items written one at a time, each knowing the item after it.
class MarkdownOutput::Items {
 public:
  Items(MarkdownOutput &md, std::string &out, bool pre, bool inCell)
      : md_(md), out_(out), w_(out), pre_(pre), inCell_(inCell) {}
  void item(const Block &b, const Inline &item, const Inline *next);
  void end() {
    if (!pre_) closeLink();
  }

 private:
  // A link without a usable URL is its text alone, as in HTML.
  std::string destination(int number) const {
    const auto it = md_.links_.find(number);
    if (it == md_.links_.end()) return "";
    const std::string &href = it->second.href;
    if (href.empty() || (href[0] != '#' && !IsSafeUrl(href))) return "";
    std::string dest = Destination(href);
    if (!it->second.title.empty()) dest += Title(it->second.title);
    return dest;
  }
  void closeLink() {
    if (open_ != 0 && !dest_.empty()) w_.raw("](" + dest_ + ")");
    open_ = 0;
    dest_.clear();
  }
  MarkdownOutput &md_;
  std::string &out_;
  Writer w_;
  bool pre_;  // preformatted text out of a cell (in a cell it is text like any other)
  bool inCell_;
  int open_ = 0;      // the link the items belong to
  std::string dest_;  // its destination, "" when it is no link here
};

void MarkdownOutput::Items::item(const Block &b, const Inline &item, const Inline *next) {
  Writer &w = w_;
  std::string &out = out_;
  const bool pre = pre_;
  if (!pre && item.link != open_) {
    closeLink();
    if (item.link != 0) {
      open_ = item.link;
      dest_ = destination(open_);
      if (!dest_.empty()) w.raw("[");
    }
  }
  switch (item.kind) {
    case Inline::Kind::lineBreak:
      if (pre) w.raw("\n");
      else if (inCell_) w.raw("<br>");
      else w.raw("\\\n");
      break;
    case Inline::Kind::image: {
      const Image &im = b.imageOf(item);
      // As in HTML, an image from another host is not loaded unless asked.
      if (pre || im.src.empty() || !IsSafeUrl(im.src) || (!md_.remoteImages_ && IsRemoteUrl(im.src))) {
        if (pre) out += "[" + (im.alt.empty() ? std::string("image") : im.alt) + "]";
        else w.text("[" + (im.alt.empty() ? std::string("image") : im.alt) + "]");
        break;
      }
      w.raw("![");
      w.text(im.alt);
      w.raw("](" + Destination(im.src) + ")");
      break;
    }
    case Inline::Kind::text: {
      const std::string_view text = b.textOf(item);
      if (pre) {
        out += text;
        break;
      }
      const Style &s = item.style;
      if (!s.bold && !s.italic) {
        w.text(text);
        break;
      }
      // White space at the ends stays outside the delimiters.
      const size_t from = text.find_first_not_of(" \t");
      if (from == std::string_view::npos) {
        w.text(text);
        break;
      }
      const size_t to = text.find_last_not_of(" \t") + 1;
      const std::string_view core = text.substr(from, to - from);
      w.text(text.substr(0, from));
      // Delimiters open and close only against a letter or digit, and a
      // delimiter run must not meet another one.
      const bool nextStar = to == text.size() && next != nullptr &&
                            next->kind == Inline::Kind::text && next->link == item.link &&
                            (next->style.bold || next->style.italic);
      const bool delimit = WordCharAt(core, false) && WordCharAt(core, true) && w.last() != '*' &&
                           !nextStar;
      const std::string mark = s.bold && s.italic ? "***" : s.bold ? "**" : "*";
      const std::string openTag = std::string(s.bold ? "<b>" : "") + (s.italic ? "<i>" : "");
      const std::string closeTag = std::string(s.italic ? "</i>" : "") + (s.bold ? "</b>" : "");
      w.raw(delimit ? mark : openTag);
      w.text(core);
      w.raw(delimit ? mark : closeTag);
      w.text(text.substr(to));
      break;
    }
  }
}

void MarkdownOutput::inlines(const Block &b, bool inCell, std::string &out) {
  Items items(*this, out, b.kind == Block::preformatted && !inCell, inCell);
  for (size_t n = 0; n < b.items.size(); ++n)
    items.item(b, b.items[n], n + 1 < b.items.size() ? &b.items[n + 1] : nullptr);
  items.end();
}

void MarkdownOutput::block(const Block &b) {
  writeBlock(b);
  forgetLinks();
}

// Runs still to come belong to the last link begun or to later ones.
void MarkdownOutput::forgetLinks() {
  if (!links_.empty()) links_.erase(links_.begin(), links_.find(links_.rbegin()->first));
}

void MarkdownOutput::writeBlock(const Block &b) {
  if (tableOpen_) endTable();
  std::string text;
  if (b.kind == Block::preformatted) {
    inlines(b, false, text);
    if (b.continued && !fence_.empty()) {
      out_ << text;
      return;
    }
    startBlock();
    // The fence is longer than any run of backticks in the block.
    size_t longest = 0, run = 0;
    for (char c : text) {
      run = c == '`' ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    fence_ = std::string(std::max<size_t>(3, longest + 1), '`');
    out_ << fence_ << '\n' << text;
    return;
  }
  inlines(b, false, text);
  if (!(b.continued && paragraphOpen_)) {
    startBlock();
    paragraphOpen_ = true;
  }
  out_ << text;
}

void MarkdownOutput::beginTable() {
  startBlock();
  tableOpen_ = false;
  columns_ = 0;
}

void MarkdownOutput::tableHead(size_t columns) {
  if (tableOpen_) return;
  tableOpen_ = true;
  columns_ = columns;
  std::string head = "|", rule = "|";
  for (size_t c = 0; c < columns_; ++c) {
    head += "   |";
    rule += " --- |";
  }
  out_ << head << '\n' << rule << '\n';
}

namespace {

// A code block cannot stand in a cell: its line breaks are <br>.
void WriteFlat(std::ostream &out, std::string_view cell) {
  for (size_t at = 0; at < cell.size();) {
    const size_t nl = std::min(cell.find('\n', at), cell.size());
    out.write(cell.data() + at, static_cast<std::streamsize>(nl - at));
    if (nl < cell.size()) out << "<br>";
    at = nl + 1;
  }
}

}  // namespace

void MarkdownOutput::row(const Row &r) {
  if (r.widthsTwips.empty()) return;  // a table without columns shows nothing
  tableHead(r.widthsTwips.size());
  std::string line = "|";
  for (size_t c = 0; c < columns_; ++c) {
    std::string cell;
    // Cells past the header's columns go into its last one.
    const size_t last = c + 1 == columns_ ? r.cells.size() : std::min(c + 1, r.cells.size());
    for (size_t k = c; k < last; ++k) {
      for (const Block &b : r.cells[k].blocks) {
        bool empty = true;
        for (const Inline &i : b.items) empty &= i.kind == Inline::Kind::lineBreak;
        if (empty) continue;
        if (!cell.empty()) cell += "<br>";
        inlines(b, true, cell);
      }
    }
    // A code block cannot stand in a cell: its line breaks are <br>.
    std::string flat;
    for (char ch : cell) {
      if (ch == '\n') flat += "<br>";
      else flat += ch;
    }
    line += " " + flat + " |";
  }
  out_ << line << '\n';
  forgetLinks();
}

// As row() writes it, from the parts of each cell's blocks: a block is
// begun at its first item that is no line break (a block of line breaks
// only is left out), each item is written once the item after it is known
// (a run going on into the next part is one item), and what is written
// goes out after each part but for its last byte, which the escapes look
// at.  A plain run is written a piece at a time; a bold or italic one
// whole, as its delimiters depend on its end.
void MarkdownOutput::rowParts(const RowParts &r) {
  if (r.widthsTwips().empty()) return;
  tableHead(r.widthsTwips().size());
  out_ << '|';
  for (size_t c = 0; c < columns_; ++c) {
    out_ << ' ';
    std::string cell;    // written, not yet out
    bool any = false;    // anything written in the cell
    std::optional<Items> items;
    size_t breaks = 0;   // line breaks before the block is begun
    bool held = false;   // an item waits for the one after it
    Block wait;          // that item, the one run of a block of its own
    const auto put = [&](const Inline *next) {
      items->item(wait, wait.items[0], next);
      held = false;
    };
    Block lineBreaks;
    lineBreaks.addBreak();
    const Inline &lineBreak = lineBreaks.items[0];
    const size_t last = c + 1 == columns_ ? r.cells() : std::min(c + 1, r.cells());
    for (size_t k = c; k < last; ++k) {
      r.forEachPart(k, [&](const Block &part) {
        if (!part.continued) {
          items.reset();
          breaks = 0;
        }
        for (size_t n = 0; n < part.items.size(); ++n) {
          const Inline &i = part.items[n];
          if (!items) {
            if (i.kind == Inline::Kind::lineBreak) {
              ++breaks;
              continue;
            }
            if (any) cell += "<br>";
            any = true;
            items.emplace(*this, cell, false, true);
            for (; breaks > 0; --breaks) items->item(lineBreaks, lineBreak, breaks > 1 ? &lineBreak : &i);
          }
          if (held && n == 0 && part.continued && i.kind == Inline::Kind::text &&
              wait.items[0].kind == Inline::Kind::text && i.style == wait.items[0].style &&
              i.link == wait.items[0].link) {
            wait.extendText(part.textOf(i));  // the run goes on
          } else {
            if (held) put(&i);
            wait.clearRuns();
            wait.addRun(part, i);
            held = true;
          }
          const Inline &w = wait.items[0];
          if (!w.style.bold && !w.style.italic && w.kind == Inline::Kind::text &&
              wait.textOf(w).size() > kBlockLimit) {
            // A plain run's text but its end (a ':' waits for what follows it).
            const std::string_view t = wait.textOf(w);
            size_t keep = t.size() - 1;
            while (keep > 0 && t[keep - 1] == ':') --keep;
            if (keep > 0) {
              Block piece, rest;
              piece.addText(t.substr(0, keep), w.style, w.link);
              rest.addText(t.substr(keep), w.style, w.link);
              wait = std::move(rest);
              items->item(piece, piece.items[0], &wait.items[0]);
            }
          }
        }
        if (!part.more && items) {
          if (held) put(nullptr);
          items->end();
          items.reset();
        }
        if (cell.size() > 1) {
          WriteFlat(out_, std::string_view(cell).substr(0, cell.size() - 1));
          cell.erase(0, cell.size() - 1);
        }
      });
    }
    WriteFlat(out_, cell);
    out_ << " |";
  }
  out_ << '\n';
  forgetLinks();
}

void MarkdownOutput::endTable() { tableOpen_ = false; }

void MarkdownOutput::endCard(const Card &, const LinkList &) {
  endOpenBlock();
  tableOpen_ = false;
  links_.clear();
  out_.flush();
}

void MarkdownOutput::endDocument(uint64_t) {
  endOpenBlock();
  out_.flush();
}

}  // namespace wmlconv
