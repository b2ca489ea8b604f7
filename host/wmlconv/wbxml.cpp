// wbxml.cpp - the WBXML token stream of a WML deck back to WML text.
#include "wbxml.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace wmlconv {

namespace {

// Global tokens (every code page).
enum : uint8_t {
  kSwitchPage = 0x00,
  kEnd = 0x01,
  kEntity = 0x02,
  kStrI = 0x03,
  kLiteral = 0x04,
  kExtI0 = 0x40,
  kExtI1 = 0x41,
  kExtI2 = 0x42,
  kPi = 0x43,
  kLiteralC = 0x44,
  // For the extension tokens with operands, the low two bits (0, 1 or 2) choose the escaping
  // suffix in Variable(). 0x41 and 0x81 both give ":u", the first with an inline name and the
  // second with one from the string table.
  kExtT0 = 0x80,
  kExtT1 = 0x81,
  kExtT2 = 0x82,
  kStrT = 0x83,
  kLiteralA = 0x84,
  kExt0 = 0xC0,
  kExt1 = 0xC1,
  kExt2 = 0xC2,
  kOpaque = 0xC3,
  kLiteralAc = 0xC4,
};

// A tag token's flags; its low six bits are the tag.
constexpr uint8_t kHasAttributes = 0x80;
// Both flags combine with the tag: 0x20 is an empty p, 0x60 a p with content, and 0xE0 a p with
// attributes and content. When both are set, the attribute list comes first.
constexpr uint8_t kHasContent = 0x40;

// WML tag tokens of code page 0, by token (0x05-0x3F).
constexpr std::array<const char *, 64> kWmlTags = {
    /* 0x00 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x08 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x10 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 0x18 */ nullptr, nullptr, nullptr, "pre", "a", "td", "tr", "table",
    /* 0x20 */ "p", "postfield", "anchor", "access", "b", "big", "br", "card",
    /* 0x28 */ "do", "em", "fieldset", "go", "head", "i", "img", "input",
    /* 0x30 */ "meta", "noop", "prev", "onevent", "optgroup", "option", "refresh", "select",
    /* 0x38 */ "small", "strong", nullptr, "template", "timer", "u", "setvar", "wml",
};
// LooksLikeWbxml() compares a body's first byte with this after masking off the flags, so 0x7F and
// 0xFF match as well as 0x3F.
constexpr uint8_t kWmlTag = 0x3F;

// Elements that never have content: a token without content is written as
// <name/>.  Any other element without content is written as <name></name>,
// as a deck would be, since the filter does not take <a/> or <p/> for an
// element that ended.
bool EmptyByDefinition(std::string_view name) {
  static constexpr std::string_view kEmpty[] = {"access", "br",        "img",    "input", "meta",
                                                "noop",   "postfield", "setvar", "timer"};
  return std::find(std::begin(kEmpty), std::end(kEmpty), name) != std::end(kEmpty);
}

// WML attribute start tokens of code page 0: the name, and the start of the
// value the token implies.
struct AttrStart {
  // Null in the slots no token fills; Attributes() takes that as an unknown token.
  const char *name;
  const char *value;
};
// Built at compile time into one slot for each byte below 0x80, so Attributes() can index it with
// the token directly. Tokens not listed stay null.
constexpr std::array<AttrStart, 128> kWmlAttrStarts = [] {
  std::array<AttrStart, 128> t{};
  const struct {
    uint8_t token;
    AttrStart a;
  } entries[] = {
      {0x05, {"accept-charset", ""}},
      {0x06, {"align", "bottom"}},
      {0x07, {"align", "center"}},
      {0x08, {"align", "left"}},
      {0x09, {"align", "middle"}},
      {0x0A, {"align", "right"}},
      {0x0B, {"align", "top"}},
      {0x0C, {"alt", ""}},
      {0x0D, {"content", ""}},
      {0x0F, {"domain", ""}},
      {0x10, {"emptyok", "false"}},
      {0x11, {"emptyok", "true"}},
      {0x12, {"format", ""}},
      {0x13, {"height", ""}},
      {0x14, {"hspace", ""}},
      {0x15, {"ivalue", ""}},
      {0x16, {"iname", ""}},
      {0x18, {"label", ""}},
      {0x19, {"localsrc", ""}},
      {0x1A, {"maxlength", ""}},
      {0x1B, {"method", "get"}},
      {0x1C, {"method", "post"}},
      {0x1D, {"mode", "nowrap"}},
      {0x1E, {"mode", "wrap"}},
      {0x1F, {"multiple", "false"}},
      {0x20, {"multiple", "true"}},
      {0x21, {"name", ""}},
      {0x22, {"newcontext", "false"}},
      {0x23, {"newcontext", "true"}},
      {0x24, {"onpick", ""}},
      {0x25, {"onenterbackward", ""}},
      {0x26, {"onenterforward", ""}},
      {0x27, {"ontimer", ""}},
      {0x28, {"optional", "false"}},
      {0x29, {"optional", "true"}},
      {0x2A, {"path", ""}},
      {0x2E, {"scheme", ""}},
      {0x2F, {"sendreferer", "false"}},
      {0x30, {"sendreferer", "true"}},
      {0x31, {"size", ""}},
      {0x32, {"src", ""}},
      {0x33, {"ordered", "true"}},
      {0x34, {"ordered", "false"}},
      {0x35, {"tabindex", ""}},
      {0x36, {"title", ""}},
      {0x37, {"type", ""}},
      {0x38, {"type", "accept"}},
      {0x39, {"type", "delete"}},
      {0x3A, {"type", "help"}},
      {0x3B, {"type", "password"}},
      {0x3C, {"type", "onpick"}},
      {0x3D, {"type", "onenterbackward"}},
      {0x3E, {"type", "onenterforward"}},
      {0x3F, {"type", "ontimer"}},
      {0x45, {"type", "options"}},
      {0x46, {"type", "prev"}},
      {0x47, {"type", "reset"}},
      {0x48, {"type", "text"}},
      {0x49, {"type", "vnd."}},
      {0x4A, {"href", ""}},
      {0x4B, {"href", "http://"}},
      {0x4C, {"href", "https://"}},
      {0x4D, {"value", ""}},
      {0x4E, {"vspace", ""}},
      {0x4F, {"width", ""}},
      {0x50, {"xml:lang", ""}},
      {0x52, {"align", ""}},
      {0x53, {"columns", ""}},
      {0x54, {"class", ""}},
      {0x55, {"id", ""}},
      {0x56, {"forua", "false"}},
      {0x57, {"forua", "true"}},
      {0x58, {"src", "http://"}},
      {0x59, {"src", "https://"}},
      {0x5A, {"http-equiv", ""}},
      {0x5B, {"http-equiv", "Content-Type"}},
      {0x5C, {"content", "application/vnd.wap.wmlc;charset="}},
      {0x5D, {"http-equiv", "Expires"}},
      {0x5E, {"accesskey", ""}},
      {0x5F, {"enctype", ""}},
      {0x60, {"enctype", "application/x-www-form-urlencoded"}},
      {0x61, {"enctype", "multipart/form-data"}},
      {0x62, {"xml:space", "preserve"}},
      {0x63, {"xml:space", "default"}},
      {0x64, {"cache-control", "no-cache"}},
  };
  for (const auto &e : entries) t[e.token] = e.a;
  return t;
}();

// WML attribute value tokens of code page 0, by token - 0x80.
constexpr std::array<const char *, 128> kWmlAttrValues = [] {
  std::array<const char *, 128> t{};
  const struct {
    uint8_t token;
    const char *value;
  } entries[] = {
      {0x85, ".com/"},     {0x86, ".edu/"},           {0x87, ".net/"},
      {0x88, ".org/"},     {0x89, "accept"},          {0x8A, "bottom"},
      {0x8B, "clear"},     {0x8C, "delete"},          {0x8D, "help"},
      {0x8E, "http://"},   {0x8F, "http://www."},     {0x90, "https://"},
      {0x91, "https://www."}, {0x93, "middle"},       {0x94, "nowrap"},
      {0x95, "onpick"},    {0x96, "onenterbackward"}, {0x97, "onenterforward"},
      {0x98, "ontimer"},   {0x99, "options"},         {0x9A, "password"},
      {0x9B, "reset"},     {0x9D, "text"},            {0x9E, "top"},
      {0x9F, "unknown"},   {0xA0, "wrap"},            {0xA1, "www."},
  };
  // Value tokens start at 0x80, so 0x85 (".com/") lands in slot 5. Attributes() must subtract the
  // same 0x80.
  for (const auto &e : entries) t[e.token - 0x80] = e.value;
  return t;
}();

// Public ids of WML and their document type declarations.
struct PublicId {
  uint32_t number;
  const char *id;
  const char *dtd;
};
constexpr PublicId kWmlPublicIds[] = {
    {0x02, "-//WAPFORUM//DTD WML 1.0//EN", "http://www.wapforum.org/DTD/wml.xml"},
    {0x04, "-//WAPFORUM//DTD WML 1.1//EN", "http://www.wapforum.org/DTD/wml_1.1.xml"},
    {0x09, "-//WAPFORUM//DTD WML 1.2//EN", "http://www.wapforum.org/DTD/wml12.dtd"},
    {0x0A, "-//WAPFORUM//DTD WML 1.3//EN", "http://www.wapforum.org/DTD/wml13.dtd"},
};
constexpr uint32_t kUnknownPublicId = 0x01;

// Character sets by IANA MIBenum, under the names the converter's detection
// knows.  Sets of two-byte units (UTF-16) are not decoded.
struct Mib {
  uint32_t mib;
  const char *name;
};
constexpr Mib kCharsets[] = {
    {3, "US-ASCII"},      {4, "ISO-8859-1"},   {5, "ISO-8859-2"},   {6, "ISO-8859-3"},
    {7, "ISO-8859-4"},    {8, "ISO-8859-5"},   {9, "ISO-8859-6"},   {10, "ISO-8859-7"},
    {11, "ISO-8859-8"},   {12, "ISO-8859-9"},  {17, "Shift_JIS"},   {18, "EUC-JP"},
    {38, "EUC-KR"},       {39, "ISO-2022-JP"}, {106, "UTF-8"},      {109, "ISO-8859-13"},
    {111, "ISO-8859-15"}, {113, "GBK"},        {114, "GB18030"},    {2025, "GB2312"},
    {2026, "Big5"},       {2084, "KOI8-R"},    {2250, "windows-1250"}, {2251, "windows-1251"},
    {2252, "windows-1252"},
};
// A match makes the decoder fail. Strings here end at the first zero byte and are escaped one byte
// at a time, and neither works on two-byte units, where '<' is the pair 0x00 0x3C.
constexpr uint32_t kMibUtf16[] = {1013, 1014, 1015, 1000, 1001};

// Null for a number not listed, which includes 0, the value for "not given". The decoder warns
// about the first case but not the second.
const char *CharsetName(uint32_t mib) {
  for (const Mib &m : kCharsets)
    if (m.mib == mib) return m.name;
  return nullptr;
}

const PublicId *FindPublicId(uint32_t number) {
  for (const PublicId &p : kWmlPublicIds)
    if (p.number == number) return &p;
  return nullptr;
}

// The whole id must match exactly, case included.
const PublicId *FindPublicIdText(std::string_view text) {
  for (const PublicId &p : kWmlPublicIds)
    if (text == p.id) return &p;
  return nullptr;
}

// At least two digits, and more when needed: 5 gives "0x05". The longest result, "0xFFFFFFFF",
// fits the buffer with its terminating zero.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// A name fit to stand in a tag: letters, digits and -_.:, not starting
// with a digit, '-' or '.'.
bool IsMarkupName(std::string_view s) {
  // Names longer than 256 bytes are refused. The places that collect a name keep up to 257 bytes,
  // so an overlong name is still overlong when it gets here and is not accepted in a shortened
  // form.
  if (s.empty() || s.size() > 256) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return false;
  }
  return true;
}

