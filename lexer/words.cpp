// words.cpp - the word readers used inside tags.
//
// A word is a tag name, an attribute name, an '=', a value, or a single
// delimiter.  Both readers store at most `cap` characters (their low bytes)
// and a terminating zero, so the word buffer has cap + 1 bytes.  A word
// longer than `cap` is cut: the characters beyond are consumed but not
// stored, and when the word then ends at a delimiter or a closing quote the
// last stored character goes as well.
//
// Result: the word's single character when the finished word is exactly one
// character long and that character's code is below 0x100 (so a delimiter
// met on its own comes back as itself, and a double-byte character never
// reads as one); 0 otherwise, for an empty word, and at the end of input,
// where the word is always empty.
//
// Echo: when `echo` is not null, every character the reader consumes is
// copied there at *echoPos while the position is below `echoLimit`; a
// delimiter that is given back is taken out again.  The echo is
// zero-terminated on return, so it needs echoLimit + 1 bytes.
//
// Codes: when `codes` is not null (cap + 1 entries), the reader also keeps
// each stored character whole there, for values that reach the host as
// text (a character past U+FFFF, one U+FFFD in the word, as its code point).  The 8-bit word, the result, the cut and the input positions do not
// depend on it.  A named reference in a value is kept as its code point; a
// numeric one, which stays "#digits;" in the word, is kept as the one
// character it stands for (the '#', the digits and hex letters and x that a
// numeric reference collects, and one ';' right after them), valued as in
// text; a numeric reference of value 0, or with nothing collected, is kept
// as written.  The kept value ends at its first character of code 0 from a
// zero byte (or a byte without a character), as the word does; a code 0
// from a shift function or an escape sequence, which only switches the
// character set, is left out of the kept value, and the value goes on.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/wml_block.h"
#include "input/input.h"
#include "lexer/lexer.h"

namespace {

constexpr uint32_t kEntityScratchSize = 64;

// Kind of a kept '#' that took the place of the '&' of "&#", while the word
// is read; the characters after it are joined when the word is finished.
constexpr uint16_t kValueNumRefStart = 2;

// Joins the n characters kept for a finished word into the value the
// callers see: each numeric reference one character, the end at the first
// code 0.  Works in place (the result is never longer).
void KeepValue(WmlValueChar *c, uint16_t n) {
  uint16_t out = 0;
  for (uint16_t i = 0; i < n && (c[i].code != 0 || c[i].kind == kValueShift);) {
    if (c[i].kind == kValueShift) {
      ++i;
      continue;
    }
    if (c[i].kind != kValueNumRefStart) {
      c[out++] = c[i++];
      continue;
    }
    // What a numeric reference collects, as written; the first eight
    // characters are all its value can depend on.
    uint16_t j = static_cast<uint16_t>(i + 1);
    char digits[9];
    uint16_t len = 0;
    // Only characters read from the document count: a reference's
    // replacement (`&semi;` giving ';') is never part of the number.
    for (; j < n && c[j].kind == kValueDoc && WmlIsNumRefChar(c[j].code); ++j)
      if (len < 8) digits[len++] = static_cast<char>(c[j].code);
    digits[len] = '\0';
    uint32_t value = len > 0 ? WmlNumRefCodePoint(digits) : 0;
    if (value > 0x10FFFF) value = kWmlReplacementChar;
    if (value == 0) {
      c[out++] = {'#', kValueDoc};  // kept as written
      ++i;
      continue;
    }
    if (j < n && c[j].kind == kValueDoc && c[j].code == ';') ++j;
    c[out++] = {value, kValueRef};
    i = j;
  }
  c[out] = {0, kValueDoc};
}

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Byte sets of the readers' fast path: bytes below 0x80 that the decoder
// gives as themselves (all but SO, SI and ESC) and that a reader, in one of
// its states, only stores and reads on from, without `except`.
struct ByteSet {
  bool has[0x80];
};
constexpr ByteSet Ordinary(const char *except) {
  ByteSet s{};
  for (int b = 0; b < 0x80; ++b) s.has[b] = b != 0x0E && b != 0x0F && b != 0x1B;
  for (const char *e = except; *e != '\0'; ++e) s.has[static_cast<unsigned char>(*e)] = false;
  return s;
}
// WmlReadValue outside quotes, inside single and inside double quotes.
constexpr ByteSet kValueBare = Ordinary("&'\"<=>/ !\t\n\r");
constexpr ByteSet kValueSingle = Ordinary("&'");
constexpr ByteSet kValueDouble = Ordinary("&\"");
// WmlReadWord outside and inside its double quotes.
constexpr ByteSet kUrlBare = Ordinary("\"<>\t\n\r=! ");
constexpr ByteSet kUrlQuoted = Ordinary("\"<>\t\n\r");

// The state shared by the two readers while one word is read.
class WordReader {
 public:
  WordReader(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
             WmlValueChar *codes, WmlProc *p)
      : word_(word), codes_(codes), cap_(cap), echo_(echo), echoPos_(echoPos),
        echoLimit_(echoLimit), p_(p) {}

