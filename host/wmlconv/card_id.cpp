// card_id.cpp - card ids from the deck's bytes: the start tag before a
// card's position, the forward reader of decks that switch sets, and the
// id's characters in the deck's set.
#include "card_id.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

#include "charset.h"

namespace wmlconv {

namespace {

// A card's start tag is looked for this far before its position; a longer
// tag keeps no id.
constexpr size_t kTagWindow = 4096;
constexpr size_t kShortWindow = 256;  // read first: most start tags are shorter
constexpr size_t kReadChunk = 64 * 1024;

constexpr uint16_t kFormatEucJp = 1161;

constexpr int kShiftOut = 0x0E;
constexpr int kShiftIn = 0x0F;
constexpr int kEscape = 0x1B;

// What an escape sequence does to the pairing of bytes, in the order the
// filter tries the sequences (the first that the bytes after ESC begin with
// wins): the current set and the set SO brings in may become JIS X 0208,
// where every byte pairs with the next, or a set of single 7-bit bytes.
// Sequences of the single shifts and of the g2/g3 sets change neither
// (their sets pair only bytes above 0x7F).
enum class SetTo : uint8_t { nothing, document, singleG1, pairsG1, g1Singles };
struct EscapeEffect {
  const char *seq;
  SetTo effect;
};
constexpr EscapeEffect kEscapes[] = {
    {"N", SetTo::nothing},    {"O", SetTo::nothing},    {"(B", SetTo::document},
    {"(J", SetTo::singleG1},  {"$@", SetTo::pairsG1},   {"$B", SetTo::pairsG1},
    {"$)A", SetTo::g1Singles}, {"$)C", SetTo::g1Singles}, {"$)E", SetTo::g1Singles},
    {"$)G", SetTo::g1Singles}, {"$*H", SetTo::nothing},  {"$+I", SetTo::nothing},
    {"$+J", SetTo::nothing},  {"$+K", SetTo::nothing},  {"$+L", SetTo::nothing},
    {"$+M", SetTo::nothing},
};
constexpr size_t kEscapeLookAhead = 4;

// A byte the forward reader looks at on its own: a tag's start, a shift or
// an escape.
bool IsSpecial(uint8_t b) { return b == '<' || b == kShiftOut || b == kShiftIn || b == kEscape; }

// A JIS X 0208 row/cell pair as the Shift-JIS code the filter makes of it
// (bytes outside the JIS rows give a high byte of 0).
int JisToShiftJis(int j1, int j2) {
  int s1 = 0;
  if (j1 >= 0x21 && j1 <= 0x5E) s1 = (j1 + 1) / 2 + 0x70;
  else if (j1 >= 0x5F && j1 <= 0x7E) s1 = (j1 + 1) / 2 + 0xB0;
  const int s2 = (j1 & 1) != 0 ? (j2 < 0x60 ? j2 + 0x1F : j2 + 0x20) : j2 + 0x7E;
  return (s1 & 0xFF) << 8 | (s2 & 0xFF);
}

void AppendCode(std::string &out, int code) {
  if (code > 0xFF) out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
}

// EUC-JP bytes as the Shift-JIS codes the filter reads them as: a pair
// A1-FE A1-FE as its JIS code, SS2 and a half-width katakana byte as that
// byte, SS3 and a JIS X 0212 pair as the geta mark; other bytes as they are.
std::string EucJpAsShiftJis(std::string_view in) {
  std::string out;
  const auto at = [&](size_t i) { return i < in.size() ? static_cast<uint8_t>(in[i]) : 0; };
  for (size_t i = 0; i < in.size();) {
    const uint8_t b = at(i);
    if (b == 0x8E && at(i + 1) >= 0xA1 && at(i + 1) <= 0xDF) {
      out += static_cast<char>(at(i + 1));
      i += 2;
    } else if (b == 0x8F && at(i + 1) >= 0xA1 && at(i + 1) <= 0xFE && at(i + 2) >= 0xA1 &&
               at(i + 2) <= 0xFE) {
      AppendCode(out, 0x81AC);
      i += 3;
    } else if (b >= 0xA1 && b <= 0xFE && i + 1 < in.size()) {
      AppendCode(out, JisToShiftJis(b - 0x80, at(i + 1) - 0x80));
      i += 2;
    } else {
      out += static_cast<char>(b);
      ++i;
    }
  }
  return out;
}

// Bytes under the Unicode host code as the filter reads them: a valid
// UTF-8 sequence is its character, a byte A0-FF outside one is Latin-1.
// A byte 80-9F outside a sequence, whose character the filter gives from a
// table of its own, makes the id unusable (false).
bool UnicodeBytesToUtf8(std::string_view in, std::string &out) {
  const auto n = static_cast<int32_t>(std::min<size_t>(in.size(), INT32_MAX));
  for (int32_t i = 0; i < n;) {
    const auto b = static_cast<uint8_t>(in[static_cast<size_t>(i)]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(in.data(), i, n, c);
    if (c >= 0) {
      out.append(in.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    if (b < 0xA0) return false;
    AppendUtf8(out, b);
    i = start + 1;
  }
  return true;
}

// Bytes in an ICU converter's set to UTF-8; false when a byte has no
// character there or gives a private-use one (a vendor character the
// filter's host shows as U+FFFD).
bool ConvertedToUtf8(const char *converter, std::string_view in, std::string &out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter *)> cnv(ucnv_open(converter, &status), ucnv_close);
  if (U_FAILURE(status)) return false;
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string units(in.size() * 2 + 2, u'\0');
  const int32_t length = ucnv_toUChars(cnv.get(), units.data(), static_cast<int32_t>(units.size()),
                                       in.data(), static_cast<int32_t>(in.size()), &status);
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString text(false, units.data(), length);
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (c == 0xFFFD || c == 0x1A || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  }
  text.toUTF8String(out);
  return true;
}

}  // namespace

std::string CardIdText(std::string_view raw, uint16_t format, uint32_t hostCode, bool shiftJis) {
  if (raw.size() > kTagWindow) return "";
  const bool ascii = std::all_of(raw.begin(), raw.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string text;
  bool ok = true;
  if (ascii) {
    text = raw;
  } else if (shiftJis) {
    ok = ConvertedToUtf8("Shift_JIS", raw, text);
  } else if (format == kFormatEucJp) {
    ok = ConvertedToUtf8("Shift_JIS", EucJpAsShiftJis(raw), text);
  } else if (hostCode == kHostUnicode) {
    ok = UnicodeBytesToUtf8(raw, text);
  } else {
    const char *converter = ConverterName(hostCode);
    ok = converter != nullptr && *converter != '\0' && ConvertedToUtf8(converter, raw, text);
  }
  if (!ok) return "";
  std::string id = DecodeAttributeText(text);
  for (char ch : id)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return "";
  // C1 controls (U+0080-U+009F, C2 80-9F in UTF-8) are no id either.
  for (size_t i = 0; i + 1 < id.size(); ++i)
    if (static_cast<unsigned char>(id[i]) == 0xC2 && static_cast<unsigned char>(id[i + 1]) < 0xA0)
      return "";
  return id;
}

std::string CardIdBefore(std::string_view before) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  size_t start = std::string_view::npos;
  for (size_t i = before.size(); i-- > 0;) {
    if (before[i] != '<') continue;
    if (i + 5 <= before.size() && lower(before[i + 1]) == 'c' && lower(before[i + 2]) == 'a' &&
        lower(before[i + 3]) == 'r' && lower(before[i + 4]) == 'd')
      start = i + 5;
    break;  // the last tag before the position is the card's
  }
  if (start == std::string_view::npos) return "";
  const std::string_view tag = before.substr(start);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (space(tag[i]) || tag[i] == '/')) ++i;
    const size_t nameStart = i;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
    std::string name(tag.substr(nameStart, i - nameStart));
    for (char &c : name) c = lower(c);
    while (i < tag.size() && space(tag[i])) ++i;
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && space(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        const size_t end = tag.find(quote, i);
        if (end == std::string_view::npos) return "";
        value = std::string(tag.substr(i, end - i));
        i = end + 1;
      } else {
        const size_t from = i;
        while (i < tag.size() && !space(tag[i]) && tag[i] != '>') ++i;
        value = std::string(tag.substr(from, i - from));
      }
    } else if (name.empty()) {
      ++i;  // a stray character
      continue;
    }
    if (name == "id") {
      // As written; white space makes it no usable id.
      for (char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return "";
      return value;
    }
  }
  return "";
}

CardIdReader::CardIdReader(ReadAt read, uint16_t format) : read_(std::move(read)), format_(format) {}

std::string CardIdReader::at(uint32_t position, uint32_t hostCode, bool shifted) {
  if (!read_) return "";
  if (shifted || done_ > 0) {
    // Once forward, always forward: the reader's state holds from here on.
    if (!forwardTo(position) || !tagKnown_) return "";
    return CardIdText(CardIdBefore(tag_), format_, hostCode, tagJis_);
  }
  // The id depends only on the bytes from the last '<' before the
  // position: a short window first, the whole one when it holds no '<'.
  for (const size_t span : {kShortWindow, kTagWindow}) {
    const uint32_t from = position > span ? position - static_cast<uint32_t>(span) : 0;
    window_.resize(position - from);
    if (read_(from, window_.data(), window_.size()) != window_.size()) return "";
    if (span == kTagWindow || from == 0 || window_.find('<') != std::string::npos)
      return CardIdText(CardIdBefore(window_), format_, hostCode);
  }
  return "";
}

int CardIdReader::peek(size_t ahead) {
  if (end_ - at_ <= ahead) {
    // Keep what is left at the front and fill the rest.
    if (buf_.size() < kReadChunk) buf_.resize(kReadChunk);
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(at_),
              buf_.begin() + static_cast<std::ptrdiff_t>(end_), buf_.begin());
    end_ -= at_;
    at_ = 0;
    const size_t got = read_(offset_, buf_.data() + end_, buf_.size() - end_);
    end_ += got;
    offset_ += got;
    if (end_ - at_ <= ahead) return -1;
  }
  return static_cast<uint8_t>(buf_[at_ + ahead]);
}

