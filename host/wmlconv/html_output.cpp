// html_output.cpp - the HTML page, piece by piece.
#include "html_output.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>

namespace wmlconv {

namespace {

constexpr const char *kSafeSchemes[] = {"http", "https", "ftp", "mailto", "tel",
                                        "wtai", "sms",   "mms", "rtsp",   "news"};

constexpr const char *kStyle =
    "body{font-family:sans-serif;max-width:42em;margin:1em auto;padding:0 1em;line-height:1.4}"
    "section{border-top:1px solid #999;margin-top:1em}"
    "section:first-of-type{border-top:none}"
    "h2{font-size:1.2em}"
    ".center{text-align:center}.right{text-align:right}.justify{text-align:justify}"
    ".big{font-size:larger}"
    "table{border-collapse:collapse;margin:.5em 0}"
    "td{border:1px solid #999;padding:.2em .4em;vertical-align:top}"
    "pre{white-space:pre;overflow-x:auto;tab-size:8}";

// Appends `s` escaped; runs with nothing to escape go in one piece.
void AppendEscaped(std::string &out, std::string_view s, bool attribute) {
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Most bytes are none of the five.
    if (c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') continue;
    const char *entity = nullptr;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = attribute ? "&quot;" : nullptr; break;
      case '\'': entity = attribute ? "&#39;" : nullptr; break;
      default: break;
    }
    if (entity == nullptr) continue;
    out.append(s, from, i - from);
    out += entity;
    from = i + 1;
  }
  out.append(s, from, s.size() - from);
}

std::string Escape(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s, attribute);
  return out;
}

}  // namespace

std::string EscapeHtmlText(std::string_view s) { return Escape(s, false); }
std::string EscapeHtmlAttribute(std::string_view s) { return Escape(s, true); }

bool IsSafeUrl(std::string_view url) {
  // What a browser looks at: no white space or control characters, ASCII
  // letters folded.
  // Read up to the first colon: none, or a '/', '?' or '#' before it, is
  // a path, not a scheme.
  std::string scheme;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) continue;
    if (c == '/' || c == '?' || c == '#') return true;
    if (c == ':') {
      return std::any_of(std::begin(kSafeSchemes), std::end(kSafeSchemes),
                         [&](const char *k) { return scheme == k; });
    }
    scheme += b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : c;
  }
  return true;
}

bool IsRemoteUrl(std::string_view url) {
  std::string s;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) continue;
    s += c == '\\' ? '/' : c;
  }
  if (s.rfind("//", 0) == 0) return true;
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return false;
  const size_t delimiter = s.find_first_of("/?#");
  return delimiter == std::string::npos || delimiter > colon;
}

uint32_t TwipsToPixels(uint32_t twips) {
  if (twips == 0) return 0;
  return std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{twips} + 7) / 15));
}

bool IdSet::insert(const std::string &id) {
  if (bloom_.empty()) {
    if (exact_.count(id) != 0) return false;
    if (exact_.size() < kExactIds && exactBytes_ + id.size() <= kExactBytes) {
      exact_.insert(id);
      exactBytes_ += id.size();
      return true;
    }
    // Too many to keep exactly: from now on the filter holds them all.
    bloom_.assign(kBloomBits / 64, 0);
    for (const std::string &seen : exact_) bloomInsert(seen);
    exact_ = {};
  }
  return bloomInsert(id);
}