  // Skips white space and answers the first other character, already
  // echoed, or -1 at the end of input (the word is then finished empty).
  int SkipSpace() {
    for (;;) {
      const int c = WmlGetChar(p_);
      if (c == -1) return Discard();
      Echo(c);
      if (!IsSpace(c)) return c;
    }
  }

  // The next character of the word, echoed, or -1 at the end of input, where
  // everything read for this word is discarded.
  int Next() {
    const int c = WmlGetChar(p_);
    if (c == -1) return Discard();
    Echo(c);
    return c;
  }

  // Fast path of reading on (Next, then Store at the top of the reader's
  // loop) over the characters the reader's state only stores: the run of
  // bytes at the head of the input buffer that are in `ordinary` (and so
  // decode as themselves) is taken at once, echoed and stored as the
  // general path does one character at a time: into the echo while its
  // position is below the limit, into the word while it is shorter than
  // cap.  Stops at any other byte and where the buffer ends; the general
  // path reads that next.
  void TakeOrdinary(const ByteSet &ordinary) {
    WmlInput *in = p_->input;
    if ((p_->status & kStatusEof) != 0 || p_->curCharSet == kCsJis0208) return;
    const uint8_t *run = in->next;
    uint32_t length = 0;
    const uint32_t available = in->remaining > 0 ? static_cast<uint32_t>(in->remaining) : 0;
    while (length < available && run[length] < 0x80 && ordinary.has[run[length]]) ++length;
    if (length == 0) return;
    in->remaining -= static_cast<int32_t>(length);
    in->next += length;
    p_->lastCharBytes = 1;
    if (echo_ != nullptr) {
      const uint16_t at = *echoPos_;
      const uint32_t room = at < echoLimit_ ? echoLimit_ - at : 0;
      const uint32_t echoed = std::min(length, room);
      std::memcpy(echo_ + at, run, echoed);
      *echoPos_ = static_cast<uint16_t>(at + echoed);
      echoed_ = echoed == length;  // whether the last one went in
    } else {
      echoed_ = false;
    }
    const uint32_t stored = n_ < cap_ ? std::min<uint32_t>(length, cap_ - n_) : 0;
    if (stored == 0) return;
    if (n_ == 0) code0_ = run[0];
    if (codes_ != nullptr)
      for (uint32_t i = 0; i < stored; ++i) codes_[n_ + i] = {run[i], kValueDoc};
    std::memcpy(word_ + n_, run, stored);
    n_ = static_cast<uint16_t>(n_ + stored);
  }

  // Stores c, the character read last, when there is room.  Answers whether
  // it was stored.  A character past U+FFFF is U+FFFD in the word and keeps
  // its code point in the codes.
  bool Store(int c) {
    if (n_ >= cap_) return false;
    if (n_ == 0) code0_ = c;
    if (codes_ != nullptr) {
      const uint32_t wide = WmlWideChar(p_, c);
      if (c == 0 && WmlLastCharWasShift(p_))
        codes_[n_] = {0, kValueShift};
      else
        codes_[n_] = {wide != 0 ? wide : static_cast<uint16_t>(c), kValueDoc};
    }
    word_[n_++] = static_cast<char>(c & 0xFF);
    return true;
  }

  // Puts a character over the one stored at `index` (which must be below n).
  void Replace(uint16_t index, int code, uint16_t kind) {
    if (index == 0) code0_ = code;
    if (codes_ != nullptr) codes_[index] = {static_cast<uint32_t>(code), kind};
    word_[index] = static_cast<char>(code & 0xFF);
  }

