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
    {1151, "utf-8", "Internet WML: UTF-8, ASCII, or Latin-1/Windows-1252 bytes"},
    {1154, "big5", "Chinese Big5"},
    {1155, nullptr, "Chinese EUC (single bytes unless the deck switches)"},
    {1156, "gb2312", "Chinese GB2312"},
    {1157, "windows-1251", "Cyrillic Windows-1251"},
    {1158, "koi8-r", "Cyrillic KOI8-R"},
    {1159, "iso-2022-jp", "Japanese JIS (ISO-2022-JP)"},
    {1160, "shift_jis", "Japanese Shift-JIS"},
    {1161, "euc-jp", "Japanese EUC-JP"},
    {1162, "euc-kr", "Korean EUC-KR"},
    {1163, "windows-1250", "Central European Windows-1250"},
};

// Further --format words (beside the variant names above).
struct Alias {
  const char *name;
  uint16_t format;
};
constexpr Alias kFormatWords[] = {
    {"latin1", 1151},
};

// Character-set names as decks declare them and detectors report them,
// with the variant that reads each.  Names are compared folded (Fold).
constexpr Alias kCharsetNames[] = {
    // 1151: the filter reads UTF-8, and takes other bytes as Latin-1 with
    // Windows-1252 in 0x80-0x9F.
    {"utf-8", 1151},
    {"utf8", 1151},
    {"unicode-1-1-utf-8", 1151},
    {"us-ascii", 1151},
    {"ascii", 1151},
    {"iso-8859-1", 1151},
    {"iso_8859-1", 1151},
    {"8859_1", 1151},
    {"latin1", 1151},
    {"l1", 1151},
    {"windows-1252", 1151},
    {"cp1252", 1151},
    {"x-cp1252", 1151},
    // 1154
    {"big5", 1154},
    {"cn-big5", 1154},
    {"csbig5", 1154},
    {"x-x-big5", 1154},
    {"big5-hkscs", 1154},
    {"cp950", 1154},
    {"windows-950", 1154},
    // 1156
    {"gb2312", 1156},
    {"csgb2312", 1156},
    {"gb_2312-80", 1156},
    {"csiso58gb231280", 1156},
    {"x-gb2312-11", 1156},
    {"euc-cn", 1156},
    {"gbk", 1156},
    {"x-gbk", 1156},
    {"cp936", 1156},
    {"windows-936", 1156},
    {"gb18030", 1156},
    // 1157
    {"windows-1251", 1157},
    {"cp1251", 1157},
    {"x-cp1251", 1157},
    // 1158
    {"koi8-r", 1158},
    {"koi8", 1158},
    {"cskoi8r", 1158},
    {"koi8-u", 1158},
    // 1159
    {"iso-2022-jp", 1159},
    {"csiso2022jp", 1159},
    {"iso-2022-jp-2", 1159},
    // 1160
    {"shift_jis", 1160},
    {"shift-jis", 1160},
    {"sjis", 1160},
    {"x-sjis", 1160},
    {"csshiftjis", 1160},
    {"ms_kanji", 1160},
    {"windows-31j", 1160},
    {"cp932", 1160},
    // 1161
    {"euc-jp", 1161},
    {"x-euc-jp", 1161},
    {"cseucpkdfmtjapanese", 1161},
    // 1162
    {"euc-kr", 1162},
    {"cseuckr", 1162},
    {"ks_c_5601-1987", 1162},
    {"korean", 1162},
    {"cp949", 1162},
    {"windows-949", 1162},
    {"uhc", 1162},
    // 1163
    {"windows-1250", 1163},
    {"cp1250", 1163},
    {"x-cp1250", 1163},
};

// The names the filter's own META lookup knows (compared whole, ASCII case
// ignored) for sets that no --format variant starts in, with the set each
// switches to.  The other names of that lookup lead to served variants.
constexpr struct {
  const char *name;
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
  std::string out;
  for (char c : s) {
    if (c == '-' || c == '_' || c == ' ' || c == '.') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

std::span<const Variant> Variants() { return kVariants; }

const Variant *FindVariant(uint16_t format) {
  for (const Variant &v : kVariants)
    if (v.format == format) return &v;
  return nullptr;
}

std::optional<uint16_t> ParseFormatWord(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(),
                                   [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || value > 0xFFFF)
      return std::nullopt;
    return static_cast<uint16_t>(value);
  }
  const std::string folded = Fold(word);
  if (folded.empty()) return std::nullopt;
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
  for (const Alias &a : kCharsetNames)
    if (Fold(a.name) == folded) return a.format;
  return std::nullopt;
}

const char *FilterMetaSet(std::string_view name) {
  for (const auto &m : kFilterMetaSets) {
    const std::string_view n = m.name;
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return m.set;
  }
  return nullptr;
}

std::string ValidFormatWords() {
  std::string out = "auto";
  for (const Variant &v : kVariants)
    if (v.name != nullptr) out += std::string(", ") + v.name;
  for (const Alias &a : kFormatWords) out += std::string(", ") + a.name;
  out += ", or a format id (";
  bool first = true;
  for (const Variant &v : kVariants) {
    out += (first ? "" : ", ") + std::to_string(v.format);
    first = false;
  }
  return out + "; other names of these sets, such as sjis or cp1251, too)";
}

}  // namespace wmlconv
