// detect.cpp - variant detection: declarations first, then the bytes.
#include "detect.h"

#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "formats.h"

namespace wmlconv {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Position of the first case-insensitive occurrence of `what` at or after
// `from`, or npos.
size_t IFind(std::string_view hay, std::string_view what, size_t from = 0) {
  if (what.empty() || hay.size() < what.size()) return std::string_view::npos;
  // Only where the first character is (in either case) is the rest compared.
  const auto first = static_cast<unsigned char>(what[0]);
  const char lower = static_cast<char>(std::tolower(first));
  const char upper = static_cast<char>(std::toupper(first));
  for (size_t i = from; i + what.size() <= hay.size(); ++i)
    if ((hay[i] == lower || hay[i] == upper) && IEquals(hay.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == ':';
}

// The value after `key` (then optional spaces, '=', spaces, an optional
// quote) inside `text`, searching from `from`; "" when absent.
std::string ValueAfter(std::string_view text, std::string_view key) {
  size_t at = 0;
  while ((at = IFind(text, key, at)) != std::string_view::npos) {
    size_t i = at + key.size();
    at = i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    size_t end = i;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (end > i) return std::string(text.substr(i, end - i));
  }
  return "";
}

// The formats the statistical detector may choose.
bool StatisticsMayChoose(uint16_t format) {
  switch (format) {
    case WML_FORMAT_BIG5: case WML_FORMAT_GB: case WML_FORMAT_CP1251: case WML_FORMAT_KOI8R:
    case WML_FORMAT_JIS: case WML_FORMAT_SHIFT_JIS: case WML_FORMAT_EUC_JP: case WML_FORMAT_KOREAN:
      return true;
    default:
      return false;
  }
}

// ICU's detector over the bytes with markup filtered out; its candidates
// in order of confidence.  The first one it names among the sets it may
// choose decides, unless a set of another script (a Latin set, UTF-8) ranks
// above it: such text stays with 1151.
uint16_t DetectWithIcu(std::string_view bytes, std::string *name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector *)> det(ucsdet_open(&status),
                                                                        &ucsdet_close);
  if (U_FAILURE(status)) return 0;
  ucsdet_enableInputFilter(det.get(), true);
  ucsdet_setText(det.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  int32_t count = 0;
  const UCharsetMatch **matches = ucsdet_detectAll(det.get(), &count, &status);
  if (U_FAILURE(status) || matches == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char *n = ucsdet_getName(matches[i], &s);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &s);
    if (U_FAILURE(s) || n == nullptr) continue;
    const std::optional<uint16_t> f = FormatForCharsetName(n);
    if (f && StatisticsMayChoose(*f)) {
      if (confidence < 10) return 0;
      if (name != nullptr) *name = n;
      return *f;
    }
    // Cyrillic sets the filter has no variant for say nothing about Latin
    // text; look on for the served ones.
    if (IEquals(n, "ISO-8859-5") || IEquals(n, "IBM866")) continue;
    if (name != nullptr) *name = n;
    return 0;
  }
  return 0;
}

uint16_t DetectWithUchardet(std::string_view bytes, std::string *name) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> det(uchardet_new(),
                                                                              &uchardet_delete);
  if (!det) return 0;
  if (uchardet_handle_data(det.get(), bytes.data(), bytes.size()) != 0) return 0;
  uchardet_data_end(det.get());
  const char *n = uchardet_get_charset(det.get());
  if (n == nullptr || *n == '\0') return 0;
  if (name != nullptr) *name = n;
  const std::optional<uint16_t> f = FormatForCharsetName(n);
  return f && StatisticsMayChoose(*f) ? *f : 0;
}

// Valid UTF-8 throughout (a sequence cut by the end of an incomplete
// prefix is allowed); *multibyte tells whether any non-ASCII was seen.
bool IsUtf8(std::string_view bytes, bool complete, bool *multibyte) {
  *multibyte = false;
  const auto *s = reinterpret_cast<const uint8_t *>(bytes.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // A cut at the very end of a prefix is no error.
      if (!complete && length - start < 4 && i == length) return true;
      return false;
    }
    *multibyte = true;
  }
  return true;
}