  uint16_t Length() const { return n_; }
  void Clear() { n_ = 0; }
  void DropLast() {
    if (n_ > 0) --n_;
  }

  // A delimiter has ended the word.  Alone it is the word itself; after
  // other characters it is given back for the next word.
  int EndAt() {
    if (n_ <= 1) return Finish();
    --n_;
    WmlUngetChar(p_);
    Unecho();
    return Finish();
  }

  int Finish() {
    TerminateEcho();
    word_[n_] = '\0';
    if (codes_ != nullptr) KeepValue(codes_, n_);
    if (n_ != 1 || static_cast<uint16_t>(code0_) >= 0x100) return 0;
    return static_cast<unsigned char>(word_[0]);
  }

  WmlProc *proc() const { return p_; }

 private:
  int Discard() {
    n_ = 0;
    word_[0] = '\0';
    if (codes_ != nullptr) codes_[0] = {0, kValueDoc};
    TerminateEcho();
    return -1;
  }
  void Echo(int c) {
    if (echo_ != nullptr && *echoPos_ < echoLimit_) {
      echo_[(*echoPos_)++] = static_cast<char>(c & 0xFF);
      echoed_ = true;
    } else {
      echoed_ = false;
    }
  }
  // Takes the last character back out of the echo, when it went in.
  void Unecho() {
    if (echo_ != nullptr && echoed_ && *echoPos_ > 0) --(*echoPos_);
  }
  void TerminateEcho() {
    if (echo_ != nullptr) echo_[*echoPos_] = '\0';
  }

