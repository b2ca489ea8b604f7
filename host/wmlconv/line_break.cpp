// line_break.cpp - line breaking by a pair table of line-break classes,
// built once from the iterator's own answers, with the iterator for text
// the table does not serve.
//
// Between two characters the rules decide from the classes on either
// side, and across a run of spaces from the class before the spaces and
// the one after them (no break before a space; a break after spaces,
// unless the class after them holds to what came before, as a closing
// bracket does).  For the classes served here that is all they look at,
// but in three places, which TableBreaks follows:
//  - a hyphen that a break or the start of the text comes before holds to
//    a letter after it (a leading minus or dash: "-b", "a -b");
//  - within a number (a digit, then digits and separators) a symbol holds
//    to the digit after it ("1/2", where "a/2" breaks after the slash);
//  - spaces break before a separator that a digit follows (" .5"), after
//    the classes that allow it, where they otherwise hold to it.
// So the table holds, for each pair of classes A and B, whether "AB"
// breaks between them and whether "A B" breaks after the space, as the
// iterator answers for one character of each class; a character's class is
// its line-break property value, with whether it is East Asian wide (which
// tells opening and closing brackets apart) and, for quotation marks,
// whether it opens or closes.  The unit tests hold the result to the
// iterator's.
#include "line_break.h"

#include "utf8_next.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <string>

namespace wmlconv {

namespace {

// The line-break property values the table serves.  The others (combining
// marks and joiners, mandatory breaks, zero-width space, word joiners,
// complex scripts, Hangul syllable parts, Hebrew letters, regional
// indicators, emoji modifiers, number prefixes and postfixes, contingent
// breaks, surrogates and code points of no known class) have rules that look
// further than the characters beside a run of spaces; text with one of
// them goes to the iterator, as does U+2010 HYPHEN, which breaks after
// (BA) but holds to letters as '-' does, and text past U+FFFF.
constexpr int32_t kServed[] = {
    U_LB_ALPHABETIC,        U_LB_AMBIGUOUS,         U_LB_NUMERIC,
    U_LB_SPACE,             U_LB_INFIX_NUMERIC,     U_LB_EXCLAMATION,
    U_LB_HYPHEN,            U_LB_BREAK_SYMBOLS,     U_LB_OPEN_PUNCTUATION,
    U_LB_CLOSE_PARENTHESIS, U_LB_CLOSE_PUNCTUATION, U_LB_QUOTATION,
    U_LB_IDEOGRAPHIC,       U_LB_NONSTARTER,        U_LB_CONDITIONAL_JAPANESE_STARTER,
    U_LB_BREAK_AFTER,       U_LB_BREAK_BEFORE,      U_LB_GLUE,
    U_LB_INSEPARABLE,       U_LB_BREAK_BOTH,
};

constexpr int kMaxClasses = 64;

// What the rules allow between a class A and a class B after it.
enum Pair : uint8_t {
  kProhibited = 0,  // no break, spaces between them or not
  kIndirect = 1,    // a break only after spaces between them
  kDirect = 2,      // a break between them, spaces or not
  // A flag: the pair takes part in a rule that looks further (a hyphen on
  // either side, a digit or a separator after), see TableBreaks.
  kSpecial = 4,
};

struct PairTable {
  // The class of each code point below U+10000; 0: not served.
  std::array<uint8_t, 0x10000> classOf{};
  int classes = 0;  // classes 1 .. classes
  uint8_t space = 0;   // the class of U+0020
  uint8_t hyphen = 0;  // the class of '-'
  uint8_t letter = 0;  // the class of 'a'
  bool lettersHold = false;  // no break between two of them, nor rule that looks further
  // pairs[A * kMaxClasses + B]; A = 0: at the start of the text; A =
  // space: at the start of the text after spaces only.
  std::array<uint8_t, kMaxClasses * kMaxClasses> pairs{};
  // Classes a hyphen holds to when a break or the start comes before it.
  std::array<bool, kMaxClasses> hyphenHolds{};
  // The line-break property value of each class.
  std::array<uint8_t, kMaxClasses> lb{};
  // Whether spaces after a class break before a separator (IS) that a
  // digit follows, the start of a number such as " .5".
  std::array<bool, kMaxClasses> spaceBeforeNumber{};
  bool ok = false;  // built (else every text goes to the iterator)
};

constexpr std::array<bool, U_LB_COUNT> kIsServed = [] {
  std::array<bool, U_LB_COUNT> t{};
  for (int32_t lb : kServed) t[static_cast<size_t>(lb)] = true;
  return t;
}();

bool Served(int32_t lb) { return lb >= 0 && lb < U_LB_COUNT && kIsServed[static_cast<size_t>(lb)]; }

// Whether `text` (UTF-16) breaks at `at`, by the iterator.
bool Breaks(icu::BreakIterator &it, const icu::UnicodeString &text, int32_t at) {
  it.setText(text);
  return it.isBoundary(at) != 0;
}

// Questions to the iterator asked in one text: short pieces, each after
// a line feed (after which the rules start afresh), and a place in each.
class Questions {
 public:
  // Adds a piece; the answer to the question is answer(index) where
  // `index` is what ask returns.
  size_t ask(std::initializer_list<UChar> piece, int32_t at) {
    text_ += u'\n';
    places_.push_back(static_cast<int32_t>(text_.size()) + at);
    text_.append(piece.begin(), piece.end());
    return places_.size() - 1;
  }
  void run(icu::BreakIterator &it) {
    std::vector<bool> boundary(text_.size() + 1, false);
    const icu::UnicodeString text(false, text_.data(), static_cast<int32_t>(text_.size()));
    it.setText(text);
    for (int32_t p = it.first(); p != icu::BreakIterator::DONE; p = it.next())
      boundary[static_cast<size_t>(p)] = true;
    answers_.clear();
    for (int32_t place : places_) answers_.push_back(boundary[static_cast<size_t>(place)]);
  }
  bool answer(size_t index) const { return answers_[index]; }