bool HasIso2022JpEscapes(std::string_view bytes) {
  bool escape = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b >= 0x80) return false;  // 7-bit text only
    if (b == 0x1B && i + 2 < bytes.size() && bytes[i + 1] == '$' &&
        (bytes[i + 2] == 'B' || bytes[i + 2] == '@'))
      escape = true;
  }
  return escape;
}

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// The text of `prefix` from `at` up to `close`, or to its end where no
// `close` follows.
std::string_view UpTo(std::string_view prefix, size_t at, std::string_view close) {
  const size_t end = prefix.find(close, at);
  return prefix.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// Hands each <meta tag of `prefix` in turn (up to its '>') to `value`, until
// one gives a value; answers that value, or "".
template <typename Value>
std::string FirstMetaValue(std::string_view prefix, Value value) {
  for (size_t at = 0; (at = IFind(prefix, "<meta", at)) != std::string_view::npos; at += 5) {
    std::string v = value(UpTo(prefix, at, ">"));
    if (!v.empty()) return v;
  }
  return "";
}

}  // namespace

const char *EvidenceName(Evidence e) {
  switch (e) {
    case Evidence::given: return "given";
    case Evidence::bom: return "bom";
    case Evidence::http: return "http-charset";
    case Evidence::xmlDeclaration: return "xml-declaration";
    case Evidence::meta: return "meta";
    case Evidence::utf8: return "utf-8";
    case Evidence::iso2022jp: return "iso-2022-jp";
    case Evidence::statistics: return "statistics";
    case Evidence::fallback: return "fallback";
  }
  return "fallback";
}

std::string XmlDeclaredEncoding(std::string_view prefix) {
  // The declaration belongs at the start; decks saved with a stray line
  // before it are common, so the first kilobyte is searched.
  const std::string_view head = prefix.substr(0, std::min<size_t>(prefix.size(), 1024));
  const size_t at = IFind(head, "<?xml");
  if (at == std::string_view::npos) return "";
  return ValueAfter(UpTo(prefix, at, "?>"), "encoding");
}

std::string MetaDeclaredCharset(std::string_view prefix) {
  return FirstMetaValue(prefix, [](std::string_view tag) { return ValueAfter(tag, "charset"); });
}

std::string FilterSwitchCharset(std::string_view prefix) {
  return FirstMetaValue(prefix, [](std::string_view tag) -> std::string {
    const size_t equiv = IFind(tag, "http-equiv");
    if (equiv == std::string_view::npos) return "";
    size_t i = equiv + 10;
    while (i < tag.size() && (IsSpace(tag[i]) || tag[i] == '=' || tag[i] == '"' || tag[i] == '\'')) ++i;
    if (!IEquals(tag.substr(i, std::min<size_t>(12, tag.size() - i)), "content-type")) return "";
    const size_t content = IFind(tag, "content=");
    if (content == std::string_view::npos) return "";
    return ValueAfter(tag.substr(content), "charset");
  });
}

std::string NotWmlReason(std::string_view prefix) {
  if (prefix.empty()) return "empty file";
  size_t controls = 0;
  for (char ch : prefix) {
    const auto b = static_cast<uint8_t>(ch);
    // White space, ESC, SO and SI belong in text decks.
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v' && b != 0x1B &&
        b != 0x0E && b != 0x0F)
      ++controls;
  }
  // UTF-16 without a byte-order mark: markup and Latin text give a zero
  // byte in every other place.
  size_t zeros[2] = {0, 0};
  for (size_t i = 0; i < prefix.size(); ++i) zeros[i % 2] += prefix[i] == '\0' ? 1 : 0;
  const size_t pairs = prefix.size() / 2;
  if (pairs >= 2 && (zeros[0] * 10 >= pairs * 4 || zeros[1] * 10 >= pairs * 4) &&
      std::min(zeros[0], zeros[1]) * 20 <= pairs)
    return "UTF-16 text (without a byte-order mark), which no variant reads (convert it to "
           "UTF-8 first)";
  if (controls * 50 > prefix.size())
    return "binary data, not a text deck (" + std::to_string(controls) +
           " control bytes in the first " + std::to_string(prefix.size()) + ")";
  for (size_t i = 0; i + 1 < prefix.size(); ++i) {
    const char next = prefix[i + 1];
    if (prefix[i] == '<' &&
        (std::isalpha(static_cast<unsigned char>(next)) || next == '!' || next == '?' || next == '/'))
      return "";
  }
  return "no markup: not a WML deck (no tag in the first " + std::to_string(prefix.size()) +
         " bytes)";
}

uint16_t DetectStatistically(std::string_view bytes, Statistician statistician,
                             std::string *name) {
  return statistician == Statistician::icu ? DetectWithIcu(bytes, name)
                                           : DetectWithUchardet(bytes, name);
}