// The header's fields, read from a buffer (LooksLikeWbxml) or the input.
struct Header {
  // The minor version: 0x03 is WBXML 1.3. ReadHeader() stores it even when it refuses it, so the
  // error message can show it.
  uint8_t version = 0;
  uint32_t publicId = 0;       // 0: given as a string
  uint32_t publicIdIndex = 0;  // its string table index then
  uint32_t charset = 0;        // 0: unknown
  uint32_t tableLength = 0;
  // Counted from the first byte ReadHeader() took, so it is an offset into the deck only when
  // reading began at the deck's start.
  uint64_t tableStart = 0;
};

// Reads a multi-byte integer (seven bits a byte, high bit: more follow) from
// `next`; false when it runs past 32 bits or the input ends.
template <typename Next>
bool ReadMbUint(Next next, uint32_t *value) {
  uint64_t v = 0;
  // Five bytes carry 35 bits, enough for any 32-bit value. For example 0x81 0x20 is (1 << 7) |
  // 0x20 = 160.
  for (int i = 0; i < 5; ++i) {
    uint8_t b;
    if (!next(&b)) return false;
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) {
      // The fifth byte can push the value past 32 bits: 0x90 0x80 0x80 0x80 0x00 is 2^32 and is
      // refused, while 0x8F 0xFF 0xFF 0xFF 0x7F is UINT32_MAX and passes.
      if (v > UINT32_MAX) return false;
      *value = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

// Reads the fields in their fixed order: version, public id, its table index if the id is 0,
// character set, table length. Both LooksLikeWbxml() and the decoder use it, each with its own
// byte source. It stops right before the string table and sets *consumed only on success.
template <typename Next>
bool ReadHeader(Next next, Header *h, uint64_t *consumed) {
  uint64_t n = 0;
  // Wraps the byte source to count what the numbers take, since their length varies; the count at
  // the end is where the string table starts.
  const auto counted = [&](uint8_t *b) {
    if (!next(b)) return false;
    ++n;
    return true;
  };
  if (!counted(&h->version) || h->version > 0x03) return false;
  if (!ReadMbUint(counted, &h->publicId)) return false;
  if (h->publicId == 0 && !ReadMbUint(counted, &h->publicIdIndex)) return false;
  // Version 0x00 has no character set field. Reading one there would take the table length for a
  // character set and shift everything after it.
  if (h->version >= 0x01 && !ReadMbUint(counted, &h->charset)) return false;
  if (!ReadMbUint(counted, &h->tableLength)) return false;
  h->tableStart = n;
  *consumed = n;
  return true;
}

// Text and attribute values escaped for markup, tracking the two-byte runs
// of ISO-2022-JP, whose bytes must not be taken for '<', '&' or '"'.
class Escaper {
 public:
  explicit Escaper(bool iso2022) : iso2022_(iso2022) {}

  // Bytes are copied without conversion apart from the replaced characters. The shift state lives
  // in the object, so a string that arrives in several pieces, even cut inside an escape sequence,
  // is still tracked correctly.
  void put(std::string &out, std::string_view bytes, bool attribute) {
    for (char ch : bytes) {
      if (iso2022_ && Track(static_cast<uint8_t>(ch))) {
        out += ch;
        continue;
      }
      switch (ch) {
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '"':
          // A quote ends a value but is harmless in text, so it is replaced in attribute values
          // alone.
          if (attribute) out += "&quot;";
          else out += ch;
          break;
        default: out += ch;
      }
    }
  }

 private:
  // True when the byte is part of an escape sequence or of a two-byte run.
  bool Track(uint8_t b) {
    // Example: ESC $ B turns two-byte mode on, so the bytes 0x3C 0x26 that follow are half of a
    // character pair and pass unchanged; ESC ( B turns it off, and 0x3C is '<' again and gets
    // escaped.
    switch (esc_) {
      case Esc::none:
        if (b == 0x1B) {
          esc_ = Esc::escape;
          return true;
        }
        // Bytes outside 0x21-0x7E, such as a line end or a space, are not part of a pair and take
        // the ordinary path.
        return twoByte_ && b >= 0x21 && b <= 0x7E;
      case Esc::escape:
        esc_ = b == '$' ? Esc::dollar : b == '(' ? Esc::paren : Esc::none;
        return true;
      case Esc::dollar:
        // The longer form, ESC $ ( and a final byte. That final byte still belongs to the
        // sequence, hence the extra state.
        if (b == '(') {
          esc_ = Esc::dollarParen;
          return true;
        }
        twoByte_ = b == '@' || b == 'B' || b == 'A';
        esc_ = Esc::none;
        return true;
      case Esc::dollarParen:
        twoByte_ = true;
        esc_ = Esc::none;
        return true;
      case Esc::paren:
        // Any set chosen with ESC ( is a single-byte one, whatever the final byte says.
        twoByte_ = false;
        esc_ = Esc::none;
        return true;
    }
    return false;
  }

  enum class Esc { none, escape, dollar, paren, dollarParen };
  bool iso2022_;
  bool twoByte_ = false;
  Esc esc_ = Esc::none;
};

constexpr size_t kMaxWarnings = 10;
// A threshold for flushing, not a limit: the pending text can exceed it by the last piece added.
constexpr size_t kOutputChunk = 64 * 1024;

// Decodes one deck in a single pass. Header() reads the front matter and writes the XML prolog,
// then each Content() call takes one token and writes its markup. Input comes through a 64 KB
// buffer, while string table entries are fetched separately by position. Errors and a refusing
// sink are sticky: once ok() is false the main loop ends. An object serves for one run().
class Decoder {
 public:
  Decoder(const WbxmlInput &in, const std::function<bool(std::string_view)> &write)
      : in_(in), write_(write), escaper_(false) {}

  WbxmlResult run() {
    // The header must come first: it fixes the string table's place, the character set and the
    // escaper that all later tokens depend on.
    if (!Header()) return Done();
    while (ok() && !AtEnd()) Content();
    // The input may run out at a token boundary without any read failing, so elements still open
    // are the sign of a cut deck.
    if (ok() && (!stack_.empty() || hidden_ > 0))
      Fail("the deck ends inside " + std::to_string(stack_.size() + hidden_) +
           " open elements (cut short)");
    // After an error the text still pending is not written, but chunks flushed before it have
    // already reached the sink.
    if (ok()) Flush();
    return Done();
  }

 private:
  struct Open {
    uint8_t page;
    uint8_t token;     // the tag token's low six bits; 0xFF: literal
    // The name is not kept here; EndTag() reads it from the table again.
    uint32_t literal;  // string table index of a literal name
    bool known;        // written: its end tag is written too
  };

  // ---- the input, read from the front through a buffer
  bool AtEnd() {
    if (at_ < have_) return false;
    Refill();
    return at_ >= have_;
  }
  // Drops whatever is in the buffer, so it may be called only when all of it is used up. A read of
  // 0 bytes counts as the end of the input. Afterwards pos_ is the input offset just past the
  // buffer.
  void Refill() {
    at_ = 0;
    have_ = pos_ < in_.size ? in_.read(pos_, buf_, sizeof buf_) : 0;
    pos_ += have_;
  }
  // Position on entry: the next byte; false (and an error) at the end.
  bool Byte(uint8_t *b) {
    if (at_ >= have_) Refill();
    if (at_ >= have_) {
      Fail("the deck is cut short at byte " + std::to_string(Offset()));
      return false;
    }
    *b = static_cast<uint8_t>(buf_[at_++]);
    return true;
  }
  // The input offset of the next unread byte. With 65536 bytes loaded from the start and 10 used,
  // it is 65536 - 65536 + 10 = 10.
  uint64_t Offset() const { return pos_ - have_ + at_; }
  bool Number(uint32_t *v) {
    // Kept so that the message names the number's first byte rather than the place where reading
    // gave up.
    const uint64_t at = Offset();
    if (!ReadMbUint([this](uint8_t *b) { return Byte(b); }, v)) {
      if (ok()) Fail("a malformed number at byte " + std::to_string(at));
      return false;
    }
    return true;
  }

  // ---- the output
  void Out(std::string_view s) {
    // Skipped markup is still parsed in full, because the tokens after it can be found no other
    // way; it is dropped here and in Escaped().
    if (discard_ > 0) return;
    out_ += s;
    if (out_.size() >= kOutputChunk) Flush();
  }
  void Escaped(std::string_view s, bool attribute) {
    // Dropped text does not reach the escaper either, so it leaves the ISO-2022-JP shift state as
    // it was.
    if (discard_ > 0) return;
    escaper_.put(out_, s, attribute);
    if (out_.size() >= kOutputChunk) Flush();
  }
  void Flush() {
    if (out_.empty() || !ok()) return;
    // A false answer from the sink is not an error: it sets stopped_, which the result reports
    // separately from the error text.
    if (!write_(out_)) stopped_ = true;
    out_.clear();
  }

  // ---- status
  bool ok() const { return error_.empty() && !stopped_; }
  void Fail(std::string why) {
    // The first error wins; those that follow tend to be its consequences.
    if (error_.empty()) error_ = std::move(why);
  }
  void Warn(std::string what) {
    ++warningCount_;
    // Warnings past the limit are counted but not kept. With 14 warnings, the result lists ten and
    // then "4 more warnings".
    if (warnings_.size() < kMaxWarnings) warnings_.push_back(std::move(what));
  }
  WbxmlResult Done() {
    WbxmlResult r;
    r.ok = error_.empty() && !stopped_;
    r.error = error_;
    r.stopped = stopped_;
    r.warnings = std::move(warnings_);
    if (warningCount_ > kMaxWarnings)
      r.warnings.push_back(std::to_string(warningCount_ - kMaxWarnings) + " more warnings");
    r.version = "1." + std::to_string(header_.version);
    r.publicId = publicId_;
    r.charset = charset_;
    return r;
  }

  // ---- the string table, read where it stands
  // Calls f(piece) for the bytes of the entry at `index`, up to its NUL.
  template <typename F>
  bool TableString(uint32_t index, F f) {
    // The index is a byte offset into the table, not an entry number, so it may point into the
    // middle of an entry and yield its tail.
    if (index >= header_.tableLength) {
      Fail("a string table reference (" + std::to_string(index) + ") past the table's end (" +
           std::to_string(header_.tableLength) + " bytes)");
      return false;
    }
    uint64_t at = header_.tableStart + index;
    const uint64_t end = header_.tableStart + header_.tableLength;
    char piece[512];
    while (at < end) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof piece, end - at));
      // Reads by position and leaves buf_, at_ and pos_ alone, so a table reference in the middle
      // of a tag does not disturb the token stream.
      const size_t got = in_.read(at, piece, want);
      if (got == 0) {
        Fail("the string table is cut short");
        return false;
      }
      const void *nul = std::memchr(piece, 0, got);
      const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - piece) : got;
      // A long entry comes in several pieces, so f has to append: 700 bytes arrive as 512 and then
      // 188.
      f(std::string_view(piece, n));
      if (nul != nullptr) return true;
      at += got;
    }
    // The last entry may run to the table's end without a zero. What is there is used, and this
    // still counts as success.
    Warn("string table entry " + std::to_string(index) + " has no terminating zero");
    return true;
  }
  std::string TableName(uint32_t index) {
    std::string s;
    TableString(index, [&](std::string_view p) {
      // One byte more than IsMarkupName() accepts, so a name that was cut still fails that check.
      // The rest of the entry is read but not kept.
      if (s.size() < 257) s.append(p.substr(0, 257 - s.size()));
    });
    return s;
  }

  // An inline string, streamed to f up to its NUL.
  template <typename F>
  bool InlineString(F f) {
    for (;;) {
      if (at_ >= have_) Refill();
      if (at_ >= have_) {
        Fail("the deck is cut short inside a string");
        return false;
      }
      const char *start = buf_ + at_;
      const void *nul = std::memchr(start, 0, have_ - at_);
      const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - start)
                                      : have_ - at_;
      // May hand on an empty piece, for an empty string or when the zero is the first byte of a
      // fresh buffer.
      f(std::string_view(start, n));
      at_ += n;
      if (nul != nullptr) {
        // Step over the zero too, or the next Byte() would read it as a switch of code page.
        ++at_;
        return true;
      }
    }
  }

  // ---- the header: version, public id, charset, string table
  bool Header() {
    uint64_t consumed = 0;
    if (!ReadHeader([this](uint8_t *b) { return Byte(b); }, &header_, &consumed)) {
      // When the input ran out, Byte() has already recorded that, which is the more exact message.
      if (ok()) Fail("not a WBXML header (version " + Hex(header_.version) + ")");
      return false;
    }
    // The min keeps the unsigned subtraction from wrapping. In a deck of 100 bytes whose header
    // took 6, the table may have at most 94.
    if (header_.tableLength > in_.size - std::min<uint64_t>(in_.size, consumed)) {
      Fail("the string table (" + std::to_string(header_.tableLength) +
           " bytes) runs past the end of the deck");
      return false;
    }
    // Skip the table; its entries are read where they stand.
    pos_ = header_.tableStart + header_.tableLength;
    // The buffer still holds bytes from the header and perhaps the table. Emptying it makes the
    // next Byte() load from the body at the new pos_.
    at_ = have_ = 0;

    const PublicId *pid = nullptr;
    if (header_.publicId == 0) {
      const std::string text = TableName(header_.publicIdIndex);
      if (!ok()) return false;
      // A textual id that is not WML's is reported in the result as it stands, but gives no
      // document type declaration.
      pid = FindPublicIdText(text);
      publicId_ = text;
    } else {
      pid = FindPublicId(header_.publicId);
      if (pid != nullptr) publicId_ = pid->id;
      else if (header_.publicId != kUnknownPublicId)
        Warn("public id " + Hex(header_.publicId) + " is not one of WML's; read as WML");
    }
    if (std::find(std::begin(kMibUtf16), std::end(kMibUtf16), header_.charset) !=
        std::end(kMibUtf16)) {
      Fail("the deck is in a UTF-16 character set (MIBenum " + std::to_string(header_.charset) +
           "), which no variant reads");
      return false;
    }
    // The name goes into the XML declaration, and it has to be right because the text's bytes are
    // passed on in the deck's own character set.
    if (const char *name = CharsetName(header_.charset)) charset_ = name;
    else if (header_.charset != 0)
      Warn("unknown character set (MIBenum " + std::to_string(header_.charset) +
           "): the text's set is left to detection");
    // The character set was not known at construction. This has to happen before the first text is
    // escaped.
    escaper_ = Escaper(charset_ == "ISO-2022-JP");

    Out("<?xml version=\"1.0\"");
    if (!charset_.empty()) Out(" encoding=\"" + charset_ + "\"");
    Out("?>\n");
    if (pid != nullptr)
      Out(std::string("<!DOCTYPE wml PUBLIC \"") + pid->id + "\" \"" + pid->dtd + "\">\n");
    return ok();
  }

  // ---- content: one token and what it brings.
  // Position on entry: a token in content; on return: after what it brings.
  void Content() {
    uint8_t t;
    if (!Byte(&t)) return;
    switch (t) {
      // Tags and attributes have separate current pages, and each stays in force until the next
      // switch of its own kind.
      case kSwitchPage: SwitchPage(&tagPage_); return;
      case kEnd: EndTag(); return;
      case kEntity: Entity(false); return;
      case kStrI: InlineString([this](std::string_view s) { Escaped(s, false); }); return;
      case kStrT: TableText(false); return;
      case kExtI0: case kExtI1: case kExtI2: Variable(t, true); return;
      case kExtT0: case kExtT1: case kExtT2: Variable(t, false); return;
      case kExt0: case kExt1: case kExt2: SingleExtension(t); return;
      case kOpaque: Opaque(false); return;
      case kPi: ProcessingInstruction(); return;
      case kLiteral: case kLiteralC: case kLiteralA: case kLiteralAc: LiteralTag(t); return;
      // All tokens whose low six bits are 0 to 4 are global ones and were handled above, so what
      // is left has a tag number from 0x05 up.
      default: Tag(t); return;
    }
  }

  void SwitchPage(uint8_t *page) {
    uint8_t p;
    if (!Byte(&p)) return;
    if (p != 0) Warn("code page " + std::to_string(p) + " is not one of WML's; its tokens are skipped");
    *page = p;
  }

  void Entity(bool attribute) {
    uint32_t c;
    if (!Number(&c)) return;
    // Zero, values past the end of Unicode and the surrogates have no valid character reference in
    // XML.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      Warn("entity " + std::to_string(c) + " is no character; skipped");
      return;
    }
    (void)attribute;
    // Goes out through Out(), since escaping would turn its '&' into "&amp;". Being numeric, it
    // holds in any character set: the bytes 0x81 0x20 give "&#160;".
    Out("&#" + std::to_string(c) + ";");
  }

  void TableText(bool attribute) {
    uint32_t index;
    if (!Number(&index)) return;
    TableString(index, [&](std::string_view s) { Escaped(s, attribute); });
  }

  // A variable reference: EXT_I_n with an inline name, EXT_T_n with a table
  // one; n is the escaping ($(name:e), $(name:u), $(name)).
  void Variable(uint8_t t, bool inlineName) {
    std::string name;
    // Collects the pieces under the same 257-byte cap as TableName().
    const auto take = [&](std::string_view s) {
      if (name.size() < 257) name.append(s.substr(0, 257 - name.size()));
    };
    if (inlineName) {
      if (!InlineString(take)) return;
    } else {
      uint32_t index;
      if (!Number(&index) || !TableString(index, take)) return;
    }
    if (!IsMarkupName(name)) {
      Warn("a variable reference without a valid name; skipped");
      return;
    }
    static constexpr const char *kSuffix[] = {":e", ":u", ""};
    // The name "user" with token 0x40 or 0x80 becomes "$(user:e)"; with 0x42 or 0x82 it becomes
    // "$(user)".
    Out("$(" + name + kSuffix[t & 0x03] + ")");
  }

  // These tokens stand alone with no operand, so nothing more has to be read to skip one.
  void SingleExtension(uint8_t t) { Warn("extension token " + Hex(t) + " means nothing in WML; skipped"); }

  // OPAQUE data in content or a value: its bytes as text.
  void Opaque(bool attribute) {
    uint32_t length;
    if (!Number(&length)) return;
    uint64_t left = length;
    // The length rules here, not a zero byte, so data containing zeros is read through. The ok()
    // test ends a long run early when the sink stops.
    while (left > 0 && ok()) {
      if (at_ >= have_) Refill();
      if (at_ >= have_) {
        Fail("the deck is cut short inside opaque data");
        return;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, have_ - at_));
      Escaped(std::string_view(buf_ + at_, n), attribute);
      at_ += n;
      left -= n;
    }
  }

  // A processing instruction: its target and value are read and dropped
  // (the filter has no use for them).
  void ProcessingInstruction() {
    // The target and its value are coded like an attribute list closed by END, so Attributes() can
    // consume them. The counter silences the output meanwhile.
    ++discard_;
    Attributes(/*known=*/false);
    --discard_;
  }

  void LiteralTag(uint8_t t) {
    uint32_t index;
    if (!Number(&index)) return;
    std::string name = TableName(index);
    if (!ok()) return;
    const bool valid = IsMarkupName(name);
    if (!valid) Warn("a literal tag name that is not a name (string table " + std::to_string(index) + "); skipped with its attributes");
    // 0xFF cannot clash with a real tag, whose number has six bits. An invalid name is still
    // passed on, so that its attributes are consumed and its END is matched.
    Element(t, valid ? name : std::string(), Open{tagPage_, 0xFF, index, valid});
  }

  void Tag(uint8_t t) {
    const uint8_t id = t & 0x3F;
    // Names exist for page 0 alone; on any other page every tag is treated as unknown.
    const char *name = tagPage_ == 0 ? kWmlTags[id] : nullptr;
    if (name == nullptr)
      Warn("unknown tag token " + Hex(t) + " (code page " + std::to_string(tagPage_) + ", byte " +
           std::to_string(Offset() - 1) + "); its markup is skipped");
    Element(t, name != nullptr ? name : "", Open{tagPage_, id, 0, name != nullptr});
  }

  // Position on entry: after the tag token (and a literal's index).
  void Element(uint8_t t, const std::string &name, Open open) {
    // Silences the tag and its attributes, but is undone before the content. Text and known
    // elements inside an unknown one are therefore still written.
    if (!open.known) ++discard_;
    Out("<");
    Out(name);
    // Called for unknown elements too, since the list has to be read to reach the content after
    // it.
    if (t & kHasAttributes) Attributes(open.known);
    // Examples: 0x26 gives <br/>, 0x20 gives <p></p>, and 0x60 gives <p>, whose end tag EndTag()
    // writes later. A literal element without content ends in "/>".
    if (t & kHasContent) Out(">");
    else if (open.token == 0xFF || EmptyByDefinition(name)) Out("/>");
    else Out("></" + name + ">");
    if (!open.known) --discard_;
    // An element without content has no END of its own; pushing it would make it take its
    // parent's.
    if (!(t & kHasContent)) return;
    if (stack_.size() < kWbxmlMaxDepth) {
      // Unknown elements are pushed too, because their END tokens must be paired off like any
      // other.
      stack_.push_back(open);
    } else {
      if (hidden_ == 0) Warn("elements nested deeper than " + std::to_string(kWbxmlMaxDepth) + " levels are written without end tags");
      ++hidden_;
    }
  }

  void EndTag() {
    // Elements past the depth limit are the innermost ones, so they close first and are merely
    // counted down.
    if (hidden_ > 0) {
      --hidden_;
      return;
    }
    if (stack_.empty()) {
      Warn("an END token with no open element (byte " + std::to_string(Offset() - 1) + "); skipped");
      return;
    }
    const Open open = stack_.back();
    stack_.pop_back();
    if (!open.known) return;
    // Both sources are sure to give a name here: known was set only after the tag was found in the
    // table or the literal name passed IsMarkupName().
    const std::string name = open.token == 0xFF ? TableName(open.literal) : kWmlTags[open.token];
    Out("</" + name + ">");
  }

  // ---- attributes, up to the END that closes the list.
  // Position on entry: the first attribute token; on return: after the END.
  void Attributes(bool known) {
    bool quoted = false;   // a value's opening quote is written
    bool dropped = false;  // the current attribute is skipped
    const auto close = [&] {
      if (quoted) Out("\"");
      quoted = false;
    };
    const auto start = [&](const std::string &name, std::string_view value) {
      close();
      dropped = !known || name.empty();
      if (dropped) return;
      Out(" " + name + "=\"");
      quoted = true;
      Escaped(value, true);
    };
    const auto value = [&](auto emit) {
      // Neither flag is set only before the first attribute. Setting dropped here limits this to
      // one warning for a run of stray values.
      if (!quoted && !dropped) {
        Warn("an attribute value with no attribute (byte " + std::to_string(Offset() - 1) + "); skipped");
        dropped = true;
      }
      // A dropped value is still decoded, because its string, number or data must be consumed;
      // only its output is held back.
      if (dropped) ++discard_;
      emit();
      if (dropped) --discard_;
    };
    for (;;) {
      uint8_t t;
      if (!Byte(&t)) return;
      switch (t) {
        case kEnd: close(); return;
        case kSwitchPage: SwitchPage(&attrPage_); continue;
        case kLiteral: {
          uint32_t index;
          if (!Number(&index)) return;
          std::string name = TableName(index);
          if (!ok()) return;
          if (!IsMarkupName(name)) {
            Warn("a literal attribute name that is not a name; skipped");
            // The empty name makes start() drop the attribute together with the values that
            // follow.
            name.clear();
          }
          start(name, "");
          continue;
        }
        case kStrI: value([&] { InlineString([this](std::string_view s) { Escaped(s, true); }); }); continue;
        case kStrT: value([&] { TableText(true); }); continue;
        case kEntity: value([&] { Entity(true); }); continue;
        case kExtI0: case kExtI1: case kExtI2: value([&] { Variable(t, true); }); continue;
        case kExtT0: case kExtT1: case kExtT2: value([&] { Variable(t, false); }); continue;
        case kOpaque: value([&] { Opaque(true); }); continue;
        case kExt0: case kExt1: case kExt2: SingleExtension(t); continue;
        case kPi: case kLiteralC: case kLiteralA: case kLiteralAc:
          Warn("token " + Hex(t) + " does not belong among attributes; skipped");
          continue;
        default: break;
      }
      if (!ok()) return;
      if (t < 0x80) {
        const AttrStart *a = attrPage_ == 0 ? &kWmlAttrStarts[t] : nullptr;
        if (a == nullptr || a->name == nullptr) {
          Warn("unknown attribute token " + Hex(t) + " (code page " + std::to_string(attrPage_) + "); skipped with its value");
          // Starting a nameless attribute closes the previous one, so the values that follow are
          // not appended to it.
          start("", "");
        } else {
          start(a->name, a->value);
        }
      } else {
        const char *v = attrPage_ == 0 ? kWmlAttrValues[t - 0x80] : nullptr;
        if (v == nullptr) {
          Warn("unknown attribute value token " + Hex(t) + " (code page " + std::to_string(attrPage_) + "); skipped");
          // Only this token is left out; the attribute stays open and the rest of its value is
          // kept.
          continue;
        }
        value([&] { Escaped(v, true); });
      }
    }
  }

  // This and the sink are held by reference, so both must outlive the decoder.
  const WbxmlInput &in_;
  const std::function<bool(std::string_view)> &write_;
  // The struct keyword is needed because the member function Header() hides the type of that name
  // inside this class.
  struct Header header_;
  std::string publicId_, charset_;
  Escaper escaper_;
  char buf_[64 * 1024];
  size_t at_ = 0, have_ = 0;
  uint64_t pos_ = 0;
  std::string out_;
  // A counter rather than a flag, because skips nest: a dropped value inside an unknown element
  // raises it twice.
  int discard_ = 0;  // > 0: inside markup that is not written
  uint8_t tagPage_ = 0, attrPage_ = 0;
  std::vector<Open> stack_;
  uint64_t hidden_ = 0;  // open elements past kWbxmlMaxDepth
  std::string error_;
  bool stopped_ = false;
  std::vector<std::string> warnings_;
  uint64_t warningCount_ = 0;
};

}  // namespace

