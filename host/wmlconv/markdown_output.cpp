// markdown_output.cpp - blocks, tables and cards as CommonMark.
#include "markdown_output.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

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
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      const char next = i + 1 < s.size() ? s[i + 1] : '\0';
      if (NeedsEscape(c, next)) out_ += '\\';
      out_ += c;
      lineStart_ = lineStart_ && (c == ' ' || c == '\t');
    }
  }
  // Markup of our own, written as it is.
  void raw(std::string_view s) {
    out_ += s;
    for (char c : s) lineStart_ = c == '\n' || (lineStart_ && (c == ' ' || c == '\t'));
  }
  char last() const { return out_.empty() ? '\n' : out_.back(); }

 private:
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

void MarkdownOutput::inlines(const Block &b, bool inCell, std::string &out) {
  Writer w(out);
  // Preformatted text in a cell is text like any other there.
  const bool pre = b.kind == Block::preformatted && !inCell;
  // A link without a usable URL is its text alone, as in HTML.
  const auto destination = [&](int number) -> std::string {
    const auto it = links_.find(number);
    if (it == links_.end()) return "";
    const std::string &href = it->second.href;
    if (href.empty() || (href[0] != '#' && !IsSafeUrl(href))) return "";
    std::string dest = Destination(href);
    if (!it->second.title.empty()) dest += Title(it->second.title);
    return dest;
  };
  int open = 0;      // the link the items belong to
  std::string dest;  // its destination, "" when it is no link here
  const auto closeLink = [&] {
    if (open != 0 && !dest.empty()) w.raw("](" + dest + ")");
    open = 0;
    dest.clear();
  };
  for (size_t n = 0; n < b.items.size(); ++n) {
    const Inline &item = b.items[n];
    if (!pre && item.link != open) {
      closeLink();
      if (item.link != 0) {
        open = item.link;
        dest = destination(open);
        if (!dest.empty()) w.raw("[");
      }
    }
    switch (item.kind) {
      case Inline::Kind::lineBreak:
        if (pre) w.raw("\n");
        else if (inCell) w.raw("<br>");
        else w.raw("\\\n");
        break;
      case Inline::Kind::image: {
        const Image &im = b.imageOf(item);
        // As in HTML, an image from another host is not loaded unless asked.
        if (pre || im.src.empty() || !IsSafeUrl(im.src) || (!remoteImages_ && IsRemoteUrl(im.src))) {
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
        const bool nextStar = to == text.size() && n + 1 < b.items.size() &&
                              b.items[n + 1].kind == Inline::Kind::text &&
                              b.items[n + 1].link == item.link &&
                              (b.items[n + 1].style.bold || b.items[n + 1].style.italic);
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
  if (!pre) closeLink();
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

void MarkdownOutput::row(const Row &r) {
  if (r.widthsTwips.empty()) return;  // a table without columns shows nothing
  if (!tableOpen_) {
    tableOpen_ = true;
    columns_ = r.widthsTwips.size();
    std::string head = "|", rule = "|";
    for (size_t c = 0; c < columns_; ++c) {
      head += "   |";
      rule += " --- |";
    }
    out_ << head << '\n' << rule << '\n';
  }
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