  char *word_;
  WmlValueChar *codes_;  // null when only the 8-bit word is wanted
  uint16_t cap_;
  char *echo_;
  uint16_t *echoPos_;
  uint16_t echoLimit_;
  WmlProc *p_;
  uint16_t n_ = 0;
  int code0_ = 0;        // code of the character stored at index 0
  bool echoed_ = false;  // the last character read went into the echo
};

// Entity step of the value reader: the '&' has just been read and, when
// `stored`, sits in the word at index `at`.  On return the input stands after
// the reference when one was recognised (or after "&#"), and otherwise just
// after the '&', so the characters that follow are read again as ordinary
// text.  What the step consumes is not echoed.
void EntityInValue(WordReader &r, bool stored, uint16_t at) {
  WmlProc *p = r.proc();
  WmlHostBlock scratch(kEntityScratchSize, &p->status);
  if (scratch.get() == nullptr) return;  // the '&' stays an ordinary character
  const int32_t pos =
      (p->status & kStatusEof) ? -1 : static_cast<int32_t>(WmlInputTell(p->input));
  const int d = WmlGetChar(p);
  if (d == '#') {
    // A numeric reference keeps its '#' and digits; only the '&' goes.
    if (stored) r.Replace(at, '#', kValueNumRefStart);
    return;
  }
  WmlUngetChar(p);
  const uint16_t code = WmlReadEntity(scratch.get(), kEntityScratchSize - 1, p);
  if (code != 0) {
    if (stored) r.Replace(at, code, kValueRef);
  } else if (pos != -1) {
    WmlInputSeek(p->input, static_cast<uint32_t>(pos), 0);
  }
}

// Looks at the raw byte after a double quote without consuming it.
int PeekByte(WmlProc *p) {
  const int b = WmlNextByte(p->input);
  if (b != -1) WmlInputSeek(p->input, static_cast<uint32_t>(-1), 1);
  return b;
}

bool IsValueDelimiter(int c) {
  switch (c) {
    case '<': case '=': case '>': case '/': case ' ': case '!': case '\t': case '\n': case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

// On entry the input stands where the word may begin (white space first is
// skipped).  On return it stands after the word's last character: after the
// closing quote, after a delimiter that formed the word on its own, or at a
// delimiter that ended a longer word.
int WmlReadValue(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                 WmlProc *p, WmlValueChar *codes) {
  WordReader r(word, cap, echo, echoPos, echoLimit, codes, p);
  int c = r.SkipSpace();
  if (c == -1) return 0;
  bool inSingle = false;
  bool inDouble = false;
  for (;;) {
    const bool stored = r.Store(c);
    if (c == '&') {
      EntityInValue(r, stored, static_cast<uint16_t>(r.Length() - 1));
    } else if (c == '\'' && !inDouble) {
      if (inSingle) {
        r.DropLast();
        return r.Finish();
      }
      // Text before an opening quote is dropped.
      inSingle = true;
      r.Clear();
    } else if (c == '"' && !inSingle) {
      if (inDouble) {
        r.DropLast();
        return r.Finish();
      }
      // A double quote right before '>' opens nothing: it is an ordinary
      // character and the word ends with it.
      if (PeekByte(p) == '>') return r.Finish();
      inDouble = true;
      r.Clear();
    } else if (!inSingle && !inDouble && IsValueDelimiter(c)) {
      return r.EndAt();
    }
    if constexpr (kWmlFastPaths)
      r.TakeOrdinary(inSingle ? kValueSingle : inDouble ? kValueDouble : kValueBare);
    c = r.Next();
    if (c == -1) return 0;
  }
}

// As WmlReadValue, for URL values: '/' and '&' are ordinary characters and
// only double quotes are known.  Inside the quotes a space, '=' and '!' are
// ordinary too; '<', '>', tab, line feed and carriage return end the word
// everywhere.
int WmlReadWord(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                WmlProc *p, WmlValueChar *codes) {
  WordReader r(word, cap, echo, echoPos, echoLimit, codes, p);
  int c = r.SkipSpace();
  if (c == -1) return 0;
  bool inQuotes = false;
  for (;;) {
    r.Store(c);
    if (c == '"') {
      if (inQuotes) {
        r.DropLast();
        return r.Finish();
      }
      inQuotes = true;
      r.Clear();
    } else if (c == '<' || c == '>' || c == '\t' || c == '\n' || c == '\r' ||
               (!inQuotes && (c == '=' || c == '!' || c == ' '))) {
      return r.EndAt();
    }
    if constexpr (kWmlFastPaths) r.TakeOrdinary(inQuotes ? kUrlQuoted : kUrlBare);
    c = r.Next();
    if (c == -1) return 0;
  }
}

namespace {

// What a byte is to the value readers' fast read-back, in each of its
// states: stored and read on from, the end of the word (a closing quote; a
// delimiter or white space that ends a bare word), a byte the general
// reader must see (a reference, a quote inside a word, a NUL, SO, SI and
// ESC, and inside WmlReadWord's quotes '<', '>', tab, line feed and
// carriage return), or the first byte of a character from 0x80.
enum BackByte : uint8_t { kBackOrdinary, kBackEnd, kBackLeave, kBackHigh };
struct BackTable {
  BackByte of[0x100];
};
constexpr BackTable MakeBackTable(const char *ends, const char *leaves) {
  BackTable t{};
  for (int b = 0x80; b < 0x100; ++b) t.of[b] = kBackHigh;
  for (int b : {0x00, 0x0E, 0x0F, 0x1B}) t.of[b] = kBackLeave;
  for (const char *e = ends; *e != '\0'; ++e) t.of[static_cast<unsigned char>(*e)] = kBackEnd;
  for (const char *l = leaves; *l != '\0'; ++l) t.of[static_cast<unsigned char>(*l)] = kBackLeave;
  return t;
}
// WmlReadValue inside double and single quotes and outside them; WmlReadWord
// inside its double quotes and outside them.
constexpr BackTable kBackValueDouble = MakeBackTable("\"", "&");
constexpr BackTable kBackValueSingle = MakeBackTable("'", "&");
constexpr BackTable kBackValueBare = MakeBackTable(" \t\n\r<=>/!", "\"'&");
constexpr BackTable kBackUrlDouble = MakeBackTable("\"", "<>\t\n\r");
constexpr BackTable kBackUrlBare = MakeBackTable(" \t\n\r<>=!", "\"");

bool IsBackSpace(uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r'; }

}  // namespace

// The general readers there: white space skipped, then a delimiter alone,
// a bare run ended by a delimiter or white space (given back), or a quoted
// value ended by its quote, of plain bytes and characters of 0x80 and above
// that WmlDecodeHigh decodes; inside WmlReadWord's quotes '<', '>', tab,
// line feed and carriage return still end the word, which is left to the
// general path, as are a reference (WmlReadValue), a quote inside a word, a
// double quote right before '>' (WmlReadValue), a word at the cap, a NUL, a
// shift function and a byte it cannot decode.  With all of the word in the
// buffer the general reader makes no host call: the cursor it moves is put
// back by the caller's seek to where it was.  It may skip the seek there,
// the character-at-a-time decoding and the joining of numeric references,
// of which such a word has none.  Runs of plain bytes are found first and
// then copied at once.
bool WmlReadValueInBuffer(uint32_t pos, bool url, char *word, uint16_t cap, WmlValueChar *codes,
                          WmlProc *p) {
  WmlInput *in = p->input;
  if (cap < 2 || p->curCharSet == kCsJis0208 || pos < in->basePos ||
      pos - in->basePos >= in->filled)
    return false;
  const uint8_t *at = in->buffer + (pos - in->basePos);
  const uint8_t *const end = in->buffer + in->filled;
  while (at != end && IsBackSpace(*at)) ++at;
  if (at == end) return false;
  uint32_t n = 0;
  // Stores the characters from q up to the first byte of class kBackEnd in
  // `t`, and leaves q there; false when the general reader must read the
  // word.  Every character is stored while n + 1 < cap, the end included.
  auto take = [&](const uint8_t *q, const BackTable &t) __attribute__((always_inline)) -> const uint8_t * {
    for (;;) {
      const uint8_t *const run = q;
      const ptrdiff_t room = std::max<ptrdiff_t>(ptrdiff_t{cap} - 1 - static_cast<ptrdiff_t>(n), 0);
      const uint8_t *const lim = q + std::min<ptrdiff_t>(end - q, room);
      while (q != lim && t.of[*q] == kBackOrdinary) ++q;
      const auto length = static_cast<uint32_t>(q - run);
      std::memcpy(word + n, run, length);
      if (codes != nullptr) {
        // Each character as its byte and kValueDoc (0), a 64-bit store.
        static_assert(sizeof(WmlValueChar) == 8 && offsetof(WmlValueChar, kind) == 4 &&
                      kValueDoc == 0);
        for (uint32_t i = 0; i < length; ++i) {
          const uint64_t one = run[i];
          std::memcpy(codes + n + i, &one, sizeof one);
        }
      }
      n += length;
      if (q == lim) return nullptr;
      const BackByte k = t.of[*q];
      if (k == kBackEnd) return q;
      if (k != kBackHigh) return nullptr;
      int bytes = 1;
      const int c =
          WmlDecodeHigh(WmlHighDecodeFor(p->curCharSet), q, static_cast<int32_t>(end - q), &bytes);
      if (c < 0) return nullptr;
      if (codes != nullptr) codes[n] = {static_cast<uint16_t>(c), kValueDoc};
      word[n++] = static_cast<char>(c & 0xFF);
      q += bytes;
    }
  };
  uint16_t lastBytes;
  const BackTable &bare = url ? kBackUrlBare : kBackValueBare;
  const BackByte first = bare.of[*at];
  if (*at == '"' || (!url && *at == '\'')) {
    const uint8_t quote = *at;
    const uint8_t *const q = at + 1;
    if (q == end || (!url && quote == '"' && *q == '>')) return false;
    const BackTable &t = url ? kBackUrlDouble : quote == '"' ? kBackValueDouble : kBackValueSingle;
    if (take(q, t) == nullptr) return false;
    lastBytes = 1;
  } else if (first == kBackEnd) {
    // A delimiter alone.
    if (codes != nullptr) codes[0] = {*at, kValueDoc};
    word[n++] = static_cast<char>(*at);
    lastBytes = 1;
  } else if (first == kBackOrdinary || first == kBackHigh) {
    if (take(at, bare) == nullptr) return false;
    lastBytes = 0;  // the delimiter is given back
  } else {
    return false;
  }
  word[n] = '\0';
  if (codes != nullptr) codes[n] = {0, kValueDoc};
  p->lastCharBytes = lastBytes;
  return true;
}

// The value reader at the tag limits, or an empty word without reading
// while `status` holds anything but a pending stop request.
int WmlReadAttrValue(char *word, char *echo, uint16_t *echoPos, WmlProc *p) {
  if (p->status != 0 && (p->status & kStatusStop) == 0) {
    word[0] = '\0';
    if (echo != nullptr) echo[*echoPos] = '\0';
    return 0;
  }
  return WmlReadValue(word, 1023, echo, echoPos, 1023, p);
}
