// lexer.h - the token reader, named character references, and the word and
// value readers used inside tags.
//
// One markup token per call: text characters, references, start and end
// tags.  Malformed markup never stops the parse; what cannot be recognised
// becomes an empty token, a character, or a tag with id 0.  For a tag the
// reader records where each known attribute's value starts, and the value is
// read again from there only when it is asked for.  Word readers store at
// most `cap` characters and a terminating zero.
//
// lexer/ uses input/, core/ and tables/.
#ifndef WML_LEXER_H
#define WML_LEXER_H

#include <cstdint>

#include "core/core.h"
#include "input/input.h"

void WmlNextToken(WmlToken *tok, uint16_t *code, char *text, WmlProc *p);
uint16_t WmlReadEntity(char *buf, uint16_t cap, WmlProc *p);
// A character that a numeric reference collects after "&#".
inline bool WmlIsNumRefChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'x' ||
         c == 'X';
}
// The value of a numeric reference, from what it collected after "&#":
// hexadecimal after x or 0x, octal after a leading 0, otherwise decimal; at
// most six digits count.  0 for none.  The character it stands for is that
// code point: past U+FFFF it is sent and kept whole (as two UTF-16 units
// where the host receives text), past U+10FFFF it is U+FFFD.
uint32_t WmlNumRefCodePoint(const char *text);
// The value readers; with `codes` (cap + 1 entries) they also keep the
// value's characters whole (see lexer/words.cpp).
int WmlReadValue(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                 WmlProc *p, WmlValueChar *codes = nullptr);
int WmlReadWord(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                WmlProc *p, WmlValueChar *codes = nullptr);
int WmlReadAttrValue(char *word, char *echo, uint16_t *echoPos, WmlProc *p);
// Fast path of reading a value again from file offset `pos` with
// WmlReadValue (WmlReadWord when `url`), without an echo, for a value that
// lies in the input buffer whole (see lexer/words.cpp).  True when it was
// read: the word, the codes and the bytes of the last character are those
// of the general reader, and the input cursor is left where it was.  False,
// having done nothing, otherwise.
bool WmlReadValueInBuffer(uint32_t pos, bool url, char *word, uint16_t cap, WmlValueChar *codes,
                          WmlProc *p);

// Bytes below 0x80 that are a text character on their own both to the
// decoder (in every set but JIS X 0208) and to the token reader: all but SO,
// SI, ESC and the token reader's '<', '$', '/' and '&'.
inline constexpr auto kWmlPlainText = [] {
  struct Table {
    bool plain[0x80];
  } t{};
  for (int b = 0; b < 0x80; ++b)
    t.plain[b] = b != 0x0E && b != 0x0F && b != 0x1B && b != '<' && b != '$' && b != '/' &&
                 b != '&';
  return t;
}();

// Fast path of the token reader for text.  When the next character in the
// input buffer is plain text (a byte of kWmlPlainText, or a character from
// bytes of 0x80 and above, see WmlTakeHighChar) and nothing bars reading,
// takes it and answers its code: WmlNextToken would have made of it a
// character token with that code and nothing else, the decoder recording
// the bytes consumed.  It may skip the token reader's clearing of its text
// buffer, which a character token leaves untouched.  Otherwise takes nothing
// and answers -1; the general path then reads the next token (and refills
// the buffer).
inline int WmlTakeTextChar(WmlProc *p) {
  WmlInput *in = p->input;
  if (p->status != 0 || in->remaining <= 0 || p->curCharSet == kCsJis0208) return -1;
  const uint8_t b = *in->next;
  if (b >= 0x80) return WmlTakeHighChar(p);
  if (!kWmlPlainText.plain[b]) return -1;
  --in->remaining;
  ++in->next;
  p->lastCharBytes = 1;
  return b;
}

// Fast path of WmlNextToken for a tag of a bare name: "<name>", "</name>" or
// "<name/>", the name of ASCII letters and digits and no META start tag,
// lying whole in the input buffer outside preformatted text, while status
// is 0 (see bare_tag.cpp).
// Makes the token the token reader would make of it, with the same host
// calls (the tag's word block), and leaves the text buffer, the reading
// state and the input as it leaves them; it may skip the word readers,
// which make no host call for bytes already in the buffer.  True with the
// token made (the caller looks at status first, as after WmlNextToken);
// false, having done nothing, for anything else.
bool WmlTakeBareTag(WmlToken *tok, char *text, WmlProc *p);

#endif  // WML_LEXER_H