// Judges from the first bytes of a file. A prefix too short to hold what a check needs gives
// false, so an unusual deck may be missed if too little is passed in.
bool LooksLikeWbxml(std::string_view prefix) {
  size_t i = 0;
  const auto next = [&](uint8_t *b) {
    if (i >= prefix.size()) return false;
    *b = static_cast<uint8_t>(prefix[i++]);
    return true;
  };
  Header h;
  uint64_t consumed = 0;
  if (!ReadHeader(next, &h, &consumed)) return false;
  // A public id number settles it without looking at the table: 0x04 is WML 1.1 and answers true.
  // Other numbers answer false here, although DecodeWbxml() would read such a deck with a warning.
  if (h.publicId != 0 && h.publicId != kUnknownPublicId) return FindPublicId(h.publicId) != nullptr;
  // The remaining checks look into or past the table, so all of it must be in the prefix. The
  // subtraction cannot wrap, as consumed counts bytes taken from the prefix.
  if (h.tableLength > prefix.size() - consumed) return false;
  const std::string_view table = prefix.substr(consumed, h.tableLength);
  if (h.publicId == 0) {
    if (h.publicIdIndex >= table.size()) return false;
    const std::string_view rest = table.substr(h.publicIdIndex);
    // If no zero follows, find() gives npos and the rest of the table is compared.
    return FindPublicIdText(rest.substr(0, rest.find('\0'))) != nullptr;
  }
  // An unknown public id: the body must open with the wml element (after
  // processing instructions would be too rare to matter).
  const size_t body = consumed + h.tableLength;
  if (body >= prefix.size()) return false;
  const auto first = static_cast<uint8_t>(prefix[body]);
  return (first & 0x3F) == kWmlTag;
}

WbxmlResult DecodeWbxml(const WbxmlInput &input,
                        const std::function<bool(std::string_view)> &write) {
  // On the heap because the decoder contains its 64 KB input buffer, which is a lot for a stack
  // frame.
  auto decoder = std::make_unique<Decoder>(input, write);
  return decoder->run();
}

// For example "a compiled deck (WBXML 1.3, -//WAPFORUM//DTD WML 1.3//EN, UTF-8) decoded to text".
// An empty public id is left out, while an empty character set is said to be not given.
std::string WbxmlSummary(const WbxmlResult &r) {
  std::string s = "a compiled deck (WBXML " + r.version;
  if (!r.publicId.empty()) s += ", " + r.publicId;
  s += ", " + (r.charset.empty() ? std::string("character set not given") : r.charset);
  return s + ") decoded to text";
}

}  // namespace wmlconv
