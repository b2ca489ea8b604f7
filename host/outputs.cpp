// outputs.cpp - the converter's output kinds.
//
// trace: the exact call record (one line per routine call and host action).
// text:  the document's characters as UTF-8; paragraph and row breaks end a
//        line, cell breaks and tabs are tabs, cards are parted by a blank line.
// html:  a plain rendering: paragraphs, bold/italic/underline, links with
//        their href, images with src and alt, tables, cards as sections.
// json:  an array with one object per routine call and host action.
#include "outputs.h"

#include <iconv.h>

#include <cstring>
#include <vector>

namespace wmlconv {

namespace {

// Turns the stream of routine calls and host actions into one of four renderings, chosen by name
// in MakeOutput. The classes recognise a call by its name and act on its integer arguments, its
// text or words of its record. Text and HTML pass character codes through a CharConverter, whose
// character set follows the SOSetCharSet calls, so calls must arrive in document order. HTML also
// remembers strings and references by id, because a link or image names its target by an id from
// an earlier call. finish() comes last: it ends the output and flushes the stream.
constexpr uint32_t kUnicode = 0x14B00000u;
constexpr uint32_t kRangeCard = 0xA0010004u;
constexpr uint32_t kRangeLink = 0x8003000Cu;

// Reads a little-endian 32-bit word byte by byte, so alignment and host byte order do not matter.
// The bytes 78 56 34 12 give 0x12345678. A null record or a word reaching past size reads as 0,
// which callers cannot tell from a stored 0.
uint32_t Word(const uint8_t *rec, uint32_t size, uint32_t offset) {
  if (rec == nullptr || offset + 4 > size) return 0;
  return uint32_t{rec[offset]} | uint32_t{rec[offset + 1]} << 8 |
         uint32_t{rec[offset + 2]} << 16 | uint32_t{rec[offset + 3]} << 24;
}

bool IsCall(const wmlhost::RoutineCall &c, const char *name) {
  return std::strcmp(c.name, name) == 0;
}

}  // namespace

// Surrogates and values above 0x10FFFF become U+FFFD, so the bytes appended are well-formed UTF-8.
// U+20AC takes the three-byte branch: 0xE0|2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void AppendUtf8(std::string &out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---------------------------------------------------------------------------
CharConverter::CharConverter() = default;

// open_ also caches failed opens as -1; those are not descriptors and must not reach iconv_close.
CharConverter::~CharConverter() {
  for (auto &[name, cd] : open_)
    if (cd != reinterpret_cast<void *>(-1)) iconv_close(static_cast<iconv_t>(cd));
}

// The name doubles as the cache key in open_, so codes that share a name share a descriptor. The
// empty name tells toUtf8 that the code is already a Unicode value and needs no iconv.
const char *CharConverter::iconvName(uint32_t code) {
  switch (code) {
    case kUnicode: return "";
    case 0x13A40000u: return "SHIFT_JIS";
    case 0x13B60000u: return "BIG5";
    case 0x13A80000u: return "EUC-CN";
    case 0x13B50000u: return "EUC-KR";
    case 0x14E20100u: return "CP1250";
    case 0x14E30100u: return "CP1251";
    case 0x000A0101u: return "KOI8-R";
    case 0x14E50100u: return "CP1253";
    case 0x14E60100u: return "CP1254";
    case 0x14E70100u: return "CP1255";
    case 0x14E80100u: return "CP1256";
    case 0x14E90100u: return "CP1257";
    case 0x0F0C0000u: return "ASCII";
    case 0x15510000u: return "ASCII";  // ISO-2022-KR: single bytes only
    case 0x80000100u: return "MACINTOSH";
    default: break;
  }
  // The nine codes are consecutive and index the table directly: 0x00080105 gives index 4,
  // ISO-8859-5. Table order must therefore follow the codes.
  if (code >= 0x00080101u && code <= 0x00080109u) {
    static const char *const kLatin[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3",
                                         "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
                                         "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
    return kLatin[code - 0x00080101u];
  }
  // An unlisted code falls back to a set in which every byte value has a character, so text still
  // comes out.
  return "ISO-8859-1";
}

std::string CharConverter::toUtf8(uint32_t code) {
  std::string out;
  const std::string name = iconvName(charSet_);
  if (name.empty()) {
    AppendUtf8(out, code & 0xFFFF);
    return out;
  }
  auto it = open_.find(name);
  // Opened at first use and kept, since a conversion runs for each character. A failed open is
  // stored as well and is not tried again.
  if (it == open_.end())
    it = open_.emplace(name, reinterpret_cast<void *>(iconv_open("UTF-8", name.c_str()))).first;
  // Without a converter the low byte is taken as the code point, which amounts to reading it as
  // ISO-8859-1.
  if (it->second == reinterpret_cast<void *>(-1)) {
    AppendUtf8(out, code & 0xFF);
    return out;
  }
  auto cd = static_cast<iconv_t>(it->second);
  char in[2];
  size_t inLen = 0;
  // A code above 0xFF is a double-byte character, lead byte first: 0x82A0 under SHIFT_JIS goes in
  // as 82 A0 and comes out as U+3042. Smaller codes go in as one byte.
  if (code > 0xFF) in[inLen++] = static_cast<char>(code >> 8 & 0xFF);
  in[inLen++] = static_cast<char>(code & 0xFF);
  char buf[16];
  char *inp = in, *outp = buf;
  size_t outLen = sizeof buf;
  // Returns the cached descriptor to its initial state, so that a sequence that failed in an
  // earlier call cannot affect this character.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Invalid or incomplete input, or input left over, yields one U+FFFD in place of partial output.
  if (iconv(cd, &inp, &inLen, &outp, &outLen) == static_cast<size_t>(-1) || inLen != 0) {
    AppendUtf8(out, 0xFFFD);
    return out;
  }
  out.assign(buf, static_cast<size_t>(outp - buf));
  return out;
}

namespace {

// ---------------------------------------------------------------------------
class TraceOutput : public Output {
 public:
  explicit TraceOutput(std::ostream &out) : out_(out) {}
  void onCall(const wmlhost::RoutineCall &c) override { out_ << wmlhost::traceLine(c) << '\n'; }
  void onAction(const std::string &line) override { out_ << line << '\n'; }

 private:
  // Borrowed, not owned: the stream must outlive the output object.
  std::ostream &out_;
};

// ---------------------------------------------------------------------------
class TextOutput : public Output {
 public:
  explicit TextOutput(std::ostream &out) : out_(out) {}
  void onCall(const wmlhost::RoutineCall &c) override {
    if (IsCall(c, "SOSetCharSet")) {
      conv_.setCharSet(c.ints[0]);
    } else if (IsCall(c, "SOEmitChar")) {
      put(conv_.toUtf8(c.ints[0]));
    } else if (IsCall(c, "SOEmitSpecialChar")) {
      if (c.ints[0] == 1) put("\t");
      if (c.ints[0] == 4) blankLine();
    } else if (IsCall(c, "SOEmitBreak")) {
      switch (c.ints[0]) {
        case WML_BREAK_PARA:
        case WML_BREAK_ROW: put("\n"); break;
        case WML_BREAK_CELL: put("\t"); break;
        default: break;
      }
    }
  }
  void finish() override {
    // Ends an unfinished last line. Output that is still empty stays empty, because newlines_
    // starts at 2.
    if (newlines_ == 0) put("\n");
    out_.flush();
  }

 private:
  // Text goes out through here so that newlines_ stays right. A string of newlines alone adds to
  // the count; any other string replaces it with its own trailing newlines. After "a" the count is
  // 0, and two "\n" then bring it to 2.
  void put(const std::string &s) {
    if (s.empty()) return;
    out_ << s;
    const size_t last = s.find_last_not_of('\n');
    const int trailing = static_cast<int>(last == std::string::npos ? s.size() : s.size() - 1 - last);
    newlines_ = last == std::string::npos ? newlines_ + trailing : trailing;
  }
  // Cards are parted by one empty line (none before the first text).
  void blankLine() {
    while (newlines_ < 2) put("\n");
  }

  std::ostream &out_;
  CharConverter conv_;
  // Starting at 2 makes blankLine() write nothing before the first text.
  int newlines_ = 2;  // newlines ending the output so far; 2 at the start
};

// ---------------------------------------------------------------------------
std::string EscapeHtml(const std::string &s) {
  // Works on bytes: those of multi-byte UTF-8 characters match no case and pass unchanged. The
  // apostrophe can stay as it is because attributes here are written in double quotes.
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string Utf16ToUtf8(const uint16_t *s) {
  std::string out;
  if (s == nullptr) return out;
  for (; *s != 0; ++s) {
    uint32_t cp = *s;
    // Looking at s[1] stays inside the string, since at worst it is the terminator. The pair D83D
    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate falls through and
    // AppendUtf8 turns it into U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Keeps the tags nested although the calls need not be. Blocks, cells and style tags open only
// when content needs them, and the closing helpers do nothing for what is already closed, so calls
// may ask for a close freely.
class HtmlOutput : public Output {
 public:
  explicit HtmlOutput(std::ostream &out) : out_(out) {
    out_ << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n";
  }
  void onCall(const wmlhost::RoutineCall &c) override {
    if (IsCall(c, "SOSetCharSet")) {
      conv_.setCharSet(c.ints[0]);
    } else if (IsCall(c, "SOEmitChar")) {
      content(EscapeHtml(conv_.toUtf8(c.ints[0])));
    } else if (IsCall(c, "SOEmitSpecialChar")) {
      if (c.ints[0] == 1) content("&#9;");
      if (c.ints[0] == 4) {
        endBlock();
        out_ << "<hr>\n";
      }
    } else if (IsCall(c, "SOSetProperty") && c.ints[0] == 8) {
      const uint32_t style = c.ints[1];
      if (style >= 2 && style <= 4) {
        // All open style tags close before one style changes, and content() reopens those still in
        // force. With bold and italic open, bold off writes </i></b> and the next text starts with
        // <i>.
        closeStyles();
        style_[style - 2] = c.ints[2] != 0;
      }
    } else if (IsCall(c, "SOAddString")) {
      strings_[c.result] = Utf16ToUtf8(c.text16);
    } else if (IsCall(c, "SOLinkDefBegin")) {
      // The definition's result is the reference word that links and images later carry. The items
      // that follow are filed under it, so the begin call must come first.
      pendingRef_ = c.result;
    } else if (IsCall(c, "SOLinkDefItem")) {
      // Copies the text as known now, so the string must have been added before. With several
      // items the last one wins.
      refs_[pendingRef_] = strings_[c.ints[1]];
    } else if (IsCall(c, "SOTaggedRangeBegin")) {
      if (c.ints[0] == kRangeLink) {
        // Styles close first so that they reopen inside the link and can close before </a>.
        closeStyles();
        openBlock();
        const uint32_t ref = Word(c.record, c.recordSize, 4);
        const auto it = refs_.find(ref);
        // An unknown reference still writes the tag, with an empty href, so that the matching
        // range end has something to close.
        out_ << "<a href=\"" << EscapeHtml(it != refs_.end() ? it->second : "") << "\">";
        ++links_;
      } else if (c.ints[0] == kRangeCard) {
        endBlock();
        out_ << "<section>\n";
        ++cards_;
      }
    } else if (IsCall(c, "SOTaggedRangeEnd")) {
      // The end of a block or cell may have closed the link already. links_ is then 0 and this
      // late range end writes no stray </a>.
      if (c.ints[0] == kRangeLink && links_ > 0) {
        closeStyles();
        out_ << "</a>";
        --links_;
      } else if (c.ints[0] == kRangeCard && cards_ > 0) {
        endBlock();
        out_ << "</section>\n";
        --cards_;
      }
    } else if (IsCall(c, "SOEmitGraphic")) {
      const auto src = refs_.find(Word(c.record, c.recordSize, 160));
      std::string tag = "<img src=\"" + EscapeHtml(src != refs_.end() ? src->second : "") + "\"";
      // alt is written only when the word at offset 4 is 4 and the string id is known. A short
      // record reads as 0 and so gets none.
      if (Word(c.record, c.recordSize, 4) == 4) {
        const auto alt = strings_.find(Word(c.record, c.recordSize, 168));
        if (alt != strings_.end()) tag += " alt=\"" + EscapeHtml(alt->second) + "\"";
      }
      content(tag + ">");
    } else if (IsCall(c, "SOTableBegin")) {
      // A paragraph cannot contain a table, so it closes first. From inTable_ on, openBlock()
      // opens cells instead of paragraphs.
      endBlock();
      out_ << "<table>\n";
      inTable_ = true;
    } else if (IsCall(c, "SOTableEnd")) {
      endCell();
      endRow();
      out_ << "</table>\n";
      inTable_ = false;
    } else if (IsCall(c, "SOEmitBreak")) {
      switch (c.ints[0]) {
        case WML_BREAK_PARA:
          if (inTable_) {
            content("<br>");
          } else {
            // A break with no open paragraph still writes <p></p>, so an empty paragraph is not
            // lost.
            if (!inPara_) openBlock();
            endBlock();
          }
          break;
        case WML_BREAK_CELL:
          if (inTable_) {
            // Opening before closing gives an empty cell its <td></td>, so later cells keep their
            // column.
            openCell();
            endCell();
          }
          break;
        case WML_BREAK_ROW:
          if (inTable_) {
            endCell();
            endRow();
          }
          break;
        default: break;
      }
    }
  }
  // Closes whatever the calls left open, innermost first: styles and links, then cell, row and
  // table, then the sections.
  void finish() override {
    endBlock();
    if (inTable_) {
      endCell();
      endRow();
      out_ << "</table>\n";
    }
    for (; cards_ > 0; --cards_) out_ << "</section>\n";
    out_ << "</body></html>\n";
    out_.flush();
  }

 private:
  // Reverse of the order in openStyles(), so the tags nest. style_ is left alone, which is what
  // lets the next content reopen them.
  void closeStyles() {
    static const char *const kClose[] = {"</b>", "</i>", "</u>"};
    for (int i = 2; i >= 0; --i)
      if (open_[i]) {
        out_ << kClose[i];
        open_[i] = false;
      }
  }
  void openStyles() {
    static const char *const kOpen[] = {"<b>", "<i>", "<u>"};
    for (int i = 0; i < 3; ++i)
      if (style_[i] && !open_[i]) {
        out_ << kOpen[i];
        open_[i] = true;
      }
  }
  void openBlock() {
    if (inTable_) {
      openCell();
    } else if (!inPara_) {
      out_ << "<p>";
      inPara_ = true;
    }
  }
  // Links end with their block and are not reopened in the next one, so a link spanning two
  // paragraphs covers only the first.
  void endBlock() {
    closeStyles();
    for (; links_ > 0; --links_) out_ << "</a>";
    if (inPara_) {
      out_ << "</p>\n";
      inPara_ = false;
    }
  }
  // Takes finished HTML, so callers escape text themselves. The block must open before the styles,
  // or the style tags would stand outside it.
  void content(const std::string &html) {
    openBlock();
    openStyles();
    out_ << html;
  }
  void openCell() {
    if (!inRow_) {
      out_ << "<tr>";
      inRow_ = true;
    }
    if (!inCell_) {
      out_ << "<td>";
      inCell_ = true;
    }
  }
  void endCell() {
    if (!inCell_) return;
    closeStyles();
    for (; links_ > 0; --links_) out_ << "</a>";
    out_ << "</td>";
    inCell_ = false;
  }
  void endRow() {
    if (!inRow_) return;
    out_ << "</tr>\n";
    inRow_ = false;
  }

  std::ostream &out_;
  CharConverter conv_;
  std::map<uint32_t, std::string> strings_;  // string id -> text
  std::map<uint32_t, std::string> refs_;     // reference word -> href/src
  uint32_t pendingRef_ = 0;
  bool style_[3] = {};  // bold, italic, underline in force
  bool open_[3] = {};   // tags open in the output
  bool inPara_ = false, inTable_ = false, inRow_ = false, inCell_ = false;
  int links_ = 0, cards_ = 0;
};

// ---------------------------------------------------------------------------
std::string JsonString(const std::string &bytes, bool latin1) {
  std::string out = "\"";
  for (unsigned char b : bytes) {
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else if (latin1 || b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out + "\"";
}

class JsonOutput : public Output {
 public:
  explicit JsonOutput(std::ostream &out) : out_(out) { out_ << "["; }
  void onCall(const wmlhost::RoutineCall &c) override {
    std::string o = "{\"call\":\"" + std::string(c.name) + "\",\"id\":" + std::to_string(c.id) +
                    ",\"args\":[";
    bool first = true;
    int nextInt = 0;
    auto add = [&](const std::string &v) {
      if (!first) o += ',';
      first = false;
      o += v;
    };
    // shape gives the order and type of the arguments. Only 'u' advances nextInt, so the integers
    // are used up in order whatever stands between them.
    for (const char *k = c.shape; *k != '\0'; ++k) {
      switch (*k) {
        case 'u': add(std::to_string(c.ints[nextInt++])); break;
        case 's': add(c.text8 ? JsonString(c.text8, true) : "null"); break;
        case 'w': {
          std::string s = "\"";
          for (const uint16_t *w = c.text16; w != nullptr && *w != 0; ++w) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", *w);
            s += (*w >= 0x20 && *w < 0x7F && *w != '"' && *w != '\\') ? std::string(1, char(*w))
                                                                     : std::string(buf);
          }
          add(c.text16 ? s + "\"" : "null");
          break;
        }
        case 'p': {
          std::string a = "[";
          // The record is shown as whole 32-bit words and a shorter tail is dropped: 10 bytes give
          // two numbers.
          for (uint32_t i = 0; c.record != nullptr && i + 4 <= c.recordSize; i += 4) {
            if (i != 0) a += ',';
            a += std::to_string(Word(c.record, c.recordSize, i));
          }
          add(c.record ? a + "]" : "null");
          break;
        }
        default: break;
      }
    }
    o += "]";
    if (c.hasResult) o += ",\"result\":" + std::to_string(c.result);
    o += "}";
    item(o);
  }
  void onAction(const std::string &line) override {
    // A host action reads "> name" with an optional hexadecimal argument: "> x 1A" becomes
    // {"host":"x","arg":26}. A line without the prefix is reported as an error object.
    if (line.rfind("> ", 0) == 0) {
      const std::string rest = line.substr(2);
      const size_t sp = rest.find(' ');
      std::string o = "{\"host\":" + JsonString(rest.substr(0, sp), false);
      if (sp != std::string::npos) o += ",\"arg\":" + std::to_string(std::stoul(rest.substr(sp + 1), nullptr, 16));
      item(o + "}");
    } else {
      item("{\"error\":" + JsonString(line, false) + "}");
    }
  }
  void finish() override {
    out_ << (count_ ? "\n]\n" : "]\n");
    out_.flush();
  }

 private:
  void item(const std::string &o) {
    // The separator goes before each item, so no comma trails the last one and finish() has only
    // to close the array.
    out_ << (count_++ ? ",\n" : "\n") << o;
  }
  std::ostream &out_;
  size_t count_ = 0;
};

}  // namespace

std::unique_ptr<Output> MakeOutput(const std::string &kind, std::ostream &out) {
  if (kind == "trace") return std::make_unique<TraceOutput>(out);
  if (kind == "html") return std::make_unique<HtmlOutput>(out);
  if (kind == "json") return std::make_unique<JsonOutput>(out);
  // Any other name, "text" included, gets the text output, so the result is never null.
  return std::make_unique<TextOutput>(out);
}

}  // namespace wmlconv