int CardIdReader::next() {
  const int b = peek(0);
  if (b >= 0) {
    ++at_;
    ++done_;
  }
  return b;
}

void CardIdReader::escape() {
  // As the filter: the bytes after ESC are matched against the sequences
  // in order; when none matches, only the ESC is passed over.
  uint8_t ahead[kEscapeLookAhead];
  size_t have = 0;
  while (have < kEscapeLookAhead) {
    const int c = peek(have);
    if (c < 0) break;
    ahead[have++] = static_cast<uint8_t>(c);
  }
  for (const EscapeEffect &e : kEscapes) {
    const std::string_view seq = e.seq;
    if (seq.size() > have || !std::equal(seq.begin(), seq.end(), ahead)) continue;
    for (size_t k = 0; k < seq.size(); ++k) next();
    switch (e.effect) {
      case SetTo::nothing: break;
      case SetTo::document: pairs_ = false; break;
      case SetTo::singleG1: pairs_ = g1Pairs_ = false; break;
      case SetTo::pairsG1: pairs_ = g1Pairs_ = true; break;
      case SetTo::g1Singles: g1Pairs_ = false; break;
    }
    return;
  }
}

bool CardIdReader::forwardTo(uint64_t position) {
  while (done_ < position) {
    if (!pairs_) {
      // Single bytes that are no '<', shift or escape, in bulk: they go to
      // the tag as they are, while it is no longer than a start tag can be.
      if (peek(0) < 0) return false;
      const char *p = buf_.data() + at_;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(end_ - at_, position - done_));
      size_t k = 0;
      while (k < n && !IsSpecial(static_cast<uint8_t>(p[k]))) ++k;
      if (k > 0) {
        if (tagKnown_ && tag_.size() + k <= kTagWindow) {
          tag_.append(p, k);
        } else if (tagKnown_) {
          tagKnown_ = false;  // too long for a card's start tag
          tag_.clear();
        }
        at_ += k;
        done_ += k;
        continue;
      }
    }
    const int b = next();
    if (b < 0) return false;
    if (b == kShiftOut) {
      pairs_ = g1Pairs_;
      continue;
    }
    if (b == kShiftIn) {
      pairs_ = false;
      continue;
    }
    if (b == kEscape) {
      escape();
      continue;
    }
    int code = b;
    if (pairs_) {
      // Every byte leads a pair here, whatever follows it.
      const int t = next();
      if (t < 0) return false;
      if (format_ == kFormatEucJp) {
        // In the deck's own form, so that the tag is read in one set.
        code = (b | 0x80) << 8 | (t | 0x80);
      } else {
        code = JisToShiftJis(b, t);
        tagJis_ = tagJis_ || tagKnown_;
      }
    }
    if (code == '<') {
      tag_.clear();
      tagKnown_ = true;
      tagJis_ = false;
    } else if (tagKnown_ && tag_.size() >= kTagWindow) {
      tagKnown_ = false;  // too long for a card's start tag
      tag_.clear();
      continue;
    }
    if (tagKnown_) AppendCode(tag_, code);
  }
  return done_ == position;
}

}  // namespace wmlconv