Detection DetectVariant(std::string_view prefix, bool complete, Statistician statistician,
                        std::string_view transport) {
  if (prefix.size() > kDetectPrefix) {
    prefix = prefix.substr(0, kDetectPrefix);
    complete = false;
  }
  Detection d;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(prefix[i]); };
  // Byte-order marks.
  if (prefix.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    d.format = WML_FORMAT_INTERNET;
    d.evidence = Evidence::bom;
    d.charset = "UTF-8";
    d.detail = "a UTF-8 byte-order mark";
    return d;
  }
  if (prefix.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    d.evidence = Evidence::bom;
    d.charset = "UTF-16";
    d.detail = "a UTF-16 byte-order mark";
    d.notWml = "UTF-16 text, which no variant reads (convert it to UTF-8 first)";
    return d;
  }
  d.notWml = NotWmlReason(prefix);
  if (!d.notWml.empty()) {
    d.detail = d.notWml;
    return d;
  }

  std::string passedOver;  // declarations naming sets no variant reads
  const auto declared = [&](const std::string &name, Evidence e, const char *what) {
    if (name.empty()) return false;
    const std::optional<uint16_t> f = FormatForCharsetName(name);
    if (!f) {
      if (d.unread.empty()) d.unread = name;
      passedOver += std::string(passedOver.empty() ? "" : "; ") + what + " names " +
                    Quoted(name) + ", which no variant reads";
      return false;
    }
    d.format = *f;
    d.evidence = e;
    d.charset = name;
    d.detail = std::string(what) + " names " + Quoted(name);
    return true;
  };
  if (declared(std::string(transport), Evidence::http, "the HTTP Content-Type"))
    return d;
  if (declared(XmlDeclaredEncoding(prefix), Evidence::xmlDeclaration, "the XML declaration"))
    return d;
  const std::string meta = MetaDeclaredCharset(prefix);
  const std::string switched = FilterSwitchCharset(prefix);
  if (FilterMetaSet(meta) == nullptr && declared(meta, Evidence::meta, "a META charset declaration"))
    return d;
  const std::string note = passedOver.empty() ? "" : passedOver + "; ";
  if (const char *set = FilterMetaSet(switched)) {
    // No variant starts in that set, but the filter switches to it at the
    // declaration: the bytes before it are read as Internet WML.
    d.format = WML_FORMAT_INTERNET;
    d.evidence = Evidence::meta;
    d.charset = set;
    d.unread.clear();  // the filter reads it after all
    d.detail = note + "a META charset declaration names " + Quoted(switched) + ", which no variant " +
               "starts in: read as Internet WML up to that declaration, where the filter " +
               "switches to " + set + " itself";
    return d;
  }

  Detection bytes = DetectFromBytes(prefix, complete, statistician);
  bytes.detail = note + (note.empty() ? "no declaration; " : "no other declaration; ") + bytes.detail;
  bytes.unread = d.unread;
  return bytes;
}

Detection DetectFromBytes(std::string_view prefix, bool complete, Statistician statistician) {
  if (prefix.size() > kDetectPrefix) {
    prefix = prefix.substr(0, kDetectPrefix);
    complete = false;
  }
  Detection d;
  bool multibyte = false;
  if (IsUtf8(prefix, complete, &multibyte)) {
    if (HasIso2022JpEscapes(prefix)) {
      d.format = WML_FORMAT_JIS;
      d.evidence = Evidence::iso2022jp;
      d.charset = "ISO-2022-JP";
      d.detail = "ISO-2022-JP escape sequences in 7-bit text";
      return d;
    }
    d.format = WML_FORMAT_INTERNET;
    d.evidence = Evidence::utf8;
    d.charset = multibyte ? "UTF-8" : "US-ASCII";
    d.detail = (multibyte ? "the bytes are valid UTF-8" : "the bytes are plain ASCII");
    return d;
  }
  std::string name;
  const uint16_t f = DetectStatistically(prefix, statistician, &name);
  const char *who = statistician == Statistician::icu ? "ICU's detector" : "uchardet";
  if (f != 0) {
    d.format = f;
    d.evidence = Evidence::statistics;
    d.charset = name;
    d.detail = std::string(who) + " reports " + Quoted(name);
    return d;
  }
  d.format = WML_FORMAT_INTERNET;
  d.evidence = Evidence::fallback;
  d.charset = name;
  d.detail = std::string("not UTF-8, and ") + who +
             (name.empty() ? " reports nothing" : " reports " + Quoted(name)) +
             "; read as Internet WML (Latin-1/Windows-1252 bytes)";
  return d;
}

}  // namespace wmlconv
