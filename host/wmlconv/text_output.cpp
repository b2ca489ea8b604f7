// text_output.cpp - wrapping with the Unicode line-break rules (ICU) and
// terminal column widths.
#include "text_output.h"

#include "utf8_next.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iterator>
#include <string_view>

#include "spill.h"

namespace wmlconv {

namespace {

// A column of text is a tenth of an inch (pica pitch): 144 twips.
constexpr uint32_t kColumnTwips = 144;

// Columns of a code point from ICU's properties: 0 for combining marks and
// format characters, 2 for East Asian wide and fullwidth ones, else 1.
int PropertyWidth(UChar32 c) {
  const int8_t category = static_cast<int8_t>(u_charType(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
    return 0;
  const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ? 2 : 1;
}

std::array<uint8_t, 0x10000> BuildBmpWidths() {
  std::array<uint8_t, 0x10000> t{};
  for (UChar32 c = 0; c < 0x10000; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(PropertyWidth(c));
  return t;
}

// PropertyWidth of every code point below U+10000, built once.
inline const std::array<uint8_t, 0x10000> &BmpWidths() {
  static const std::array<uint8_t, 0x10000> table = BuildBmpWidths();
  return table;
}

// DisplayWidth, or as soon as it is past `limit` some width past it.
int Columns(std::string_view utf8, int limit);

int CharWidth(UChar32 c, int column) {
  if (c == '\t') return 8 - column % 8;
  if (c >= 0 && c < 0x10000) return BmpWidths()[static_cast<size_t>(c)];
  return PropertyWidth(c);
}

// The block's lines before wrapping (split at its line breaks).  With
// `openEnd` (a part that a later part may continue) a link that is open at
// the end gets no number yet: it is left in *endLink.
std::vector<std::string> Segments(const Block &b, bool openEnd = false, int *endLink = nullptr) {
  std::vector<std::string> lines(1);
  const bool pre = b.kind == Block::preformatted;
  for (size_t i = 0; i < b.items.size(); ++i) {
    const Inline &item = b.items[i];
    switch (item.kind) {
      case Inline::Kind::lineBreak: lines.emplace_back(); break;
      case Inline::Kind::text:
        if (pre) {
          lines.back() += b.textOf(item);
        } else {
          std::string &line = lines.back();
          const size_t from = line.size();
          line += b.textOf(item);
          std::replace(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), '\t', ' ');
        }
        break;
      case Inline::Kind::image:
        lines.back() += '[';
        lines.back() += b.imageOf(item).alt.empty() ? std::string("image") : b.imageOf(item).alt;
        lines.back() += ']';
        break;
    }
    // A link's number follows its last piece.
    const bool linkEnds = item.link != 0 && (i + 1 == b.items.size() ||
                                             b.items[i + 1].link != item.link ||
                                             b.items[i + 1].kind == Inline::Kind::lineBreak);
    if (linkEnds && openEnd && i + 1 == b.items.size()) {
      if (endLink != nullptr) *endLink = item.link;
    } else if (linkEnds) {
      lines.back() += '[';
      lines.back() += std::to_string(item.link);
      lines.back() += ']';
    }
  }
  return lines;
}

std::string LinkMarker(int link) {
  std::string marker(1, '[');
  marker += std::to_string(link);
  marker += ']';
  return marker;
}

// A URL on one line: white space and control bytes percent-escaped, as a
// browser would send them.
std::string UrlForText(const std::string &url) {
  std::string out;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// `line` without its final spaces, `columns` wide, placed on a line of
// `width` columns.
std::string AlignedTrimmed(std::string_view line, int columns, int width, Align align, bool pad) {
  int left = 0;
  if (width > 0 && columns < width) {
    if (align == Align::center) left = (width - columns) / 2;
    if (align == Align::right) left = width - columns;
  }
  const int right = pad && width > 0 ? std::max(width - left - columns, 0) : 0;
  std::string out;
  out.reserve(static_cast<size_t>(left) + line.size() + static_cast<size_t>(right));
  out.append(static_cast<size_t>(left), ' ');
  out.append(line);
  out.append(static_cast<size_t>(right), ' ');
  return out;
}

std::string_view TrimRightView(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string Aligned(std::string_view line, int width, Align align, bool pad) {
  const std::string_view s = TrimRightView(line);
  return AlignedTrimmed(s, DisplayWidth(s), width, align, pad);
}

// Whether every byte is printable ASCII (0x20-0x7E), one column each: then
// the columns of any piece are its bytes.
bool PrintableAscii(std::string_view s) {
  size_t i = 0;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // As in DisplayWidth: no high bit, each + 0x60 reaches it, none + 0x01.
    if ((w & kHigh) != 0 || ((w + 0x6060606060606060u) & kHigh) != kHigh ||
        ((w + 0x0101010101010101u) & kHigh) != 0)
      return false;
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// Whether a string is well-formed UTF-8 (no surrogates, nothing past
// U+10FFFF), so that its byte offsets are character boundaries as read.
bool ValidUtf8(std::string_view s) {
  const auto n = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
  if (static_cast<size_t>(n) != s.size()) return false;
  for (int32_t i = 0; i < n;) {
    if (static_cast<unsigned char>(s[static_cast<size_t>(i)]) < 0x80) {
      ++i;
      continue;
    }
    if (NextCodePoint(s.data(), i, n) < 0) return false;
  }
  return true;
}

// The text a segment is broken in: the segment itself when it is
// well-formed UTF-8 (all the reader builds is), otherwise its bytes with
// each ill-formed sequence replaced by U+FFFD, as a conversion through
// UTF-16 would give them.  `store` holds the replaced form.
std::string_view BreakText(const std::string &segment, std::string &store) {
  if (ValidUtf8(segment)) return segment;
  store.clear();
  icu::UnicodeString::fromUTF8(segment).toUTF8String(store);
  return store;
}

// A held line shorter than this takes the line before it along, so that
// what follows the part cannot change a break the written lines ended at
// (the line-break rules look a few characters ahead).
constexpr size_t kHeldMargin = 32;

// Greedy filling of one segment at the break opportunities of UAX #14.
// With `tail`, the last line is not written: the segment's text from that
// line's start (from the line before it when the last is short) is left in
// *tail for the next part to continue; greedy filling from the start of a
// line does not depend on what came before.
void Wrap(LineBreaker &breaker, const std::string &segment, int width, Align align, bool pad,
          std::vector<std::string> &lines, std::vector<int32_t> &breaks,
          std::string *tail = nullptr) {
  if (width <= 0) {
    lines.push_back(pad ? segment : TrimRight(segment));
    return;
  }
  // Without tabs the columns of a string are the sum of its characters'
  // (DisplayWidth of the parts adds up); in printable ASCII they are its
  // bytes.
  const bool noTab = segment.find('\t') == std::string::npos;
  const bool ascii = noTab && PrintableAscii(segment);
  const std::array<uint8_t, 0x10000> &bmp = BmpWidths();
  const auto columns = [ascii, noTab, &bmp](std::string_view s) {
    if (ascii) return static_cast<int>(s.size());
    if (!noTab || s.size() > 16) return DisplayWidth(s);
    // A short piece (a character or a few, as Chinese and Japanese ones
    // mostly are) without tabs: its characters' widths summed, as
    // DisplayWidth sums them.
    int w = 0;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
      UChar32 c = NextCodePoint(s.data(), i, n);
      if (c < 0) c = 0xFFFD;
      w += c < 0x10000 ? bmp[static_cast<size_t>(c)] : CharWidth(c, w);
    }
    return w;
  };
  const int segmentColumns = !noTab ? width + 1
                             : ascii ? static_cast<int>(segment.size())
                                     : Columns(segment, width);
  if (segmentColumns <= width) {
    // The whole line fits: nothing to break.  Its columns are the
    // segment's less its spaces at either end.
    const size_t first = segment.find_first_not_of(' ');
    const std::string_view rest =
        first == std::string::npos ? std::string_view() : std::string_view(segment).substr(first);
    if (tail != nullptr) {
      *tail = std::string(rest);
      return;
    }
    const std::string_view trimmed = TrimRightView(rest);
    const auto spaces = static_cast<int>(segment.size() - trimmed.size());
    lines.push_back(AlignedTrimmed(trimmed, segmentColumns - spaces, width, align, pad));
    return;
  }
  // Text the table breaks is well-formed: only other text is checked (and
  // repaired) before the iterator breaks it.
  std::string store;
  std::string_view text = segment;
  if (!ascii && !breaker.fromTable(text, breaks)) {
    text = BreakText(segment, store);
    breaker(text, breaks);
  } else if (ascii) {
    breaker(text, breaks);
  }
  // The line being filled is text[lineStart, lineStart + lineLength): its
  // pieces follow each other in the text, but for the spaces a wrapped
  // line does not start with, which come before it.
  size_t lineLength = 0;
  int lineWidth = 0;
  // Where the line before it starts in `text`, and how many lines this
  // segment wrote.
  size_t lineStart = 0;
  size_t lastStart = 0;
  size_t written = 0;
  const auto emit = [&] {
    const std::string_view line = text.substr(lineStart, lineLength);
    if (noTab) {
      // lineWidth is the line's columns, its final spaces one each.
      const std::string_view trimmed = TrimRightView(line);
      lines.push_back(AlignedTrimmed(
          trimmed, lineWidth - static_cast<int>(line.size() - trimmed.size()), width, align, pad));
    } else {
      lines.push_back(Aligned(line, width, align, pad));
    }
    lineLength = 0;
    lineWidth = 0;
    ++written;
  };
  const auto startsLine = [&](size_t at) {
    if (lineLength != 0) return;
    lastStart = lineStart;
    lineStart = at;
  };
  for (size_t k = 0; k + 1 < breaks.size(); ++k) {
    std::string_view piece = text.substr(static_cast<size_t>(breaks[k]),
                                         static_cast<size_t>(breaks[k + 1] - breaks[k]));
    int pieceWidth = columns(TrimRightView(piece));
    if (lineWidth > 0 && lineWidth + pieceWidth > width) emit();
    if (lineWidth == 0) {
      // No spaces at the start of a wrapped line.
      const size_t first = piece.find_first_not_of(' ');
      if (first == std::string_view::npos) continue;
      piece.remove_prefix(first);
      pieceWidth = noTab ? pieceWidth - static_cast<int>(first) : DisplayWidth(TrimRightView(piece));
    }
    const auto pieceAt = static_cast<size_t>(piece.data() - text.data());
    if (pieceWidth > width) {
      // A word longer than the line is cut at character boundaries.
      int32_t i = 0;
      const auto n = static_cast<int32_t>(piece.size());
      while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(piece.data(), i, n, c);
        const int cw = CharWidth(c < 0 ? 0xFFFD : c, lineWidth);
        if (lineWidth > 0 && lineWidth + cw > width) emit();
        startsLine(pieceAt + static_cast<size_t>(start));
        lineLength += static_cast<size_t>(i - start);
        lineWidth += cw;
      }
      continue;
    }
    startsLine(pieceAt);
    lineLength += piece.size();
    // The spaces after the measured part are a column each.
    lineWidth += pieceWidth + static_cast<int>(piece.size() - TrimRightView(piece).size());
  }
  if (tail != nullptr) {
    // Hold the last line (and a short one's predecessor) back.
    size_t from = lineLength == 0 ? text.size() : lineStart;
    if (lineLength != 0 && text.size() - lineStart < kHeldMargin && written > 0) {
      from = lastStart;
      lines.pop_back();
    }
    *tail = std::string(text.substr(from));
    return;
  }
  if (lineLength != 0 || lines.empty()) emit();
}

// Puts the text the part before left in `carry` at the head of this part's
// first segment: the part before ended inside that line, and the number of
// a link open at its end follows where the link ends (here, unless the
// link goes on into this part).
void CarryOn(std::vector<std::string> &segments, const Block &part, PartCarry &carry) {
  std::string head = std::move(carry.text);
  const bool linkGoesOn = carry.link != 0 && !part.items.empty() && part.items.front().link == carry.link &&
                          part.items.front().kind != Inline::Kind::lineBreak;
  if (carry.link != 0 && !linkGoesOn) head += LinkMarker(carry.link);
  segments.front().insert(0, head);
}

// The segments of a part of a table cell's block (see Segments and
// RowParts), the first carrying on the text `carry` holds of the part
// before; the number of a link open at the end of a part that has more is
// left in carry.link for the next part.
std::vector<std::string> PartSegments(const Block &part, PartCarry &carry) {
  int endLink = 0;
  std::vector<std::string> segments = Segments(part, part.more, &endLink);
  if (part.continued) CarryOn(segments, part, carry);
  carry.text.clear();
  carry.link = endLink;
  return segments;
}

}  // namespace

namespace {

int Columns(std::string_view utf8, int limit) {
  const std::array<uint8_t, 0x10000> &bmp = BmpWidths();
  int width = 0;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(utf8.size());
  while (i < n && width <= limit) {
    // Eight bytes at a time while they are all printable ASCII (0x20-0x7E,
    // one column each): no high bit, each + 0x60 reaches the high bit
    // (>= 0x20), none + 0x01 does (< 0x7F); no sum carries into the next
    // byte below 0x80.
    constexpr uint64_t kHigh = 0x8080808080808080u;
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, utf8.data() + i, 8);
      if ((w & kHigh) != 0 || ((w + 0x6060606060606060u) & kHigh) != kHigh ||
          ((w + 0x0101010101010101u) & kHigh) != 0)
        break;
      width += 8;
      i += 8;
    }
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(utf8[static_cast<size_t>(i)]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII: one column
      ++width;
      ++i;
      continue;
    }
    UChar32 c = NextCodePoint(utf8.data(), i, n);
    if (c < 0) c = 0xFFFD;
    width += c < 0x10000 && c != '\t' ? bmp[static_cast<size_t>(c)] : CharWidth(c, width);
  }
  return width;
}

}  // namespace

int DisplayWidth(std::string_view utf8) { return Columns(utf8, INT_MAX); }

struct Wrapper::Impl {
  explicit Impl(icu::BreakIterator *iterator) : it(iterator), breaker(iterator) {}
  std::unique_ptr<icu::BreakIterator> it;
  LineBreaker breaker;  // over `it`
  std::vector<int32_t> breaks;  // reused from segment to segment
};

namespace {

icu::BreakIterator *NewLineIterator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  return U_SUCCESS(status) ? it.release() : nullptr;
}

}  // namespace

Wrapper::Wrapper() : impl_(std::make_unique<Impl>(NewLineIterator())) {}

Wrapper::~Wrapper() = default;

std::vector<std::string> Wrapper::lines(const Block &b, int width, bool pad) {
  std::vector<std::string> lines;
  for (const std::string &segment : Segments(b)) {
    if (b.kind == Block::preformatted) {
      std::string s = pad ? segment : TrimRight(segment);
      if (pad && width > 0) s += Spaces(width - DisplayWidth(s));
      lines.push_back(std::move(s));
    } else {
      Wrap(impl_->breaker, segment, width, b.align, pad, lines, impl_->breaks);
    }
  }
  return lines;
}

std::vector<std::string> Wrapper::partLines(const Block &b, int width, PartCarry &carry,
                                            std::string &openLine) {
  std::vector<std::string> lines;
  openLine.clear();
  int endLink = 0;
  std::vector<std::string> segments = Segments(b, true, &endLink);
  if (carry.open) {
    CarryOn(segments, b, carry);
  } else {
    carry = PartCarry{};
    carry.align = b.align;
    carry.kind = b.kind;
  }
  carry.open = true;
  carry.link = endLink;
  carry.text.clear();
  const bool unwrapped = b.kind == Block::preformatted || width <= 0;
  for (size_t k = 0; k < segments.size(); ++k) {
    const bool last = k + 1 == segments.size();
    std::string &segment = segments[k];
    if (unwrapped) {
      if (!last) {
        lines.push_back(TrimRight(std::move(segment)));
        continue;
      }
      // Written as it comes, but for the spaces at its end, which end the
      // line only if nothing follows them (a long run of them is written).
      constexpr size_t kHeldSpaces = 4096;
      size_t keep = segment.size();
      while (keep > 0 && segment[keep - 1] == ' ') --keep;
      if (segment.size() - keep <= kHeldSpaces) {
        carry.text = segment.substr(keep);
        segment.resize(keep);
      }
      openLine = std::move(segment);
      continue;
    }
    Wrap(impl_->breaker, segment, width, b.align, false, lines, impl_->breaks,
         last ? &carry.text : nullptr);
  }
  return lines;
}

std::vector<std::string> Wrapper::endLines(PartCarry &carry, int width) {
  std::vector<std::string> lines;
  if (!carry.open) return lines;
  std::string text = std::move(carry.text);
  if (carry.link != 0) text += LinkMarker(carry.link);
  if (carry.kind == Block::preformatted || width <= 0) {
    lines.push_back(TrimRight(std::move(text)));
  } else {
    Wrap(impl_->breaker, text, width, carry.align, false, lines, impl_->breaks);
  }
  carry = PartCarry{};
  return lines;
}

void Wrapper::cellPartLines(const Block &part, int width, PartCarry &carry,
                            std::vector<std::string> &lines) {
  std::vector<std::string> segments = PartSegments(part, carry);
  for (size_t k = 0; k < segments.size(); ++k) {
    std::string &segment = segments[k];
    const bool open = part.more && k + 1 == segments.size();
    if (part.kind == Block::preformatted) {
      if (open) {
        carry.text = std::move(segment);  // a preformatted line is held whole
        continue;
      }
      if (width > 0) segment += Spaces(width - DisplayWidth(segment));
      lines.push_back(std::move(segment));
      continue;
    }
    Wrap(impl_->breaker, segment, width, part.align, true, lines, impl_->breaks,
         open ? &carry.text : nullptr);
  }
}

int Wrapper::widestPart(const Block &part, PartCarry &carry) {
  int widest = 0;
  std::vector<std::string> segments = PartSegments(part, carry);
  for (size_t k = 0; k < segments.size(); ++k) {
    std::string &segment = segments[k];
    const bool open = part.more && k + 1 == segments.size();
    if (part.kind == Block::preformatted || impl_->it == nullptr) {
      if (open) carry.text = std::move(segment);
      else widest = std::max(widest, DisplayWidth(TrimRight(segment)));
      continue;
    }
    std::string store;
    const std::string_view text = BreakText(segment, store);
    impl_->breaker(text, impl_->breaks);
    const std::vector<int32_t> &breaks = impl_->breaks;
    size_t end = breaks.empty() ? 0 : breaks.size() - 1;  // pieces measured: those before it
    if (open) {
      // The pieces that end well before the part's end are final; the rest
      // is measured with what follows.
      while (end > 0 && static_cast<size_t>(breaks[end]) + kHeldMargin > text.size()) --end;
      carry.text = std::string(text.substr(end > 0 ? static_cast<size_t>(breaks[end]) : 0));
    }
    for (size_t j = 0; j < end; ++j) {
      const std::string_view piece = text.substr(static_cast<size_t>(breaks[j]),
                                                 static_cast<size_t>(breaks[j + 1] - breaks[j]));
      widest = std::max(widest, DisplayWidth(TrimRightView(piece)));
    }
  }
  return widest;
}

int Wrapper::widestPiece(const Block &b) {
  int widest = 0;
  for (const std::string &segment : Segments(b)) {
    if (b.kind == Block::preformatted || impl_->it == nullptr) {
      widest = std::max(widest, DisplayWidth(TrimRight(segment)));
      continue;
    }
    std::string store;
    const std::string_view text = BreakText(segment, store);
    impl_->breaker(text, impl_->breaks);
    const std::vector<int32_t> &breaks = impl_->breaks;
    for (size_t k = 0; k + 1 < breaks.size(); ++k) {
      const std::string_view piece = text.substr(static_cast<size_t>(breaks[k]),
                                                 static_cast<size_t>(breaks[k + 1] - breaks[k]));
      widest = std::max(widest, DisplayWidth(TrimRightView(piece)));
    }
  }
  return widest;
}

std::vector<int> TextColumnWidths(const std::vector<uint32_t> &twips, int width, int gap) {
  std::vector<int> cols;
  if (twips.empty()) return cols;
  const int line = width > 0 ? width : 80;
  const int avail = std::max<int>(static_cast<int>(twips.size()),
                                  line - gap * static_cast<int>(twips.size() - 1));
  int64_t sum = 0;
  for (uint32_t t : twips) {
    const auto c = static_cast<int>(std::min<uint64_t>(
        (uint64_t{t} + kColumnTwips - 1) / kColumnTwips, static_cast<uint64_t>(line)));
    cols.push_back(std::max(1, c));
    sum += cols.back();
  }
  if (sum > avail) {
    for (int &c : cols) c = std::max<int>(1, static_cast<int>(int64_t{c} * avail / sum));
  }
  return cols;
}

TextOutput::TextOutput(std::ostream &out, TextOptions options) : out_(out), options_(options) {}
TextOutput::~TextOutput() = default;

void TextOutput::separate() {
  if (pieceWritten_) out_ << '\n';
  pieceWritten_ = true;
}

void TextOutput::beginCard(const Card &card) {
  if (anyCard_) {
    out_ << '\n' << std::string(static_cast<size_t>(options_.width > 0 ? options_.width : 40), '-')
         << "\n\n";
  }
  anyCard_ = true;
  pieceWritten_ = false;
  if (card.hasTitle) {
    const std::string title = card.title.empty() ? std::string("(untitled)") : card.title;
    out_ << title << '\n'
         << std::string(static_cast<size_t>(std::max(1, DisplayWidth(title))), '=') << '\n';
    pieceWritten_ = true;
  }
}

void TextOutput::endParagraph() {
  for (const std::string &line : wrapper_.endLines(carry_, options_.width)) out_ << line << '\n';
}

void TextOutput::block(const Block &b) {
  if (!b.continued || !carry_.open) {
    endParagraph();
    if (!b.continued) separate();
  }
  if (!b.more && !carry_.open) {
    // A whole paragraph.
    for (const std::string &line : wrapper_.lines(b, options_.width, false)) out_ << line << '\n';
    return;
  }
  // Each part's lines are written but the last, which the next part may
  // continue: a paragraph of any length is joined in the memory of a part.
  std::string openLine;
  for (const std::string &line : wrapper_.partLines(b, options_.width, carry_, openLine))
    out_ << line << '\n';
  out_ << openLine;
  if (!b.more) endParagraph();
}

namespace {

constexpr int kGap = 2;  // columns between table cells

// Bytes of text a row holds, for the cap on rows held: each run counts
// kRunBytes besides its text (an image its alt text).
constexpr size_t kRunBytes = 144;
size_t TextBytes(const Block &b, const Inline &i) {
  return i.kind == Inline::Kind::text    ? b.textOf(i).size()
         : i.kind == Inline::Kind::image ? b.imageOf(i).alt.size()
                                         : 0;
}

size_t RowBytes(const Row &r) {
  size_t n = sizeof(Row);
  for (const Cell &c : r.cells)
    for (const Block &b : c.blocks)
      for (const Inline &i : b.items) n += kRunBytes + TextBytes(b, i);
  return n;
}

}  // namespace

void TextOutput::row(const Row &r) {
  endParagraph();
  if (!inTable_) {
    separate();
    inTable_ = true;
    holding_ = true;
  }
  // Every cell's widest word or marker widens its column.
  const size_t columns = std::max(r.widthsTwips.size(), r.cells.size());
  if (tableMinimum_.size() < columns) tableMinimum_.resize(columns, 0);
  for (size_t c = 0; c < r.cells.size(); ++c) {
    for (const Block &b : r.cells[c].blocks) {
      int widest = wrapper_.widestPiece(b);
      if (options_.width > 0) widest = std::min(widest, options_.width);
      tableMinimum_[c] = std::max(tableMinimum_[c], widest);
    }
  }
  if (holding_) {
    // Rows wait for the table's end, so that the columns of the first ones
    // are as wide as those of the last.
    heldRows_.push_back(r);
    heldBytes_ += RowBytes(r);
    if (heldBytes_ <= kTableHold) return;
    // A table this large is written as it comes from here on.
    writeHeldRows();
    holding_ = false;
    return;
  }
  writeRow(r);
}

// As row() takes a row, from the parts of its cells' blocks: a first pass
// for each column's widest piece and the bytes the row would hold, then
// (unless the row is small enough to be held) the held rows and each
// cell's lines, wrapped part by part into a buffer of their own (past a
// cap, a temporary file), read back side by side.
void TextOutput::rowParts(const RowParts &r) {
  const size_t cells = r.cells();
  std::vector<int> widest(cells, 0);
  size_t bytes = sizeof(Row);
  for (size_t c = 0; c < cells; ++c) {
    PartCarry carry;
    const Inline *last = nullptr;  // the run the part before ended with
    Inline lastRun;
    bool done = false;  // the column is as wide as a line
    r.forEachPart(c, [&](const Block &part) {
      for (size_t n = 0; n < part.items.size(); ++n) {
        const Inline &i = part.items[n];
        const bool goesOn = n == 0 && part.continued && last != nullptr &&
                            i.kind == Inline::Kind::text && i.style == last->style && i.link == last->link;
        bytes += (goesOn ? 0 : kRunBytes) + TextBytes(part, i);
      }
      last = nullptr;
      if (part.more && !part.items.empty() && part.items.back().kind == Inline::Kind::text) {
        lastRun.style = part.items.back().style;
        lastRun.link = part.items.back().link;
        last = &lastRun;
      }
      if (done) return;
      int w = wrapper_.widestPart(part, carry);
      if (options_.width > 0 && w >= options_.width) {
        w = options_.width;
        done = true;
        carry = PartCarry{};
      }
      widest[c] = std::max(widest[c], w);
    });
  }
  endParagraph();
  if (!inTable_) {
    separate();
    inTable_ = true;
    holding_ = true;
  }
  if (holding_ && heldBytes_ + bytes <= kTableHold) {
    row(r.whole());  // small enough to wait for the table's end
    return;
  }
  const size_t columns = std::max(r.widthsTwips().size(), cells);
  if (tableMinimum_.size() < columns) tableMinimum_.resize(columns, 0);
  for (size_t c = 0; c < cells; ++c) tableMinimum_[c] = std::max(tableMinimum_[c], widest[c]);
  if (holding_) {
    writeHeldRows();
    holding_ = false;
  }
  const std::vector<int> cols = columnWidths(r.widthsTwips());
  std::vector<std::unique_ptr<SpillBuf>> store(cols.size());
  std::vector<size_t> count(cols.size(), 0);
  size_t height = 0;
  std::vector<std::string> lines;
  for (size_t c = 0; c < cols.size(); ++c) {
    store[c] = std::make_unique<SpillBuf>(kCellLines);
    SpillBuf &buf = *store[c];
    PartCarry carry;
    r.forEachPart(c, [&](const Block &part) {
      lines.clear();
      wrapper_.cellPartLines(part, cols[c], carry, lines);
      for (const std::string &l : lines) {
        const auto n = static_cast<uint32_t>(l.size());
        buf.sputn(reinterpret_cast<const char *>(&n), sizeof n);
        buf.sputn(l.data(), static_cast<std::streamsize>(l.size()));
      }
      count[c] += lines.size();
    });
    height = std::max(height, count[c]);
  }
  std::vector<SpillReader> readers;
  for (size_t c = 0; c < cols.size(); ++c) readers.emplace_back(*store[c], 0, store[c]->size());
  std::string s, cell;
  for (size_t line = 0; line < height; ++line) {
    s.clear();
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c > 0) s += Spaces(kGap);
      cell.clear();
      uint32_t n = 0;
      if (line < count[c] && readers[c].read(reinterpret_cast<char *>(&n), sizeof n)) readers[c].read(cell, n);
      const int w = DisplayWidth(cell);
      s += cell + Spaces(cols[c] - w);
    }
    out_ << TrimRight(s) << '\n';
  }
}

