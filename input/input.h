// input.h - the input side: the buffered input over a host file, decoding
// its bytes into 16-bit character codes, and character-set ids with their
// host codes and announcements.
//
// Every reader takes its bytes through the inline WmlNextByte and its
// characters through WmlGetChar, the lexer's only source of characters.  The
// decoder's shift state lives in the save area, so a resumed read continues
// in it; every character given back (WmlUngetChar) is given back whole.
//
// input/ uses core/ and tables/.
#ifndef WML_INPUT_H
#define WML_INPUT_H

#include <cstdint>

#include "core/core.h"

// --- buffered input (buffer.cpp) --------------------------------------------
// Creates the buffered input over a host file (option 112 sizes the buffer;
// process heap), or answers null.  WmlInputDestroy frees it and answers its
// file.
WmlInput *WmlInputCreate(HostFile file);
HostFile WmlInputDestroy(WmlInput *in);
int WmlInputFill(WmlInput *in);
int WmlInputSeek(WmlInput *in, uint32_t offset, uint16_t mode);  // 0 abs, 1 rel

// Next raw byte 0..255, or -1 at end of file or on a read error.
inline int WmlNextByte(WmlInput *in) {
  if (--in->remaining < 0) return WmlInputFill(in);
  return *in->next++;
}
// File offset of the next unread byte (32-bit, as the host is told).
inline uint32_t WmlInputTell(const WmlInput *in) {
  return static_cast<uint32_t>(in->basePos + in->filled - static_cast<uint32_t>(in->remaining));
}

// --- character decoding (decode.cpp) ----------------------------------------
// Next character as a signed 16-bit code widened to int: -1 end of input,
// 0 no character, otherwise the code (double-byte codes are negative).
// Records the bytes consumed in p->lastCharBytes.
int WmlGetChar(WmlProc *p);
// Everything past the plain-byte step of WmlGetChar: byte b (or -1, the end
// of the file) already taken from the input.
int WmlGetCharSlow(WmlProc *p, int b);
// Fast path of WmlGetChar for a character that starts with a byte of 0x80 or
// above: when the decoder would give it from bytes already in the buffer,
// takes them and answers its 16-bit code (as an unsigned value, 0x80 to
// 0xFFFE), recording the bytes consumed; otherwise takes nothing and
// answers -1.  Only while status is 0.
int WmlTakeHighChar(WmlProc *p);

inline int WmlGetChar(WmlProc *p) {
  if (p->status & kStatusEof) {
    p->lastCharBytes = 0;
    return -1;
  }
  const int b = WmlNextByte(p->input);
  // A byte below 0x80 other than SO, SI and ESC is itself in every set but
  // JIS X 0208, where every byte starts a pair.
  constexpr uint32_t kShiftBytes = (1u << 0x0E) | (1u << 0x0F) | (1u << 0x1B);
  if (static_cast<unsigned>(b) < 0x80 && (b >= 0x20 || ((kShiftBytes >> b) & 1) == 0) &&
      p->curCharSet != kCsJis0208) {
    p->lastCharBytes = 1;
    return b;
  }
  return WmlGetCharSlow(p, b);
}
// U+FFFD, which the decoder returns for U+FFFF and for every character past
// it (see WmlWideChar).
constexpr uint16_t kWmlReplacementChar = 0xFFFD;

// The code point of the character WmlGetChar (or a fast path of it)
// returned last as `code`, when that character is one past U+FFFF: a
// four-byte UTF-8 sequence in a Unicode set, which every reader takes for
// one U+FFFD and which is sent and kept whole only where its text reaches
// the host.  0 for any other character.
inline uint32_t WmlWideChar(const WmlProc *p, int code) {
  return static_cast<uint16_t>(code) == kWmlReplacementChar && p->lastCharBytes == 4 ? p->wideChar
                                                                                     : 0;
}

// The two UTF-16 units of a code point past U+FFFF.
inline uint16_t WmlHighSurrogate(uint32_t cp) {
  return static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
}
inline uint16_t WmlLowSurrogate(uint32_t cp) { return static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)); }

// Gives back the character WmlGetChar returned last, all of its bytes.
// Nothing is given back after the end of input.
void WmlUngetChar(WmlProc *p);

// --- character sets (charset.cpp) -------------------------------------------
uint32_t WmlHostCharSet(uint16_t id);
uint32_t WmlAnnounceCode(uint16_t id);           // 0x14B00000 for bit 0x1000
void WmlAnnounceCharSet(uint16_t id, WmlProc *p);  // SOSetCharSet(announce code)
void WmlEmitCharInSet(uint16_t code, WmlProc *p);
// As WmlEmitCharInSet for any code point: past U+FFFF its two UTF-16 units,
// one call each within the one switch; past U+10FFFF U+FFFD.  Answers the
// last unit sent.
uint16_t WmlEmitCodePointInSet(uint32_t cp, WmlProc *p);

#endif  // WML_INPUT_H
