// line_break.h - break opportunities of the Unicode line-break rules, from
// a pair table where the text allows, else from ICU's line-break iterator.
#ifndef WMLCONV_LINE_BREAK_H
#define WMLCONV_LINE_BREAK_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/brkiter.h>

namespace wmlconv {

// The break opportunities in well-formed UTF-8 `text` as byte offsets, 0
// and (for text that is not empty) its length included, as the iterator
// `it` (a root line-break iterator) gives them.  Text whose characters all
// have line-break classes of the pair table (letters, digits, spaces and
// most punctuation of ASCII, Chinese, Japanese and Korean characters and
// their punctuation, ...) is broken without the iterator; other text goes
// to IcuLineBreaks.  A null `it` gives just the ends for such text.
void LineBreaks(icu::BreakIterator *it, std::string_view text, std::vector<int32_t> &breaks);

// The same from the pair table alone: false (and `breaks` to be thrown
// away) when a character of `text` is not one it serves, or is no
// well-formed UTF-8.
bool TableLineBreaks(std::string_view text, std::vector<int32_t> &breaks);

// The same from the iterator alone.
void IcuLineBreaks(icu::BreakIterator *it, std::string_view text, std::vector<int32_t> &breaks);

// LineBreaks for one document's text, but that the first kIteratorBytes
// bytes it is given go to the iterator alone: the pair table is built on
// first use (a few milliseconds), which a short document does not repay.
class LineBreaker {
 public:
  static constexpr size_t kIteratorBytes = 64 * 1024;
  explicit LineBreaker(icu::BreakIterator *it) : it_(it) {}
  void operator()(std::string_view text, std::vector<int32_t> &breaks) {
    if (iteratorBytes_ < kIteratorBytes) {
      iteratorBytes_ += text.size();
      IcuLineBreaks(it_, text, breaks);
      return;
    }
    LineBreaks(it_, text, breaks);
  }
  // The breaks of `text` from the pair table, when the table is in use and
  // serves every character of it (which is then well-formed UTF-8); false
  // otherwise, `breaks` to be thrown away.
  bool fromTable(std::string_view text, std::vector<int32_t> &breaks) {
    return iteratorBytes_ >= kIteratorBytes && TableLineBreaks(text, breaks);
  }

 private:
  icu::BreakIterator *it_;
  size_t iteratorBytes_ = 0;
};

}  // namespace wmlconv

#endif  // WMLCONV_LINE_BREAK_H