bool IdSet::bloomInsert(const std::string &id) {
  // Eight probes from two hashes (double hashing).
  const uint64_t h1 = std::hash<std::string>{}(id);
  uint64_t h2 = 1469598103934665603ull;  // FNV-1a
  for (char c : id) h2 = (h2 ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  h2 |= 1;
  bool fresh = false;
  for (uint64_t k = 0; k < 8; ++k) {
    const uint64_t bit = (h1 + k * h2) % kBloomBits;
    uint64_t &word = bloom_[bit / 64];
    const uint64_t mask = uint64_t{1} << (bit % 64);
    fresh |= (word & mask) == 0;
    word |= mask;
  }
  return fresh;
}

std::string HtmlIdOf(const std::string &deckId) {
  return deckId.rfind("wml-", 0) == 0 ? "wml-id-" + deckId : deckId;
}

namespace {

bool IsWide(UChar32 c) {
  const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return ea == U_EA_WIDE || ea == U_EA_FULLWIDTH;
}

// The widest word of wide characters in `text` (see TableCellMinimum), in
// em at `scale`.
double WidestWideWord(const icu::UnicodeString &text, icu::BreakIterator *words, double scale) {
  double widest = 0;
  const auto measure = [&](int32_t from, int32_t to) {
    double em = 0;
    int characters = 0;
    bool wide = false;
    for (int32_t i = from; i < to; i = text.moveIndex32(i, 1)) {
      const UChar32 c = text.char32At(i);
      if (u_isUWhiteSpace(c)) return;  // no word
      const bool w = IsWide(c);
      wide = wide || w;
      em += w ? 1.0 : 0.7;
      ++characters;
    }
    if (wide && characters >= 2) widest = std::max(widest, em * scale);
  };
  if (words != nullptr) {
    words->setText(text);
    int32_t from = words->first();
    for (int32_t to = words->next(); to != icu::BreakIterator::DONE; from = to, to = words->next())
      measure(from, to);
    return widest;
  }
  int32_t from = -1;
  for (int32_t i = 0; i <= text.length(); i = i < text.length() ? text.moveIndex32(i, 1) : i + 1) {
    const bool w = i < text.length() && IsWide(text.char32At(i));
    if (w && from < 0) from = i;
    if (!w && from >= 0) {
      measure(from, i);
      from = -1;
    }
  }
  return widest;
}

}  // namespace

void CellMinimum::add(const Block &b, const Inline &item) {
  if (item.kind != Inline::Kind::text || item.style.size != size_) flush();
  if (item.kind != Inline::Kind::text) return;
  size_ = item.style.size;
  const size_t from = std::max<size_t>(run_.size(), 1);
  run_ += b.textOf(item);
  // A long run is measured up to a space before a printable ASCII or a
  // wide character, where a word ends whatever follows; one without such
  // a place is cut at a character past kLongestRun.
  const auto wordStart = [this](size_t at) {
    if (run_[at - 1] != ' ') return false;
    const auto b = static_cast<unsigned char>(run_[at]);
    if (b < 0x80) return b > ' ' && b < 0x7F;
    if (b < 0xC0) return false;
    UChar32 c;
    auto i = static_cast<int32_t>(at);
    U8_NEXT(run_.data(), i, static_cast<int32_t>(std::min<size_t>(run_.size(), INT32_MAX)), c);
    return c >= 0 && IsWide(c);
  };
  for (size_t at = run_.size(); at-- > from;) {
    if (wordStart(at)) {
      cut_ = at;
      break;
    }
  }
  if (run_.size() <= kHeldRun) return;
  size_t cut = cut_;
  if (cut == 0) {
    if (run_.size() <= kLongestRun) return;
    cut = run_.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(run_[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string rest = run_.substr(cut);
  run_.resize(cut);
  flush();
  run_ = std::move(rest);
}

void CellMinimum::flush() {
  if (!run_.empty())
    widest_ = std::max(widest_, WidestWideWord(icu::UnicodeString::fromUTF8(run_), words_,
                                               size_ > 0 ? 1.2 : 1.0));
  run_.clear();
  cut_ = 0;
}

void CellMinimum::endBlock() {
  flush();
  size_ = 0;
}

double TableCellMinimum(const std::vector<Block> &blocks, icu::BreakIterator *words) {
  double widest = 0;
  for (const Block &b : blocks) {
    // Runs of one size at a time: a word across runs of one size is one
    // word to the browser.
    std::string run;
    int size = 0;
    const auto flush = [&] {
      if (!run.empty())
        widest = std::max(widest, WidestWideWord(icu::UnicodeString::fromUTF8(run), words,
                                                 size > 0 ? 1.2 : 1.0));
      run.clear();
    };
    for (const Inline &item : b.items) {
      if (item.kind != Inline::Kind::text || item.style.size != size) flush();
      if (item.kind != Inline::Kind::text) continue;
      size = item.style.size;
      run += b.textOf(item);
    }
    flush();
  }
  return widest;
}

HtmlOutput::HtmlOutput(std::ostream &out, HtmlOptions options)
    : out_(out), options_(std::move(options)) {
  UErrorCode status = U_ZERO_ERROR;
  words_.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) words_.reset();
}

HtmlOutput::~HtmlOutput() = default;

void HtmlOutput::head(const std::string &title) {
  if (headWritten_) return;
  headWritten_ = true;
  out_ << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       << (options_.remoteImages ? "img-src * data:" : "img-src 'self' data:")
       << "; style-src 'unsafe-inline'\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>"
       << EscapeHtmlText(title.empty() ? options_.fallbackTitle : title) << "</title>\n<style>"
       << kStyle << "</style>\n</head>\n<body>\n";
}

void HtmlOutput::beginCard(const Card &card) {
  head(card.title);
  // The deck's card id, so that its "#id" links lead there; else one made up.
  std::string id = card.id.empty() || !ids_.insert(card.id) ? std::string()
                                                             : HtmlIdOf(card.id);
  if (id.empty()) id = "wml-card-" + std::to_string(card.number);
  out_ << "<section class=\"card\" id=\"" << EscapeHtmlAttribute(id) << "\">\n";
  sectionOpen_ = true;
  if (card.hasTitle && !card.title.empty()) out_ << "<h2>" << EscapeHtmlText(card.title) << "</h2>\n";
}

void HtmlOutput::link(const Link &l) { links_[l.number] = l; }

std::string HtmlOutput::inlines(const Block &b) {
  int open = 0;
  std::string html = inlines(b, open);
  if (open != 0) html += "</a>";
  return html;
}

std::string HtmlOutput::inlines(const Block &b, int &open, PartRun *run, size_t from) {
  std::string html;
  const auto closeLink = [&] {
    if (open != 0) html += "</a>";
    open = 0;
  };
  for (size_t n = from; n < b.items.size(); ++n) {
    const Inline &item = b.items[n];
    // A run the part before left open goes on, or is ended.
    bool goesOn = false;
    if (run != nullptr && run->open) {
      goesOn = n == from && b.continued && item.kind == Inline::Kind::text &&
               item.style == run->style && item.link == run->link;
      if (!goesOn) html += run->close;
      run->open = false;
    }
    if (item.link != open) {
      closeLink();
      if (item.link != 0) {
        html += "<a";
        const auto it = links_.find(item.link);
        if (it != links_.end()) {
          const std::string &href = it->second.href;
          if (!href.empty() && href[0] == '#')
            html += " href=\"#" + EscapeHtmlAttribute(HtmlIdOf(href.substr(1))) + "\"";
          else if (!href.empty() && IsSafeUrl(href))
            html += " href=\"" + EscapeHtmlAttribute(href) + "\"";
          if (!it->second.title.empty())
            html += " title=\"" + EscapeHtmlAttribute(it->second.title) + "\"";
        }
        html += ">";
        open = item.link;
      }
    }
    switch (item.kind) {
      case Inline::Kind::lineBreak: html += b.kind == Block::preformatted ? "\n" : "<br>\n"; break;
      case Inline::Kind::image: {
        const Image &im = b.imageOf(item);
        if (im.src.empty() || !IsSafeUrl(im.src)) {
          html += "<span class=\"img\">[" +
                  EscapeHtmlText(im.alt.empty() ? std::string("image") : im.alt) + "]</span>";
          break;
        }
        if (!options_.remoteImages && IsRemoteUrl(im.src)) {
          // Not loaded (it would tell another host the page was opened); the
          // URL stays in an attribute no browser loads.
          html += "<span class=\"img\" data-src=\"" + EscapeHtmlAttribute(im.src) + "\">[" +
                  EscapeHtmlText(im.alt.empty() ? std::string("image") : im.alt) + "]</span>";
          break;
        }
        html += "<img src=\"" + EscapeHtmlAttribute(im.src) + "\" alt=\"" +
                EscapeHtmlAttribute(im.alt) + "\"";
        if (im.hasSize) {
          // Pixels as attributes, percentages (which the attributes do not
          // take in HTML5) as style.
          std::string style;
          for (const auto &[name, len] : {std::pair{"width", im.width}, std::pair{"height", im.height}}) {
            if (len.percent)
              style += std::string(style.empty() ? "" : ";") + name + ":" + std::to_string(len.value) + "%";
            else
              html += std::string(" ") + name + "=\"" + std::to_string(TwipsToPixels(len.value)) + "\"";
          }
          if (!style.empty()) html += " style=\"" + style + "\"";
        }
        html += ">";
        break;
      }
      case Inline::Kind::text: {
        std::string open1, close1;
        const Style &s = item.style;
        if (s.bold) { open1 += "<b>"; close1.insert(0, "</b>"); }
        if (s.italic) { open1 += "<i>"; close1.insert(0, "</i>"); }
        if (s.underline) { open1 += "<u>"; close1.insert(0, "</u>"); }
        if (s.size < 0) { open1 += "<small>"; close1.insert(0, "</small>"); }
        if (s.size > 0) { open1 += "<span class=\"big\">"; close1.insert(0, "</span>"); }
        if (!goesOn) html += open1;
        AppendEscaped(html, b.textOf(item), false);
        if (run != nullptr && b.more && n + 1 == b.items.size()) {
          // It may go on in the next part.
          *run = PartRun{true, std::move(close1), s, item.link};
          break;
        }
        html += close1;
        break;
      }
    }
  }
  return html;
}

namespace {

const char *AlignClass(Align a) {
  return a == Align::center    ? " class=\"center\""
         : a == Align::right   ? " class=\"right\""
         : a == Align::justify ? " class=\"justify\""
                               : "";
}

}  // namespace

std::string HtmlOutput::blockHtml(const Block &b, bool inCell) {
  if (b.kind == Block::preformatted) return "<pre>" + inlines(b) + "</pre>";
  const char *cls = AlignClass(b.align);
  if (inCell) return *cls != '\0' ? std::string("<div") + cls + ">" + inlines(b) + "</div>" : inlines(b);
  return std::string("<p") + cls + ">" + inlines(b) + "</p>";
}

void HtmlOutput::block(const Block &b) {
  head("");
  // A paragraph is written part by part and ended by the next piece, so
  // that one that comes in parts is one element.
  if (!b.continued || !paragraph_.open) {
    endParagraph();
    paragraph_.open = true;
    paragraph_.pre = b.kind == Block::preformatted;
    out_ << (paragraph_.pre ? std::string("<pre>") : std::string("<p") + AlignClass(b.align) + ">");
  }
  out_ << inlines(b, paragraph_.link);
  forgetLinks();
}

void HtmlOutput::endParagraph() {
  if (!paragraph_.open) return;
  if (paragraph_.link != 0) out_ << "</a>";
  out_ << (paragraph_.pre ? "</pre>\n" : "</p>\n");
  paragraph_ = OpenParagraph{};
}

// Runs still to come belong to the last link begun or to later ones.
void HtmlOutput::forgetLinks() {
  if (!links_.empty()) links_.erase(links_.begin(), links_.find(links_.rbegin()->first));
}

void HtmlOutput::beginTable() {
  head("");
  endParagraph();
  tablePending_ = true;
}

void HtmlOutput::tableHead(const std::vector<uint32_t> &widths) {
  if (!tablePending_) return;
  tablePending_ = false;
  tableOpen_ = true;
  // The measured widths as shares of the table, in tenths of a percent;
  // the browser widens a column its words do not fit.
  out_ << "<table>\n<colgroup>";
  uint64_t sum = 0;
  for (uint32_t w : widths) sum += w;
  for (uint32_t w : widths) {
    const uint64_t tenths = sum == 0 ? 1000 / widths.size() : (uint64_t{w} * 1000 + sum / 2) / sum;
    out_ << "<col style=\"width:" << tenths / 10;
    if (tenths % 10 != 0) out_ << '.' << tenths % 10;
    out_ << "%\">";
  }
  out_ << "</colgroup>\n<tbody>\n";
}

namespace {

// A cell's start tag, with the least width its wide words need.
std::string CellTag(double minimum) {
  if (minimum <= 0) return "<td>";
  char em[32];
  std::snprintf(em, sizeof em, "%.1f", minimum);
  std::string text = em;
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return "<td style=\"min-width:" + text + "em\">";
}

}  // namespace

void HtmlOutput::row(const Row &r) {
  endParagraph();
  if (r.widthsTwips.empty()) return;  // a table without columns shows nothing
  tableHead(r.widthsTwips);
  std::string html = "<tr>";
  for (size_t c = 0; c < r.widthsTwips.size(); ++c) {
    html += CellTag(c < r.cells.size() ? TableCellMinimum(r.cells[c].blocks, words_.get()) : 0);
    if (c < r.cells.size()) {
      bool first = true;
      for (const Block &b : r.cells[c].blocks) {
        bool empty = true;
        for (const Inline &i : b.items) empty &= i.kind == Inline::Kind::lineBreak;
        if (empty) continue;
        if (!first && b.kind != Block::preformatted) html += "<br>";
        html += blockHtml(b, true);
        first = false;
      }
    }
    html += "</td>";
  }
  out_ << html << "</tr>\n";
  forgetLinks();
}

// As row() writes it, from the parts of each cell's blocks: a first pass
// for the cell's least width, a second that writes each part as it comes
// (a block begun at its first item that is no line break, a block of line
// breaks only left out).
void HtmlOutput::rowParts(const RowParts &r) {
  endParagraph();
  if (r.widthsTwips().empty()) return;
  tableHead(r.widthsTwips());
  out_ << "<tr>";
  for (size_t c = 0; c < r.widthsTwips().size(); ++c) {
    CellMinimum minimum(words_.get());
    r.forEachPart(c, [&minimum](const Block &part) {
      for (const Inline &i : part.items) minimum.add(part, i);
      if (!part.more) minimum.endBlock();
    });
    out_ << CellTag(minimum.widest());
    bool first = true;
    bool begun = false;  // the block's start is written
    size_t breaks = 0;   // line breaks before it is begun
    int open = 0;        // the link open in it
    PartRun run;
    r.forEachPart(c, [&](const Block &part) {
      if (!part.continued) {
        begun = false;
        breaks = 0;
      }
      size_t from = 0;
      std::string html;
      if (!begun) {
        while (from < part.items.size() && part.items[from].kind == Inline::Kind::lineBreak) ++from;
        breaks += from;
        if (from == part.items.size()) return;
        begun = true;
        if (!first && part.kind != Block::preformatted) html += "<br>";
        first = false;
        const char *cls = AlignClass(part.align);
        if (part.kind == Block::preformatted) html += "<pre>";
        else if (*cls != '\0') html += std::string("<div") + cls + ">";
        for (; breaks > 0; --breaks) html += part.kind == Block::preformatted ? "\n" : "<br>\n";
      }
      html += inlines(part, open, &run, from);
      if (!part.more) {
        if (run.open) html += run.close;
        run = PartRun{};
        if (open != 0) html += "</a>";
        open = 0;
        if (part.kind == Block::preformatted) html += "</pre>";
        else if (*AlignClass(part.align) != '\0') html += "</div>";
      }
      out_ << html;
    });
    out_ << "</td>";
  }
  out_ << "</tr>\n";
  forgetLinks();
}

void HtmlOutput::endTable() {
  if (tableOpen_) out_ << "</tbody>\n</table>\n";
  tablePending_ = tableOpen_ = false;
}

void HtmlOutput::endCard(const Card &, const LinkList &) {
  endParagraph();
  if (tableOpen_ || tablePending_) endTable();
  if (sectionOpen_) out_ << "</section>\n";
  sectionOpen_ = false;
  links_.clear();
  out_.flush();
}

void HtmlOutput::endDocument(uint64_t) {
  head("");
  endParagraph();
  out_ << "</body>\n</html>\n";
  out_.flush();
}

}  // namespace wmlconv