void TextOutput::writeHeldRows() {
  for (const Row &held : heldRows_) writeRow(held);
  heldRows_.clear();
  heldBytes_ = 0;
}

std::vector<int> TextOutput::columnWidths(const std::vector<uint32_t> &twips) const {
  std::vector<int> cols = TextColumnWidths(twips, options_.width, kGap);
  for (size_t c = 0; c < cols.size() && c < tableMinimum_.size(); ++c)
    cols[c] = std::max(cols[c], tableMinimum_[c]);
  return cols;
}

void TextOutput::writeRow(const Row &r) {
  const std::vector<int> cols = columnWidths(r.widthsTwips);
  std::vector<std::vector<std::string>> cells(cols.size());
  size_t height = 0;
  for (size_t c = 0; c < cols.size(); ++c) {
    if (c < r.cells.size()) {
      for (const Block &b : r.cells[c].blocks) {
        for (std::string &l : wrapper_.lines(b, cols[c], true)) cells[c].push_back(std::move(l));
      }
    }
    height = std::max(height, cells[c].size());
  }
  for (size_t line = 0; line < height; ++line) {
    std::string s;
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c > 0) s += Spaces(kGap);
      std::string cell = line < cells[c].size() ? cells[c][line] : std::string();
      const int w = DisplayWidth(cell);
      s += cell + Spaces(cols[c] - w);
    }
    out_ << TrimRight(s) << '\n';
  }
}

void TextOutput::endTable() {
  writeHeldRows();
  inTable_ = false;
  tableMinimum_.clear();
}

void TextOutput::endCard(const Card &, const LinkList &links) {
  endParagraph();
  if (!links.empty()) {
    separate();
    for (const Link &l : links) {
      out_ << '[' << l.number << "] "
           << (l.href.empty() ? std::string("(no target)") : UrlForText(l.href));
      if (!l.title.empty()) out_ << " \"" << l.title << '"';
      out_ << '\n';
    }
  }
  out_.flush();
}

void TextOutput::endDocument(uint64_t) {
  endParagraph();
  out_.flush();
}

}  // namespace wmlconv
