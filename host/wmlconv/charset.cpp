// charset.cpp - host character-set codes to ICU converters, code by code,
// with a cache per set; URL reference decoding.
#include "charset.h"

#include <libxml/HTMLparser.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

namespace wmlconv {

namespace {

// Host codes, as the filter announces them, and the sets they name.
struct HostSet {
  uint32_t code;
  const char *converter;
  // Single bytes above ASCII have no character: only ASCII and the
  // converter's double-byte codes are the set's.
  bool asciiAndPairs = false;
};
// Sorted by code (a test checks).
constexpr HostSet kHostSets[] = {
    {0x00080101u, "windows-1252"},  // ISO-8859-1 as decks mean it: 0x80-0x9F are Windows-1252
    {0x00080102u, "ISO-8859-2"},
    {0x00080103u, "ISO-8859-3"},
    {0x00080104u, "ISO-8859-4"},
    {0x00080105u, "ISO-8859-5"},
    {0x00080106u, "ISO-8859-6"},
    {0x00080107u, "ISO-8859-7"},
    {0x00080108u, "ISO-8859-8"},
    {0x00080109u, "ISO-8859-9"},
    {0x000A0101u, "KOI8-R"},
    // ISO-2022-JP: ASCII, and in attribute text (titles, alt) also the JIS
    // X 0208 characters, which the filter gives as Shift-JIS codes.
    {0x0F0C0000u, "Shift_JIS", true},
    {0x13A40000u, "Shift_JIS"},  // Shift-JIS, and EUC-JP and JIS as Shift-JIS codes
    {0x13A80000u, "GBK"},        // GB2312 double-byte codes
    {0x13B50000u, "windows-949"},  // EUC-KR double-byte codes
    {0x13B60000u, "Big5"},
    {0x14E20100u, "windows-1250"},
    {0x14E30100u, "windows-1251"},
    {0x14E50100u, "windows-1253"},
    {0x14E60100u, "windows-1254"},
    {0x14E70100u, "windows-1255"},
    {0x14E80100u, "windows-1256"},
    {0x14E90100u, "windows-1257"},
    {0x15510000u, "US-ASCII"},  // ISO-2022-KR before its first shift
    {0x80000100u, "macintosh"},
    {0x80030100u, "x-mac-turkish"},
    {0x80060100u, "x-mac-greek"},
    {0x80070100u, "x-mac-centraleurroman"},
};

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kUnknown = 0xFFFFFFFFu;  // cache entry not filled yet
constexpr char32_t kFailed = 0xFFFFFFFEu;   // the set has no character there

bool IsControlOrNonCharacter(char32_t cp) {
  if (cp == '\t') return false;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
  return (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

// A converter and the codes looked up in it so far.
struct CharDecoder::Table {
  UConverter *converter = nullptr;  // null: no known set (ASCII only)
  bool asciiAndPairs = false;       // see HostSet
  std::vector<char32_t> cache;      // by code, 64K entries once used
  std::vector<uint32_t> seen;       // see CharDecoder::seen_
  ~Table() {
    if (converter != nullptr) ucnv_close(converter);
  }
};

static const HostSet *FindHostSet(uint32_t hostCode) {
  for (const HostSet &s : kHostSets)
    if (s.code == hostCode) return &s;
  return nullptr;
}

const char *ConverterName(uint32_t hostCode) {
  if (hostCode == kHostUnicode) return "";
  const HostSet *s = FindHostSet(hostCode);
  return s != nullptr ? s->converter : nullptr;
}

std::vector<uint32_t> KnownHostCodes() {
  std::vector<uint32_t> codes;
  for (const HostSet &s : kHostSets) codes.push_back(s.code);
  return codes;
}

void AppendUtf8(std::string &out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  // The sequence in one append.
  char b[4];
  size_t n;
  if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | cp >> 6);
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | cp >> 12);
    b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | cp >> 18);
    b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

CharDecoder::CharDecoder() = default;
CharDecoder::~CharDecoder() = default;

void CharDecoder::setHostCode(uint32_t code) {
  if (highSurrogate_ != 0) {
    highSurrogate_ = 0;
    ++replaced_;
    pendingReplacement_ = true;
  }
  hostCode_ = code;
  if (code == kHostUnicode) {
    current_ = nullptr;
    seen_ = unicodeSeen_.empty() ? nullptr : unicodeSeen_.data();
    return;
  }
  std::unique_ptr<Table> &t = tables_[code];
  if (!t) {
    t = std::make_unique<Table>();
    const HostSet *set = FindHostSet(code);
    t->asciiAndPairs = set != nullptr && set->asciiAndPairs;
    const char *name = ConverterName(code);
    if (name != nullptr && *name != '\0') {
      UErrorCode status = U_ZERO_ERROR;
      t->converter = ucnv_open(name, &status);
      if (U_FAILURE(status)) {
        t->converter = nullptr;
      } else {
        ucnv_setToUCallBack(t->converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
      }
    }
  }
  current_ = t.get();
  seen_ = current_->seen.empty() ? nullptr : current_->seen.data();
}

char32_t CharDecoder::lookup(uint32_t code) {
  code &= 0xFFFF;
  Table &t = *current_;
  if (t.converter == nullptr || (t.asciiAndPairs && code <= 0xFF))
    return code < 0x80 ? code : kFailed;
  if (t.cache.empty()) t.cache.assign(0x10000, kUnknown);
  char32_t &entry = t.cache[code];
  if (entry != kUnknown) return entry;
  char bytes[2];
  int32_t n = 0;
  if (code > 0xFF) bytes[n++] = static_cast<char>(code >> 8);
  bytes[n++] = static_cast<char>(code & 0xFF);
  UChar units[8];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(t.converter);
  const int32_t got = ucnv_toUChars(t.converter, units, 8, bytes, n, &status);
  entry = kFailed;
  if (U_SUCCESS(status) && got > 0) {
    int32_t i = 0;
    UChar32 cp;
    U16_NEXT(units, i, got, cp);
    // A private-use character is the converter's stand-in for a vendor
    // character Unicode does not have: no conversion either.
    const bool privateUse = cp >= 0xE000 && cp <= 0xF8FF;
    if (i == got && cp >= 0 && !U_IS_SURROGATE(cp) && !privateUse) entry = static_cast<char32_t>(cp);
  }
  return entry;
}

void CharDecoder::put(char32_t cp, std::string &out) {
  if (cp == kFailed || IsControlOrNonCharacter(cp)) {
    ++replaced_;
    cp = kReplacement;
  }
  AppendUtf8(out, cp);
}

void CharDecoder::append(uint32_t code, std::string &out) {
  if (pendingReplacement_) {
    pendingReplacement_ = false;
    AppendUtf8(out, kReplacement);
  }
  if (current_ != nullptr) {
    put(lookup(code), out);
    return;
  }
  const char32_t cp = code & 0xFFFF;
  if (highSurrogate_ != 0) {
    const char32_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
      return;
    }
    put(kFailed, out);
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    highSurrogate_ = cp;
    return;
  }
  // A lone low surrogate; or U+FFFD, which the filter sends for a character
  // it cannot give (one above U+FFFF): counted like the others.
  if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == kReplacement) {
    put(kFailed, out);
    return;
  }
  put(cp, out);
}

size_t CharDecoder::encodePlain(uint32_t code, char *out) {
  if (pendingReplacement_ || highSurrogate_ != 0) return 0;
  char32_t cp;
  if (current_ != nullptr) {
    cp = lookup(code);
    if (cp == kFailed) return 0;
  } else {
    cp = code & 0xFFFF;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == kReplacement) return 0;
  }
  if (IsControlOrNonCharacter(cp)) return 0;
  size_t n = 0;
  if (cp < 0x80) {
    out[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[n++] = static_cast<char>(0xC0 | cp >> 6);
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | cp >> 12);
    out[n++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  if (n != 0) {
    // Remembered for encodeSeen.
    std::vector<uint32_t> &seen = current_ != nullptr ? current_->seen : unicodeSeen_;
    if (seen.empty()) {
      seen.assign(0x10000, 0);
      seen_ = seen.data();
    }
    uint32_t e = static_cast<uint32_t>(n) << 24;
    for (size_t k = 0; k < n; ++k) e |= uint32_t{static_cast<uint8_t>(out[k])} << (8 * k);
    seen[code & 0xFFFF] = e;
    return n;
  }
  if (cp > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void CharDecoder::flush(std::string &out) {
  if (pendingReplacement_) {
    pendingReplacement_ = false;
    AppendUtf8(out, kReplacement);
  }
  if (highSurrogate_ != 0) {
    highSurrogate_ = 0;
    put(kFailed, out);
  }
}

std::string CharDecoder::decodeUnits(const uint16_t *units, uint32_t length) {
  std::string out;
  std::string pending;
  // A string is decoded on its own: a surrogate waiting in the text stream
  // stays there.
  const char32_t savedHigh = highSurrogate_;
  const bool savedPending = pendingReplacement_;
  highSurrogate_ = 0;
  pendingReplacement_ = false;
  for (uint32_t i = 0; units != nullptr && i < length && units[i] != 0; ++i) {
    char utf8[4];
    size_t n = encodeSeen(units[i], utf8);
    if (n == 0) n = encodePlain(units[i], utf8);
    if (n != 0) out.append(utf8, n);
    else append(units[i], out);
  }
  flush(out);
  highSurrogate_ = savedHigh;
  pendingReplacement_ = savedPending;
  return out;
}

std::string DecodeAttributeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    i = amp + 1;
    const size_t semi = text.find(';', i);
    if (semi == std::string_view::npos || semi == i || semi - i > 32) {
      out += '&';
      continue;
    }
    const std::string_view ref = text.substr(i, semi - i);
    char32_t cp = 0;
    bool ok = false;
    if (ref[0] == '#') {
      const bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      ok = !digits.empty() && digits.size() <= 8;
      for (char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
      if (ok && (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                 IsControlOrNonCharacter(cp)))
        ok = false;
    } else if (std::all_of(ref.begin(), ref.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               })) {
      const std::string name(ref);
      if (name == "apos") {
        cp = '\'';
        ok = true;
      } else if (const htmlEntityDesc *e =
                     htmlEntityLookup(reinterpret_cast<const xmlChar *>(name.c_str()))) {
        cp = e->value;
        ok = true;
      }
    }
    if (!ok) {
      out += '&';
      continue;
    }
    AppendUtf8(out, cp);
    i = semi + 1;
  }
  return out;
}

}  // namespace wmlconv
