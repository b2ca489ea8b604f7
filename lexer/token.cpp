// token.cpp - the token reader: one markup token per call.
//
// Tokens are text characters, named and numeric references, start tags and
// end tags; a comment ("<!--" to the first "-->") is one empty token.
// Malformed markup never stops the parse: what cannot be recognised becomes
// an empty token, a character, or a tag with id 0.  For a tag the reader
// records where the value of each known attribute starts
// (attrList); the element handlers seek back there and read the value again.
//
// Every character that the reader looks at and does not keep is given back
// whole (WmlUngetChar), so a double-byte or multi-byte character after a
// '/', '$' or a reference is read again intact.
#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/wml_block.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/tables.h"
#include "tables/wml_init.h"

namespace {

constexpr uint16_t kWordLimit = 1023;   // word and echo limit inside a tag
constexpr uint32_t kWordBlockSize = 1024;

// Reading stops while `status` holds anything but a pending stop request.
bool Barred(uint16_t status) { return status != 0 && (status & kStatusStop) == 0; }

bool IsTagEnd(int w) { return w == '<' || w == '>' || w == '/'; }

// Binary search of a name table sorted under WmlStrICmp.  Index of the entry
// that equals `name`, or -1.
template <typename Entry>
int FindName(const Entry *table, int count, const char *name) {
  int low = 0;
  int high = count - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int cmp = WmlStrICmp(name, table[mid].name);
    if (cmp == 0) return mid;
    if (cmp > 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return -1;
}

// Each lookup has a fast form: a hashed index of the same table, which finds
// the same entry (see WmlFindTagName).  A name the table lacks is looked for
// among the navigation names when the host turned WML navigation on.
// `length` is the name's length when the reader knows it (it then holds
// no zero byte), else -1.
uint8_t LookUpTag(const char *name, int length, const WmlProc *p) {
  const int i = !kWmlFastPaths ? FindName(WmlInit.tags, kTagCount, name)
                : length >= 0  ? WmlFindTagNameN(name, static_cast<size_t>(length))
                               : WmlFindTagName(name);
  if (i < 0) return p->navigation ? WmlNavTagId(name) : 0;
  return WmlInit.tags[i].id;
}

uint16_t LookUpAttr(const char *name, int length, const WmlProc *p) {
  const int i = !kWmlFastPaths ? FindName(WmlInit.attrs, kAttrTableCount, name)
                : length >= 0  ? WmlFindAttrNameN(name, static_cast<size_t>(length))
                               : WmlFindAttrName(name);
  if (i < 0) return p->navigation ? WmlNavAttrId(name) : 0;
  return WmlInit.attrs[i].id;
}

// Character-set id of a declared name; a name not in the table means
// Unicode.  The table's last entry repeats an earlier name out of order and
// is never reached.
uint16_t LookUpCharSet(const char *name) {
  const int i = kWmlFastPaths ? WmlFindCharSetName(name)
                              : FindName(WmlInit.charSets, kCharSetNameCount, name);
  return i < 0 ? static_cast<uint16_t>(kCsUnicode) : WmlInit.charSets[i].id;
}

// Byte classes of the tag reader's fast path (ScanWord), for bytes below
// 0x80 as the decoder gives them in every set but JIS X 0208.
enum ScanClass : uint8_t {
  kScanPlain,  // stored and read on from, outside quotes too
  kScanSpace,  // ' ', tab, line feed, carriage return: skipped before a word
  kScanDelim,  // '<', '=', '>', '/', '!': ends a word, or is one alone
  kScanQuote,  // '"', '\'': opens a quoted value
  kScanOther,  // '&', NUL, SO, SI, ESC and bytes from 0x80: left to the general path
};
constexpr auto kScanClasses = [] {
  struct Table {
    ScanClass of[0x100];
  } t{};
  for (int b = 0; b < 0x100; ++b) t.of[b] = b < 0x80 ? kScanPlain : kScanOther;
  for (int b : {' ', '\t', '\n', '\r'}) t.of[b] = kScanSpace;
  for (int b : {'<', '=', '>', '/', '!'}) t.of[b] = kScanDelim;
  for (int b : {'"', '\''}) t.of[b] = kScanQuote;
  for (int b : {int{'&'}, 0x00, 0x0E, 0x0F, 0x1B}) t.of[b] = kScanOther;
  return t;
}();

// Bytes a quoted value only stores, inside double and inside single quotes:
// all below 0x80 but its own quote and kScanOther.
struct QuotedBytes {
  bool plain[0x100];
};
constexpr QuotedBytes InQuotes(uint8_t quote) {
  QuotedBytes t{};
  for (int b = 0; b < 0x80; ++b) t.plain[b] = b != quote && kScanClasses.of[b] != kScanOther;
  return t;
}
constexpr QuotedBytes kInDoubleQuotes = InQuotes('"');
constexpr QuotedBytes kInSingleQuotes = InQuotes('\'');

constexpr int kNotScanned = -2;

// Whether a tag name is META in any ASCII case; `length` as for LookUpTag.
inline bool IsMeta(const char *name, int length) {
  if (!kWmlFastPaths || length < 0) return WmlStrICmp(name, "META") == 0;
  if (length != 4) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return lower(name[0]) == 'm' && lower(name[1]) == 'e' && lower(name[2]) == 't' &&
         lower(name[3]) == 'a';
}

// Moves the echo position over n characters while it is below the tag's
// limit, as writing them would.
inline void EchoOver(uint16_t *echoPos, uint32_t n) {
  const uint16_t at = *echoPos;
  const uint32_t room = at < kWordLimit ? kWordLimit - at : 0;
  *echoPos = static_cast<uint16_t>(at + std::min(n, room));
}

// Fast path of the tag reader's value reader (WmlReadAttrValue, which
// WmlReadValue does with the tag's limits).  When the next word lies in the
// input buffer whole, together with the byte after it, and takes none of the
// general reader's detours, reads it straight from the buffer: the white
// space before it, then one delimiter alone; a run of plain bytes, ended by
// a delimiter or white space that stays unread; or a quoted value of plain
// bytes, characters of 0x80 and above that WmlDecodeHigh decodes, and the
// other quote, ended by its closing quote.  The word, the echo position
// (one place per character, the given-back delimiter not counted), the
// input position, the bytes of the last character and the result are those
// of the general reader.  It may skip the character-at-a-time decoding,
// which makes no host call for bytes already in the buffer, and writing the
// echo: of a tag's echo only the first byte is ever read (a tag whose echo
// ends up empty is a '<' character), and the tag reader writes that one
// itself; the places stay within the part cleared after the tag.  Anything else (a
// reference, a shift function, a quote within a word, a double quote right
// before '>', a word near the limits, a byte it cannot decode, the end of
// the buffer or of the input, any status) takes nothing and answers
// kNotScanned.
[[maybe_unused, gnu::always_inline]] inline int ScanWord(char *word, uint16_t *echoPos, WmlProc *p, int *length) {
  WmlInput *in = p->input;
  if (p->status != 0 || in->remaining <= 0 || p->curCharSet == kCsJis0208) return kNotScanned;
  const uint8_t *const start = in->next;
  const uint8_t *const end = start + in->remaining;
  const uint8_t *at = start;
  while (at != end && kScanClasses.of[*at] == kScanSpace) ++at;
  if (at == end) return kNotScanned;
  const uint8_t *after;       // where the input stands after the word
  uint16_t lastBytes = 1;     // bytes of the last character read
  uint32_t n;                 // characters of the word
  int code0;                  // the first one's code
  switch (kScanClasses.of[*at]) {
    case kScanDelim:
      word[0] = static_cast<char>(*at);
      n = 1;
      code0 = *at;
      after = at + 1;
      EchoOver(echoPos, static_cast<uint32_t>(after - start));
      break;
    case kScanPlain: {
      // Copied while scanned; a word that reaches the limit is left whole
      // to the general path.
      const uint8_t *const limit = end - at > kWordLimit - 1 ? at + (kWordLimit - 1) : end;
      const uint8_t *stop = at;
      char *out = word;
      while (stop != limit && kScanClasses.of[*stop] == kScanPlain) *out++ = static_cast<char>(*stop++);
      if (stop == limit) return kNotScanned;
      const ScanClass ends = kScanClasses.of[*stop];
      n = static_cast<uint32_t>(stop - at);
      if (ends != kScanDelim && ends != kScanSpace) return kNotScanned;
      code0 = *at;
      after = stop;     // the delimiter is given back
      lastBytes = 0;
      EchoOver(echoPos, static_cast<uint32_t>(after - start));
      break;
    }
    case kScanQuote: {
      const uint8_t quote = *at;
      if (end - at < 2 || (quote == '"' && at[1] == '>')) return kNotScanned;
      const bool *const ordinary = quote == '"' ? kInDoubleQuotes.plain : kInSingleQuotes.plain;
      const uint8_t *q = at + 1;
      char *out = word;
      char *const full = word + (kWordLimit - 1);  // a value that long is left whole
      code0 = -1;  // the first character's code when it is from 0x80, else its byte
      for (;;) {
        while (q != end && out != full && ordinary[*q]) *out++ = static_cast<char>(*q++);
        if (q == end || out == full) return kNotScanned;
        if (*q == quote) break;
        if (*q < 0x80) return kNotScanned;
        int length = 1;
        const int c = WmlDecodeHigh(WmlHighDecodeFor(p->curCharSet), q,
                                    static_cast<int32_t>(end - q), &length);
        if (c < 0 || (c & 0xFF) == 0) return kNotScanned;  // the word would end at a zero
        if (out == word) code0 = c;
        *out++ = static_cast<char>(c & 0xFF);
        q += length;
      }
      n = static_cast<uint32_t>(out - word);
      if (code0 < 0 && n > 0) code0 = static_cast<unsigned char>(word[0]);
      after = q + 1;
      EchoOver(echoPos, static_cast<uint32_t>(at + 1 - start) + n + 1);
      break;
    }
    default:
      return kNotScanned;
  }
  word[n] = '\0';
  *length = static_cast<int>(n);
  in->next = const_cast<uint8_t *>(after);
  in->remaining = static_cast<int32_t>(end - after);
  p->lastCharBytes = lastBytes;
  return n == 1 && code0 < 0x100 ? static_cast<unsigned char>(word[0]) : 0;
}

// The last step of every tag: inside preformatted text only the tags it
// may hold keep their id; a tag that is no end tag is a start tag, the one
// an empty "<>" repeats.
inline void Classify(WmlToken *tok, WmlProc *p) {
  if (p->stateFlags & kStatePre) {
    switch (tok->tagId) {
      case kTagA: case kTagB: case kTagBr: case kTagEm: case kTagI: case kTagStrong: case kTagU:
        break;
      case kTagPre:
        if (tok->kind & kTokEnd) break;
        tok->tagId = 0;
        break;
      default:
        // Navigation tags an anchor may hold there stay (only navigation
        // ids carry kTagInPre).
        if ((WmlTagFlags(tok->tagId) & kTagInPre) == 0) tok->tagId = 0;
        break;
    }
  }
  if ((tok->kind & kTokEnd) == 0) {
    tok->kind |= kTokStart;
    p->lastStartTag = tok->tagId;
  }
}

// A word of a tag as ScanTag finds it in the buffer.
struct TagWord {
  const uint8_t *text;  // its first byte; the word is text[0, length) when `bytes`
  uint32_t length;      // its characters
  int result;           // what the word readers answer for it
  bool bytes;           // no character of it is from 0x80 or above
};

// The rest of a quoted word that FindTagWord has read up to r, the first
// byte in it that is neither plain nor its quote: characters from 0x80 as
// ScanWord decodes them, more plain bytes, the closing quote.  Where the
// word ends, or null as FindTagWord answers false.
[[gnu::noinline]] const uint8_t *QuotedOn(const uint8_t *q, const uint8_t *r, const uint8_t *end,
                                          uint16_t cs, TagWord *w) {
  const uint8_t quote = *q;
  const bool *const ordinary = quote == '"' ? kInDoubleQuotes.plain : kInSingleQuotes.plain;
  auto n = static_cast<uint32_t>(r - (q + 1));
  int first = n > 0 ? q[1] : -1;  // code of the first character
  for (;;) {
    if (r == end || n >= kWordLimit - 1) return nullptr;
    if (*r == quote) break;
    if (*r < 0x80) return nullptr;
    int length = 1;
    const int c = WmlDecodeHigh(WmlHighDecodeFor(cs), r, static_cast<int32_t>(end - r), &length);
    if (c < 0 || (c & 0xFF) == 0) return nullptr;  // the word would end at a zero
    if (n == 0) first = c;
    ++n;
    r += length;
    const uint8_t *const run = r;
    while (r != end && ordinary[*r]) ++r;
    n += static_cast<uint32_t>(r - run);
  }
  *w = {q + 1, n, n == 1 && first < 0x100 ? (first & 0xFF) : 0, false};
  return r + 1;
}

// The word ScanWord reads from `at` on, found without storing it: true with
// `at` after it (where ScanWord leaves the input), false where ScanWord
// would leave the word to the general reader.
[[gnu::always_inline]] inline bool FindTagWord(const uint8_t *&at, const uint8_t *end, uint16_t cs,
                                               TagWord *w) {
  // The classes are tested in the order words come most often, without a
  // jump table.
  const uint8_t *q = at;
  if (q == end) return false;
  ScanClass k = kScanClasses.of[*q];
  while (k == kScanSpace) {
    if (++q == end) return false;
    k = kScanClasses.of[*q];
  }
  if (k == kScanPlain) {
    const uint8_t *stop = q + 1;
    ScanClass ends;
    while (stop != end && (ends = kScanClasses.of[*stop]) == kScanPlain) ++stop;
    if (stop == end) return false;
    const auto n = static_cast<uint32_t>(stop - q);
    if ((ends != kScanDelim && ends != kScanSpace) || n >= kWordLimit - 1) return false;
    *w = {q, n, n == 1 ? *q : 0, true};
    at = stop;  // the delimiter is given back
    return true;
  }
  if (k == kScanDelim) {
    *w = {q, 1, *q, true};
    at = q + 1;
    return true;
  }
  switch (k) {
    case kScanQuote: {
      const uint8_t quote = *q;
      if (end - q < 2 || (quote == '"' && q[1] == '>')) return false;
      const bool *const ordinary = quote == '"' ? kInDoubleQuotes.plain : kInSingleQuotes.plain;
      const uint8_t *r = q + 1;
      while (r != end && ordinary[*r]) ++r;
      const auto n = static_cast<uint32_t>(r - (q + 1));
      if (r == end || n >= kWordLimit - 1) return false;
      if (*r != quote) {
        TagWord rest;
        const uint8_t *const after = QuotedOn(q, r, end, cs, &rest);
        if (after == nullptr) return false;
        *w = rest;
        at = after;
        return true;
      }
      *w = {q + 1, n, n == 1 ? q[1] : 0, true};
      at = r + 1;
      return true;
    }
    default:
      return false;
  }
}

// The ids LookUpTag and LookUpAttr give a word found in the buffer, the
// name hashed where it lies (the input's slack makes the bytes after it
// readable).  A navigation name is looked for on a copy in `scratch`.
// (The word goes by its parts, so that it can stay in registers.)
uint8_t TagIdOf(const uint8_t *text, uint32_t length, char *scratch, const WmlProc *p) {
  const int i = WmlFindTagNameN(reinterpret_cast<const char *>(text), length);
  if (i >= 0) return WmlInit.tags[i].id;
  if (!p->navigation) return 0;
  std::memcpy(scratch, text, length);
  scratch[length] = '\0';
  return WmlNavTagId(scratch);
}

uint16_t AttrIdOf(const uint8_t *text, uint32_t length, char *scratch, const WmlProc *p) {
  const int i = WmlFindAttrNameN(reinterpret_cast<const char *>(text), length);
  if (i >= 0) return WmlInit.attrs[i].id;
  if (!p->navigation) return 0;
  std::memcpy(scratch, text, length);
  scratch[length] = '\0';
  return WmlNavAttrId(scratch);
}

// Fast path of the tag reader, for a whole tag that lies in the input
// buffer, '>' included: the '<' has been consumed and the word block is
// held.  Reads the words as ScanWord would, one after the other on a local
// cursor, and goes through them as ReadTag and the attribute loop do; true
// when it read the tag, with the input after it, the token's id and kind
// (all but the last step, Classify), the attribute positions and the bytes
// of the last character those of the general reader.  None of it makes a
// host call or changes the state or the set.  It may skip storing the words
// in the word block and moving the echo position, which a tag that ends
// at its '>' never reads (see ScanWord).  Anything else takes nothing,
// changes nothing and answers false: a word ScanWord leaves to the general
// reader, a META start tag (its values are looked at), a name with a
// character from 0x80, a URL value of one character (read on in pieces), a
// tag cut short by '<', a '/' not followed by '>', the attribute limit, any
// status.
[[maybe_unused]] bool ScanTag(WmlToken *tok, char *scratch, WmlProc *p) {
  WmlInput *in = p->input;
  if (p->status != 0 || in->remaining <= 0 || p->curCharSet == kCsJis0208) return false;
  const uint16_t cs = p->curCharSet;
  const uint8_t *at = in->next;
  const uint8_t *const end = at + in->remaining;
  TagWord w;
  if (!FindTagWord(at, end, cs, &w)) return false;
  uint8_t kind = 0;
  bool emptyName;
  if (w.result == '/') {
    kind = kTokEnd;
    if (!FindTagWord(at, end, cs, &w)) return false;
    emptyName = IsTagEnd(w.result);
  } else {
    if (!w.bytes || IsMeta(reinterpret_cast<const char *>(w.text), static_cast<int>(w.length)))
      return false;
    emptyName = w.result == '<' || w.result == '>';
  }
  uint8_t tagId;
  WmlAttrPos list[kAttrListMax];
  uint16_t count = 0;
  if (emptyName) {
    if (kind & kTokEnd)
      tagId = (p->elemTop >= 0 && p->elemTop < kElemMax) ? p->elemStack[p->elemTop].tagId : 0;
    else
      tagId = static_cast<uint8_t>(p->lastStartTag);
  } else {
    if (!w.bytes) return false;
    tagId = TagIdOf(w.text, w.length, scratch, p);
    if (!FindTagWord(at, end, cs, &w)) return false;
    // The attribute loop; w is the attribute-name candidate.
    while (!IsTagEnd(w.result)) {
      if (count >= kAttrListMax - 1 || !w.bytes) return false;
      const uint16_t a = AttrIdOf(w.text, w.length, scratch, p);
      if (!FindTagWord(at, end, cs, &w)) return false;
      if (a == 0) {
        if (w.result == '=') {
          if (!FindTagWord(at, end, cs, &w)) return false;
          if (w.result != '<' && w.result != '>' && !FindTagWord(at, end, cs, &w)) return false;
        }
      } else if (w.result != '=') {
        list[count++] = {a, 0};
      } else {
        // WmlInputTell with the cursor at `at`.
        const auto pos = static_cast<int32_t>(static_cast<uint32_t>(
            in->basePos + in->filled - static_cast<uint32_t>(end - at)));
        if (!FindTagWord(at, end, cs, &w)) return false;
        if (a == kAttrHref || a == kAttrSrc) {
          // The value is the next name candidate.
          if (w.result != 0 && w.result != ' ' && w.result != '<' && w.result != '>') return false;
        } else if (w.result != '<' && w.result != '>') {
          if (!FindTagWord(at, end, cs, &w)) return false;
        }
        list[count++] = {a, pos};
      }
    }
  }
  if (w.result == '<') return false;
  if (w.result == '/') {
    if (at == end || *at != '>') return false;
    ++at;
    kind |= kTokSlash;
  }
  in->next = const_cast<uint8_t *>(at);
  in->remaining = static_cast<int32_t>(end - at);
  p->lastCharBytes = 1;
  p->attrCount = count;
  std::copy(list, list + count, p->attrList);
  tok->kind |= kind;
  tok->tagId = tagId;
  return true;
}

// One tag being read.  The echo (the raw text of the tag) goes into the
// caller's text buffer; the words go into a 1024-byte block held for the
// tag alone.
struct TagReader {
  WmlToken *tok;
  char *text;
  WmlProc *p;
  char *word;
  uint16_t echoPos;
  bool declared;     // META: http-equiv names the content type
  uint16_t charSet;  // META: the set content declares, 0 for none

  uint16_t reach = 1;  // bytes of text the tag may have written

  // The word readers write the echo below their highest position and the
  // terminator at it; that position is at most one above where they leave
  // it (a delimiter given back leaves the echo).  Nothing else in a tag
  // writes the text buffer but zeros and text[0].
  void Reached() { reach = std::max<uint16_t>(reach, static_cast<uint16_t>(echoPos + 2)); }

  int length = -1;  // of the word, when ScanWord read it

  int Next() {
    int w = kNotScanned;
    if constexpr (kWmlFastPaths) w = ScanWord(word, &echoPos, p, &length);
    if (w == kNotScanned) {
      length = -1;
      w = WmlReadAttrValue(word, text, &echoPos, p);
      Reached();  // ScanWord writes no echo: only this reader's count
    }
    return w;
  }

  void Append(uint16_t attrId, int32_t valuePos) {
    if (p->attrCount >= kAttrListMax) return;
    p->attrList[p->attrCount].attrId = attrId;
    p->attrList[p->attrCount].valuePos = valuePos;
    ++p->attrCount;
  }

  bool MetaCheck(uint16_t attrId);
  int UrlValue(int v);
  int AttributeLoop(int w);
  void Finish(int w);
};

// Looks at the value just read (in `word`) for a META character-set
// declaration, on a lowercased copy in a block of its own.  False when that
// block cannot be had: the attribute loop then ends.
bool TagReader::MetaCheck(uint16_t attrId) {
  WmlHostBlock copyBlock(kWordBlockSize, &p->status);
  char *copy = copyBlock.get();
  if (copy == nullptr) return false;
  std::memcpy(copy, word, std::strlen(word) + 1);
  WmlStrLower(copy);
  if (attrId == kAttrHttpEquiv) {
    if (WmlStrNCmp(copy, "content-type", 12) == 0) declared = true;
  } else if (copy[0] != '\0') {
    // The declaration is looked for at the first 'c' (or double quote) of
    // the value; the name runs to the end of the value.
    const char *at = copy;
    while (*at != 'c' && *at != '"' && *at != '\0') ++at;
    if (WmlStrNCmp(at, "charset", 7) == 0) {
      const char *name = at + 7;
      if (*name == '=') ++name;
      charSet = LookUpCharSet(name);
    }
  }
  return true;
}

// Reads the rest of an href or src value after its first word v, in pieces
// that do not stop at '/'.  On return the word buffer holds the last piece
// (it is the next attribute-name candidate) and the result is the last word.
int TagReader::UrlValue(int v) {
  while (v != 0 && v != ' ' && v != '<' && v != '>') {
    length = -1;  // the word buffer now holds a piece ScanWord did not read
    if (Barred(p->status)) {
      word[0] = '\0';
      text[echoPos] = '\0';
      v = 0;
    } else {
      v = WmlReadWord(word, kWordLimit, text, &echoPos, kWordLimit, p);
      Reached();
    }
  }
  return v;
}

// On entry the word buffer holds the first attribute-name candidate and w is
// its result.  On return the input stands after the last word read, which is
// the result: a tag end ('<', '>', '/') or whatever stopped the loop (the
// attribute limit, `status`, the end of input, a META copy that could not be
// had).
int TagReader::AttributeLoop(int w) {
  declared = false;
  charSet = 0;
  for (;;) {
    if (p->attrCount >= kAttrListMax) break;
    const uint16_t a = LookUpAttr(word, length, p);
    if (a == 0) {
      // Unknown attribute: skipped, with its value when '=' follows.
      w = Next();
      if (w == '=') {
        const int v = Next();
        w = (v == '<' || v == '>') ? v : Next();
      }
    } else {
      w = Next();
      if (w != '=') {
        Append(a, 0);
      } else {
        const int32_t pos =
            (p->status & kStatusEof) ? -1 : static_cast<int32_t>(WmlInputTell(p->input));
        const int v = Next();
        if (tok->kind == kTokMeta && (a == kAttrHttpEquiv || a == kAttrContent) &&
            !MetaCheck(a))
          break;
        if (a == kAttrHref || a == kAttrSrc) {
          w = UrlValue(v);
        } else {
          w = (v == '<' || v == '>') ? v : Next();
        }
        Append(a, pos);
      }
    }
    if (IsTagEnd(w)) break;
    // At the end of input every further word is empty; the loop must not
    // wait for a tag end that cannot come, even with a stop request pending.
    if (Barred(p->status) || (p->status & kStatusEof) != 0) break;
  }
  if (declared && charSet != 0) {
    p->docCharSet = charSet;
    p->curCharSet = charSet;
    WmlAnnounceCharSet(charSet, p);
  }
  return w;
}

// The tag's last word w decides how it ends.  On entry the input stands
// after w; on return it stands after the '>' of a "/>", at whatever else
// followed a '/', or at the '<' that cut the tag short.  Then the tag is
// filtered for preformatted text and classified.
void TagReader::Finish(int w) {
  if (w == '/') {
    // The empty-element form: a '>' right after the '/' belongs to the tag.
    const int d = WmlGetChar(p);
    if (d != '>') {
      WmlUngetChar(p);
      if (d == -1) text[0] = '\0';
    }
    tok->kind |= kTokSlash;
  } else if (w == '<') {
    // A '<' inside a tag ends it and begins the next token.
    WmlUngetChar(p);
    if (echoPos >= 2) {
      echoPos = static_cast<uint16_t>(echoPos - 2);
      text[echoPos] = '\0';
    }
  }
  Classify(tok, p);
}

// Whether the raw bytes after a '<' open a comment ("!--"); when they do
// they are consumed, otherwise the input is left where it was.  These bytes
// stand for themselves in every set but JIS X 0208, where every byte starts
// a pair and no comment is looked for.  The bytes are read without the
// decoder, so a '<' at the end of input latches nothing here.
bool OpensComment(WmlProc *p) {
  if (p->curCharSet == kCsJis0208) return false;
  WmlInput *in = p->input;
  // Fast path: a first byte other than '!' in the buffer is read and given
  // back inside the buffer, which leaves the input as it was.
  if (kWmlFastPaths && in->remaining > 0 && *in->next != '!') return false;
  const uint32_t start = WmlInputTell(in);
  static constexpr char kOpen[] = "!--";
  for (int i = 0; kOpen[i] != '\0'; ++i) {
    if (WmlNextByte(in) != kOpen[i]) {
      WmlInputSeek(in, start, 0);
      return false;
    }
  }
  return true;
}

// Comment: "<!--" has been consumed.  Reads on to the first "-->" or to the
// end of input; nothing inside is markup, text, a quote or a reference.
// The characters go through the decoder, so a shift function or an escape
// sequence inside a comment takes effect as anywhere else, and a "-->" is
// only ever made of single-byte characters.  Constant memory: the state is
// the count of dashes just read.
void SkipComment(WmlProc *p) {
  int dashes = 0;
  for (;;) {
    const int c = WmlGetChar(p);
    if (c == -1) return;
    if (c == '-') {
      ++dashes;
    } else if (c == '>' && dashes >= 2) {
      return;
    } else {
      dashes = 0;
    }
  }
}

// Tag: the '<' has been consumed.  On return the input stands after the
// tag's closing '>' (or its "/>"), before a '<' that cut the tag short, or
// after whatever word stopped it.  A tag whose echo ends up empty is also a
// '<' character.
void ReadTag(WmlToken *tok, uint16_t *code, char *text, WmlProc *p) {
  if (p->stateFlags & kStatePreRaw) return;  // '<' opens no tag here
  if (OpensComment(p)) {
    SkipComment(p);  // the token stays empty
    return;
  }
  p->lexDirtyText = 1;
  text[0] = '<';
  p->attrCount = 0;
  {
    WmlHostBlock wordBlock(kWordBlockSize, &p->status);
    if (wordBlock.get() == nullptr) return;
    if constexpr (kWmlFastPaths) {
      if (ScanTag(tok, wordBlock.get(), p)) {
        Classify(tok, p);
        p->lexDirtyText = 1;  // only the '<'
        return;
      }
    }
    TagReader t{tok, text, p, wordBlock.get(), 1, false, 0};

    int w = t.Next();
    bool emptyName;
    if (w == '/') {
      tok->kind |= kTokEnd;
      w = t.Next();
      emptyName = IsTagEnd(w);
    } else {
      if (IsMeta(t.word, t.length)) tok->kind |= kTokMeta;
      emptyName = (w == '<' || w == '>');
    }
    if (emptyName) {
      // "<>" repeats the last start tag; "</>" ends the innermost element.
      if (tok->kind & kTokEnd)
        tok->tagId = (p->elemTop >= 0 && p->elemTop < kElemMax)
                         ? p->elemStack[p->elemTop].tagId
                         : 0;
      else
        tok->tagId = static_cast<uint8_t>(p->lastStartTag);
    } else {
      tok->tagId = LookUpTag(t.word, t.length, p);
      w = t.Next();
      if (!IsTagEnd(w)) w = t.AttributeLoop(w);
    }
    t.Finish(w);
    p->lexDirtyText = std::min<uint16_t>(t.reach, kWordLimit);
  }
  if (text[0] == '\0') {
    *code = '<';
    tok->kind |= kTokChar;
  }
}

// '$': the '$' has been consumed.  "$$" is a literal '$'; otherwise the '$'
// is dropped and the input stands at the character after it.  With WML
// navigation on, a variable reference is text as written: the lone '$' is
// a character too.
void ReadDollar(WmlToken *tok, uint16_t *code, WmlProc *p) {
  const int d = WmlGetChar(p);
  if (d == '$') {
    *code = '$';
    tok->kind |= kTokChar;
    return;
  }
  WmlUngetChar(p);
  if (p->navigation) {
    *code = '$';
    tok->kind |= kTokChar;
  }
}

// '/' outside a tag: consumed on entry; on return the input stands at the
// character after it.  "/>" ends the innermost element when that element
// was written in the empty-element form; the '>' is then read as text.
void ReadSlash(WmlToken *tok, uint16_t *code, WmlProc *p) {
  const int d = WmlGetChar(p);
  WmlUngetChar(p);
  if (d != '>') {
    *code = '/';
    tok->kind |= kTokChar;
    return;
  }
  if (p->elemTop < 0 || p->elemTop >= kElemMax) return;
  const WmlStackEntry &top = p->elemStack[p->elemTop];
  if ((top.kind & kTokSlash) == 0) return;
  tok->tagId = top.tagId;
  tok->charAttrIndex = top.charAttrIndex;
  tok->formatIndex = top.formatIndex;
  tok->kind = static_cast<uint8_t>((top.kind & ~kTokStart) | kTokEnd);
}

// Numeric reference: "&#" has been consumed.  The characters after the '#'
// go into the text buffer.  On return the input stands after a closing ';',
// or at the character that ended the reference.
void ReadNumericRef(WmlToken *tok, char *text, WmlProc *p) {
  tok->kind |= kTokNumRef;
  int e = WmlGetChar(p);
  if (e == ' ' || e == -1) return;  // a space right after "&#" is consumed
  uint16_t n = 0;
  for (;;) {
    if (e == ';') break;
    if (e == '&' || e <= 0x20 || e == '<' || !WmlIsNumRefChar(e)) {
      WmlUngetChar(p);  // double-byte codes are negative and end it here
      break;
    }
    if (n < kWordLimit) text[n++] = static_cast<char>(e);
    e = WmlGetChar(p);
    if (e == -1) break;
  }
  text[n] = '\0';
}

// '&': consumed on entry.  On return the input stands after the reference
// (see WmlReadEntity), or at the '<' of "&<", which leaves the '&' as text.
void ReadReference(WmlToken *tok, uint16_t *code, char *text, WmlProc *p) {
  const int d = WmlGetChar(p);
  if (d == -1) return;
  if (d == '#') {
    ReadNumericRef(tok, text, p);
    return;
  }
  if (d == '<') {
    // Both are single bytes: step back over the two and read the '&' again.
    WmlInputSeek(p->input, static_cast<uint32_t>(-2), 1);
    WmlGetChar(p);
    *code = '&';
    tok->kind |= kTokChar;
    return;
  }
  WmlUngetChar(p);
  *code = WmlReadEntity(text, kWordLimit, p);
  tok->kind |= kTokEntity;
}

}  // namespace

// On entry the input stands at the next character of the document; on
// return, after the token (see the readers above for what each leaves).  The
// caller looks at `status` first after every call: when it is non-zero the
// token is not acted on.  `text` is the caller's 1024-byte buffer; its
// first 1023 bytes are cleared on every call.
void WmlNextToken(WmlToken *tok, uint16_t *code, char *text, WmlProc *p) {
  tok->tagId = 0;
  tok->kind = 0;
  tok->charAttrIndex = kNoIndex;
  tok->formatIndex = 0;
  tok->pad = 0;
  *code = 0;
  // Most tokens are characters, which write nothing into the text buffer:
  // the buffer is cleared only when the token before may have written it.
  // Fast path: after a tag only the part its echo reached is cleared.
  if (p->lexCleanText != text)
    std::memset(text, 0, kWordLimit);
  else if (kWmlFastPaths && p->lexDirtyText == 1)
    text[0] = '\0';  // a tag read from the buffer wrote only its '<'
  else if (kWmlFastPaths && p->lexDirtyText != 0)
    std::memset(text, 0, p->lexDirtyText);
  p->lexCleanText = text;
  p->lexDirtyText = 0;
  if (Barred(p->status)) return;
  const int c = WmlGetChar(p);
  switch (c) {
    case -1:
      return;
    case '<':
      // A tag's echo goes into the text buffer; ReadTag says how far.
      if constexpr (!kWmlFastPaths) p->lexCleanText = nullptr;
      ReadTag(tok, code, text, p);
      return;
    case '$':
      ReadDollar(tok, code, p);
      return;
    case '/':
      ReadSlash(tok, code, p);
      return;
    case '&':
      if constexpr (kWmlFastPaths) {
        // A reference writes a zero-terminated prefix of the text buffer:
        // only that is cleared before the next token.
        ReadReference(tok, code, text, p);
        p->lexDirtyText = static_cast<uint16_t>(std::min<size_t>(std::strlen(text) + 1, kWordLimit));
      } else {
        p->lexCleanText = nullptr;
        ReadReference(tok, code, text, p);
      }
      return;
    default:
      // Code 0 (a shift function or an escape sequence) is a character too.
      *code = static_cast<uint16_t>(c);
      tok->kind |= kTokChar;
      return;
  }
}