 private:
  std::u16string text_;
  std::vector<int32_t> places_;
  std::vector<bool> answers_;
};

PairTable BuildPairTable() {
  PairTable t;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || it == nullptr) return t;
  // Classes in the order their first code point comes; that code point
  // stands for the class.
  std::array<uint8_t, U_LB_COUNT * 8> classOfKey{};
  std::array<UChar, kMaxClasses> sample{};
  for (UChar32 c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto at = static_cast<size_t>(c);
    const int32_t lb = u_getIntPropertyValue(c, UCHAR_LINE_BREAK);
    if (!Served(lb) || c == 0x2010) continue;
    const int32_t ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    const bool wide = ea == U_EA_FULLWIDTH || ea == U_EA_WIDE || ea == U_EA_HALFWIDTH;
    int quote = 0;
    if (lb == U_LB_QUOTATION) {
      const int8_t gc = static_cast<int8_t>(u_charType(c));
      quote = gc == U_INITIAL_PUNCTUATION ? 1 : gc == U_FINAL_PUNCTUATION ? 2 : 0;
    }
    const auto key = static_cast<size_t>(lb * 8 + (wide ? 4 : 0) + quote);
    if (classOfKey[key] == 0) {
      if (t.classes + 1 >= kMaxClasses) return t;
      classOfKey[key] = static_cast<uint8_t>(++t.classes);
      sample[classOfKey[key]] = static_cast<UChar>(c);
      t.lb[classOfKey[key]] = static_cast<uint8_t>(lb);
    }
    t.classOf[at] = classOfKey[key];
  }
  t.space = t.classOf[' '];
  t.hyphen = t.classOf['-'];
  t.letter = t.classOf['a'];
  if (t.space == 0 || t.hyphen == 0 || t.letter == 0) return t;
  // Pairs are asked after a letter, so that no rule for the start of the
  // text applies; what holds at the start is asked in texts of its own.
  const UChar letter = u'a';
  const UChar sp = u' ';
  Questions q;
  std::vector<std::array<size_t, 2>> asked(static_cast<size_t>(kMaxClasses * kMaxClasses));
  std::array<size_t, kMaxClasses> number{};
  for (int a = 1; a <= t.classes; ++a) {
    const UChar ca = sample[static_cast<size_t>(a)];
    if (a != t.space) number[static_cast<size_t>(a)] = q.ask({letter, ca, sp, u'.', u'5'}, 3);
    for (int b = 1; b <= t.classes; ++b) {
      if (a == t.space) continue;
      const UChar cb = sample[static_cast<size_t>(b)];
      asked[static_cast<size_t>(a * kMaxClasses + b)] = {q.ask({letter, ca, cb}, 2),
                                                          q.ask({letter, ca, sp, cb}, 3)};
    }
  }
  q.run(*it);
  for (int a = 1; a <= t.classes; ++a) {
    const auto ai = static_cast<size_t>(a);
    if (a == t.space) {
      t.spaceBeforeNumber[ai] = Breaks(*it, icu::UnicodeString(u" .5"), 1);
    } else {
      t.spaceBeforeNumber[ai] = q.answer(number[ai]);
    }
    for (int b = 1; b <= t.classes; ++b) {
      const auto pair = static_cast<size_t>(a * kMaxClasses + b);
      if (a == t.space) {
        const UChar s[] = {sp, sample[static_cast<size_t>(b)]};
        t.pairs[pair] = Breaks(*it, icu::UnicodeString(s, 2), 1) ? kDirect : kProhibited;
      } else {
        t.pairs[pair] = q.answer(asked[pair][0])   ? kDirect
                        : q.answer(asked[pair][1]) ? kIndirect
                                                   : kProhibited;
      }
    }
  }
  for (int a = 0; a <= t.classes; ++a) {
    for (int b = 1; b <= t.classes; ++b) {
      const uint8_t lb = t.lb[static_cast<size_t>(b)];
      if (a == t.hyphen || b == t.hyphen || lb == U_LB_NUMERIC || lb == U_LB_BREAK_SYMBOLS ||
          lb == U_LB_INFIX_NUMERIC)
        t.pairs[static_cast<size_t>(a * kMaxClasses + b)] |= kSpecial;
    }
  }
  t.lettersHold =
      (t.pairs[static_cast<size_t>(t.letter * kMaxClasses + t.letter)] & (kDirect | kSpecial)) == 0;
  for (int b = 1; b <= t.classes; ++b) {
    const UChar s[] = {u'-', sample[static_cast<size_t>(b)]};
    t.hyphenHolds[static_cast<size_t>(b)] = !Breaks(*it, icu::UnicodeString(s, 2), 1);
  }
  t.ok = true;
  return t;
}

const PairTable &Table() {
  static const PairTable table = BuildPairTable();
  return table;
}

// Breaks `text` by the table; false when a character is not served
// (`breaks` is then to be thrown away).
bool TableBreaks(const PairTable &t, std::string_view text, std::vector<int32_t> &breaks) {
  breaks.push_back(0);
  const auto n = static_cast<int32_t>(text.size());
  const uint8_t *classOf = t.classOf.data();
  const uint8_t *pairs = t.pairs.data();
  const uint8_t space = t.space;
  const uint8_t hyphen = t.hyphen;
  const uint8_t letter = t.lettersHold ? t.letter : 0;
  uint8_t before = 0;  // the class before the spaces (0 at the start)
  bool spaces = false;  // spaces since `before`
  bool hyphenAfterBreak = false;  // `before` is a hyphen a break or the start comes before
  bool number = false;  // `before` ends a digit and separators (NU, SY, IS) after it
  int32_t i = 0;
  while (i < n) {
    const int32_t at = i;
    const UChar32 c = NextCodePoint(text.data(), i, n);
    if (c < 0 || c >= 0x10000) return false;
    const uint8_t cls = classOf[c];
    if (cls == 0) return false;
    if (cls == space) {
      if (before == 0) before = space;
      spaces = true;
      continue;
    }
    const uint8_t pair = pairs[before * kMaxClasses + cls];
    bool brk = (pair & kDirect) != 0 || ((pair & kIndirect) != 0 && spaces);
    if ((pair & kSpecial) == 0) {
      hyphenAfterBreak = false;
      number = false;
    } else {
      const uint8_t lb = t.lb[cls];
      if (before == hyphen && hyphenAfterBreak && !spaces && t.hyphenHolds[cls]) brk = false;
      // Within a number a symbol holds to the digit after it ("1/2").
      if (number && !spaces && lb == U_LB_NUMERIC && t.lb[before] == U_LB_BREAK_SYMBOLS)
        brk = false;
      if (spaces && lb == U_LB_INFIX_NUMERIC && t.spaceBeforeNumber[before] && i < n) {
        int32_t j = i;
        const UChar32 next = NextCodePoint(text.data(), j, n);
        if (next >= 0 && next < 0x10000 && t.lb[classOf[next]] == U_LB_NUMERIC) brk = true;
      }
      hyphenAfterBreak = cls == hyphen && (before == 0 || brk || before == space);
      number = lb == U_LB_NUMERIC ||
               (number && !spaces && (lb == U_LB_BREAK_SYMBOLS || lb == U_LB_INFIX_NUMERIC));
    }
    if (brk) breaks.push_back(at);
    before = cls;
    spaces = false;
    // The rest of a word of ASCII letters, which hold together.
    if (cls == letter)
      while (i < n && static_cast<unsigned char>(text[static_cast<size_t>(i)]) < 0x80 &&
             classOf[static_cast<unsigned char>(text[static_cast<size_t>(i)])] == letter)
        ++i;
  }
  if (n > 0) breaks.push_back(n);
  return true;
}

}  // namespace

bool TableLineBreaks(std::string_view text, std::vector<int32_t> &breaks) {
  breaks.clear();
  const PairTable &t = Table();
  return t.ok && TableBreaks(t, text, breaks);
}

void LineBreaks(icu::BreakIterator *it, std::string_view text, std::vector<int32_t> &breaks) {
  breaks.clear();
  if (it != nullptr) {
    const PairTable &t = Table();
    if (t.ok && TableBreaks(t, text, breaks)) return;
    breaks.clear();
  }
  IcuLineBreaks(it, text, breaks);
}

void IcuLineBreaks(icu::BreakIterator *it, std::string_view text, std::vector<int32_t> &breaks) {
  breaks.clear();
  if (it != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) {
      it->setText(ut, status);
      if (U_SUCCESS(status)) {
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
          breaks.push_back(p);
      }
    }
    utext_close(ut);
    if (U_SUCCESS(status)) return;
    breaks.clear();
  }
  breaks = {0, static_cast<int32_t>(text.size())};
}

}  // namespace wmlconv
