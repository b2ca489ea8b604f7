// html_output.h - a deck as one self-contained HTML5 page.
//
// The page's title is the first card's; each card is a <section> with its
// title as a heading and the card's id (so that "#id" links work in the
// page); paragraphs carry their alignment as a class;
// bold, italic, underline, big and small text are <b>, <i>, <u>,
// <span class="big"> and <small>; preformatted text is <pre>; links are
// <a href title>; images are <img src width height alt> (twips to CSS
// pixels, 15 to 1); preformatted text keeps its lines, scrolling sideways
// where it is wider than the page; tables have a <colgroup> with the
// filter's column widths as shares of the table, and a cell whose text
// holds a word of wide characters (Chinese, Japanese, Korean, which the
// browser would break between any two of them) is at least as wide as its
// widest such word (TableCellMinimum), so that no column is narrower than
// its words.  Every text and attribute value from the deck is escaped exactly
// once, and a link or image whose URL uses any scheme other than the
// harmless ones (http, https, ftp, mailto, tel, wtai, sms, mms, rtsp, news,
// or none) loses the URL: no deck can inject markup, script or a
// javascript: URL.  The page allows no script (a Content-Security-Policy),
// and loads no image from another host unless told to (remoteImages).
// Section ids: a deck's card id is kept as written (so "#id" links work)
// unless it begins with "wml-", which is the made-up ids' own: such an id
// becomes "wml-id-" + id, and "#wml-..." links are rewritten the same way.
// A card without an id, or whose id an earlier card took, gets
// "wml-card-N" (its number), which no deck id can become; so every section
// id is unique.  The ids seen are remembered in bounded memory (IdSet).
// The head is written once the first card's title is known; every block
// and row after that as soon as it is complete (the first row of a table
// waits for its column widths, which the filter sends after the row).
#ifndef WMLCONV_HTML_OUTPUT_H
#define WMLCONV_HTML_OUTPUT_H

#include <unicode/brkiter.h>

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>
#include <ostream>
#include <string>
#include <string_view>

#include "document.h"

namespace wmlconv {

struct HtmlOptions {
  std::string fallbackTitle = "WML deck";  // when no card has a title
  // Remote images (IsRemoteUrl) load only when asked for: otherwise such an
  // image is shown as its alt text, with the URL kept in data-src, and the
  // page's policy lets images load from the page's own place only.
  bool remoteImages = false;
};

// Text for element content (& < > escaped) and for attribute values
// (also " and ').
std::string EscapeHtmlText(std::string_view s);
std::string EscapeHtmlAttribute(std::string_view s);

// True when a URL may be written into href or src: no scheme (a relative
// URL) or one of the harmless schemes; ASCII case, white space and control
// characters are ignored as browsers ignore them.
bool IsSafeUrl(std::string_view url);

// True when a URL names another host: it has a scheme, or begins with
// "//" (a network path; browsers read '\\' as '/' there too).  Relative
// URLs, which resolve against the page's own place, are not remote.
bool IsRemoteUrl(std::string_view url);

// CSS pixels of a length in twips (1440 per inch, 96 pixels per inch),
// rounded, at least 1 for a non-zero length.
uint32_t TwipsToPixels(uint32_t twips);

// The ids seen so far, in bounded memory: exactly while they are few
// (kExactIds ids, kExactBytes bytes), then in a Bloom filter of kBloomBits
// bits (4 MiB, 8 probes), which may take a new id for one seen (about one
// in a million at a million ids), never the other way round.  A card taken
// for a repeat gets a made-up id: still unique, but "#id" links miss it.
class IdSet {
 public:
  static constexpr size_t kExactIds = 4096;
  static constexpr size_t kExactBytes = 256 * 1024;
  static constexpr size_t kBloomBits = size_t{1} << 25;  // 4 MiB
  // True when `id` was not seen before; it is seen from now on.
  bool insert(const std::string &id);

 private:
  bool bloomInsert(const std::string &id);
  std::unordered_set<std::string> exact_;
  size_t exactBytes_ = 0;
  std::vector<uint64_t> bloom_;  // empty while exact
};

// The section id a deck's card id keeps in the page, and the fragment of a
// link "#id" to it (see above); "" stays "".
std::string HtmlIdOf(const std::string &deckId);

// The least width in em a table cell's blocks need so that none of their
// words of wide characters is broken (a wide character 1em, any other of
// such a word 0.7em, big text a fifth more), or 0 when they hold none.
// `words` is a word-break iterator (ICU's, which finds the words of Chinese
// and Japanese text from its dictionary); null: runs of wide characters
// are taken for words.
double TableCellMinimum(const std::vector<Block> &blocks, icu::BreakIterator *words);

// The same for a cell whose blocks come in parts: add() every item of a
// block in order, endBlock() after each block.  A run of many bytes is
// measured a piece at a time, parted where a word ends whatever follows.
class CellMinimum {
 public:
  explicit CellMinimum(icu::BreakIterator *words) : words_(words) {}
  void add(const Block &b, const Inline &item);
  void endBlock();
  double widest() const { return widest_; }

 private:
  static constexpr size_t kHeldRun = 64 * 1024;
  static constexpr size_t kLongestRun = size_t{1} << 20;
  void flush();
  icu::BreakIterator *words_;
  std::string run_;
  size_t cut_ = 0;  // the last place in run_ a word ends whatever follows (0: none)
  int size_ = 0;
  double widest_ = 0;
};

class HtmlOutput : public DocumentSink {
 public:
  HtmlOutput(std::ostream &out, HtmlOptions options);
  ~HtmlOutput() override;
  void beginCard(const Card &) override;
  void link(const Link &) override;
  void block(const Block &) override;
  void beginTable() override;
  void row(const Row &) override;
  void rowParts(const RowParts &) override;
  void endTable() override;
  void endCard(const Card &, const LinkList &) override;
  void endDocument(uint64_t replaced) override;

 private:
  // A text run a part of a cell's block ends with, whose end tags wait for
  // the next part (the run may go on there).
  struct PartRun {
    bool open = false;
    std::string close;
    Style style;
    int link = 0;
  };
  void head(const std::string &title);
  void tableHead(const std::vector<uint32_t> &widths);  // once a table's widths are known
  std::string inlines(const Block &b);
  // The runs of a block (from item `from` on) after an <a> of link `open`
  // (0: none), leaving the link of its last run open in `open`; with `run`,
  // after a run it holds open, and leaving the last run open there when
  // the block has more parts.
  std::string inlines(const Block &b, int &open, PartRun *run = nullptr, size_t from = 0);
  std::string blockHtml(const Block &b, bool inCell);
  void endParagraph();  // closes the paragraph written part by part
  void forgetLinks();  // drops the links no run to come can belong to

  std::ostream &out_;
  HtmlOptions options_;
  bool headWritten_ = false;
  bool sectionOpen_ = false;
  bool tablePending_ = false;  // begun, waiting for its first row
  bool tableOpen_ = false;
  struct OpenParagraph {
    bool open = false;
    bool pre = false;
    int link = 0;  // the link whose <a> is open in it
  };
  OpenParagraph paragraph_;  // the paragraph whose parts are being written
  std::map<int, Link> links_;  // of the current card that runs to come may belong to
  std::unique_ptr<icu::BreakIterator> words_;  // for TableCellMinimum
  IdSet ids_;  // deck card ids given so far
};

}  // namespace wmlconv

#endif  // WMLCONV_HTML_OUTPUT_H
