// formats.cpp - the variant table and the character-set names that lead to
// each variant.
#include "formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace wmlconv {

namespace {

// The variants, by format id.  1155 ("Chinese EUC") has no name: the filter
// reads it as single bytes, so GB2312 decks are read as 1156.
constexpr Variant kVariants[] = {
    {WML_FORMAT_INTERNET, "utf-8", "Internet WML: UTF-8, ASCII, or Latin-1/Windows-1252 bytes"},
    {WML_FORMAT_BIG5, "big5", "Chinese Big5"},
    {WML_FORMAT_CHINESE_EUC, nullptr, "Chinese EUC (single bytes unless the deck switches)"},
    {WML_FORMAT_GB, "gb2312", "Chinese GB2312"},
    {WML_FORMAT_CP1251, "windows-1251", "Cyrillic Windows-1251"},
    {WML_FORMAT_KOI8R, "koi8-r", "Cyrillic KOI8-R"},
    {WML_FORMAT_JIS, "iso-2022-jp", "Japanese JIS (ISO-2022-JP)"},
    {WML_FORMAT_SHIFT_JIS, "shift_jis", "Japanese Shift-JIS"},
    {WML_FORMAT_EUC_JP, "euc-jp", "Japanese EUC-JP"},
    {WML_FORMAT_KOREAN, "euc-kr", "Korean EUC-KR"},
    {WML_FORMAT_CENTRAL_EUROPEAN, "windows-1250", "Central European Windows-1250"},
};

// Further --format words (beside the variant names above).
struct Alias {
  // May be spelled as is usual: the lookups fold both this and the name asked for, so entries that
  // differ only in '-', '_', ' ', '.' or case match the same words.
  const char *name;
  uint16_t format;
};
// These words are also listed by ValidFormatWords, while the names in kCharsetNames are accepted
// but not listed there. A word added here therefore shows up in messages.
constexpr Alias kFormatWords[] = {
    {"latin1", WML_FORMAT_INTERNET},
};

// Character-set names as decks declare them and detectors report them,
// with the variant that reads each.  Names are compared folded (Fold).
constexpr Alias kCharsetNames[] = {
    // 1151: the filter reads UTF-8, and takes other bytes as Latin-1 with
    // Windows-1252 in 0x80-0x9F.
    {"utf-8", WML_FORMAT_INTERNET},
    {"utf8", WML_FORMAT_INTERNET},
    {"unicode-1-1-utf-8", WML_FORMAT_INTERNET},
    {"us-ascii", WML_FORMAT_INTERNET},
    {"ascii", WML_FORMAT_INTERNET},
    {"iso-8859-1", WML_FORMAT_INTERNET},
    {"iso_8859-1", WML_FORMAT_INTERNET},
    {"8859_1", WML_FORMAT_INTERNET},
    {"latin1", WML_FORMAT_INTERNET},
    {"l1", WML_FORMAT_INTERNET},
    {"windows-1252", WML_FORMAT_INTERNET},
    {"cp1252", WML_FORMAT_INTERNET},
    {"x-cp1252", WML_FORMAT_INTERNET},
    // 1154
    {"big5", WML_FORMAT_BIG5},
    {"cn-big5", WML_FORMAT_BIG5},
    {"csbig5", WML_FORMAT_BIG5},
    {"x-x-big5", WML_FORMAT_BIG5},
    {"big5-hkscs", WML_FORMAT_BIG5},
    {"cp950", WML_FORMAT_BIG5},
    {"windows-950", WML_FORMAT_BIG5},
    // 1156
    {"gb2312", WML_FORMAT_GB},
    {"csgb2312", WML_FORMAT_GB},
    {"gb_2312-80", WML_FORMAT_GB},
    {"csiso58gb231280", WML_FORMAT_GB},
    {"x-gb2312-11", WML_FORMAT_GB},
    {"euc-cn", WML_FORMAT_GB},
    {"gbk", WML_FORMAT_GB},
    {"x-gbk", WML_FORMAT_GB},
    {"cp936", WML_FORMAT_GB},
    {"windows-936", WML_FORMAT_GB},
    {"gb18030", WML_FORMAT_GB},
    // 1157
    {"windows-1251", WML_FORMAT_CP1251},
    {"cp1251", WML_FORMAT_CP1251},
    {"x-cp1251", WML_FORMAT_CP1251},
    // 1158
    {"koi8-r", WML_FORMAT_KOI8R},
    {"koi8", WML_FORMAT_KOI8R},
    {"cskoi8r", WML_FORMAT_KOI8R},
    {"koi8-u", WML_FORMAT_KOI8R},
    // 1159
    {"iso-2022-jp", WML_FORMAT_JIS},
    {"csiso2022jp", WML_FORMAT_JIS},
    {"iso-2022-jp-2", WML_FORMAT_JIS},
    // 1160
    {"shift_jis", WML_FORMAT_SHIFT_JIS},
    {"shift-jis", WML_FORMAT_SHIFT_JIS},
    {"sjis", WML_FORMAT_SHIFT_JIS},
    {"x-sjis", WML_FORMAT_SHIFT_JIS},
    {"csshiftjis", WML_FORMAT_SHIFT_JIS},
    {"ms_kanji", WML_FORMAT_SHIFT_JIS},
    {"windows-31j", WML_FORMAT_SHIFT_JIS},
    {"cp932", WML_FORMAT_SHIFT_JIS},
    // 1161
    {"euc-jp", WML_FORMAT_EUC_JP},
    {"x-euc-jp", WML_FORMAT_EUC_JP},
    {"cseucpkdfmtjapanese", WML_FORMAT_EUC_JP},
    // 1162
    {"euc-kr", WML_FORMAT_KOREAN},
    {"cseuckr", WML_FORMAT_KOREAN},
    {"ks_c_5601-1987", WML_FORMAT_KOREAN},
    {"korean", WML_FORMAT_KOREAN},
    {"cp949", WML_FORMAT_KOREAN},
    {"windows-949", WML_FORMAT_KOREAN},
    {"uhc", WML_FORMAT_KOREAN},
    // 1163
    {"windows-1250", WML_FORMAT_CENTRAL_EUROPEAN},
    {"cp1250", WML_FORMAT_CENTRAL_EUROPEAN},
    {"x-cp1250", WML_FORMAT_CENTRAL_EUROPEAN},
};

// The names the filter's own META lookup knows (compared whole, ASCII case
// ignored) for sets that no --format variant starts in, with the set each
// switches to.  The other names of that lookup lead to served variants.
constexpr struct {
  // Compared unfolded, unlike an Alias name: "iso_8859-2" does not match "iso-8859-2", so each
  // spelling to be known needs its own entry.
  const char *name;
  // Handed out as it stands by FilterMetaSet.
  const char *set;
} kFilterMetaSets[] = {
    {"8859_2", "ISO-8859-2"},       {"8859_3", "ISO-8859-3"},       {"8859_4", "ISO-8859-4"},
    {"8859_5", "ISO-8859-5"},       {"8859_6", "ISO-8859-6"},       {"8859_7", "ISO-8859-7"},
    {"8859_8", "ISO-8859-8"},       {"8859_9", "ISO-8859-9"},       {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},   {"iso-8859-4", "ISO-8859-4"},   {"iso-8859-5", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},   {"iso-8859-7", "ISO-8859-7"},   {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-9", "ISO-8859-9"},   {"cp1253", "windows-1253"},     {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},   {"windows-1254", "windows-1254"}, {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"}, {"windows-1257", "windows-1257"}, {"x-mac-roman", "x-mac-roman"},
    {"x-mac-turkish", "x-mac-turkish"}, {"x-mac-greek", "x-mac-greek"}, {"x-mac-ce", "x-mac-ce"},
    {"csiso2022kr", "ISO-2022-KR"}, {"iso-2022-kr", "ISO-2022-KR"}, {"kr2022", "ISO-2022-KR"},
    {"cyrillic", "windows-1251"},   {"x-mac-cyrillic", "windows-1251"},
};

// Lower case without '-', '_', ' ' and '.'.
std::string Fold(std::string_view s) {
  // "Shift_JIS", "shift-jis" and "SHIFT JIS" all become "shiftjis". A name made only of dropped
  // characters becomes empty, which callers turn away before they compare.
  std::string out;
  for (char c : s) {
    if (c == '-' || c == '_' || c == ' ' || c == '.') continue;
    // The cast matters: tolower is undefined for the negative values that bytes from 0x80 up have
    // where char is signed.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

// The span views the static table, so it and pointers into it stay good for the whole run.
std::span<const Variant> Variants() { return kVariants; }

// Answers a pointer into kVariants, which the caller must not free. A variant found here may still
// have a null name, as 1155 has.
const Variant *FindVariant(uint16_t format) {
  for (const Variant &v : kVariants)
    if (v.format == format) return &v;
  return nullptr;
}

// Tries the word as a number, then as a variant name, then as one of kFormatWords, and last as a
// character-set name. The number comes first and is final: "88591" is out of range and gives
// nullopt, though "8859_1", which has a '_' and so is no number, folds to the same digits and
// finds 1151.
std::optional<uint16_t> ParseFormatWord(std::string_view word) {
  // all_of is true for an empty word, so that is excluded here and ends as nullopt at the folded
  // check below.
  if (!word.empty() && std::all_of(word.begin(), word.end(),
                                   [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars reports a value too big for unsigned; one that fits there but not in 16 bits,
    // such as 70000, is caught by the last test, before the cast could cut it down to 4464.
    if (ec != std::errc() || end != word.data() + word.size() || value > 0xFFFF)
      return std::nullopt;
    return static_cast<uint16_t>(value);
  }
  const std::string folded = Fold(word);
  if (folded.empty()) return std::nullopt;
  // A null name must be skipped before Fold, which would build a string_view from it. So 1155 is
  // reached only by its number.
  for (const Variant &v : kVariants)
    if (v.name != nullptr && Fold(v.name) == folded) return v.format;
  for (const Alias &a : kFormatWords)
    if (Fold(a.name) == folded) return a.format;
  // Other names of the same sets (sjis, cp1251, iso-8859-1, gbk ...).
  return FormatForCharsetName(word);
}

std::optional<uint16_t> FormatForCharsetName(std::string_view name) {
  const std::string folded = Fold(name);
  if (folded.empty()) return std::nullopt;
  // The first match wins, so entries that fold alike, such as "shift_jis" and "shift-jis", have to
  // carry the same format.
  for (const Alias &a : kCharsetNames)
    if (Fold(a.name) == folded) return a.format;
  return std::nullopt;
}

const char *FilterMetaSet(std::string_view name) {
  for (const auto &m : kFilterMetaSets) {
    const std::string_view n = m.name;
    // The sizes must be compared first: this form of std::equal takes its length from the table's
    // name and would read past the end of a shorter `name`.
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return m.set;
  }
  return nullptr;
}

// Built from the tables, so a new variant or format word appears without a change here. The
// leading "auto" is in neither table and ParseFormatWord answers nullopt for it, so a caller has
// to deal with it before parsing.
std::string ValidFormatWords() {
  std::string out = "auto";
  for (const Variant &v : kVariants)
    if (v.name != nullptr) out += std::string(", ") + v.name;
  for (const Alias &a : kFormatWords) out += std::string(", ") + a.name;
  out += ", or a format id (";
  bool first = true;
  // Here the variants without a name are listed too, since their number is the only way to ask for
  // them.
  for (const Variant &v : kVariants) {
    out += (first ? "" : ", ") + std::to_string(v.format);
    first = false;
  }
  return out + "; other names of these sets, such as sjis or cp1251, too)";
}

}  // namespace wmlconv
