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
// The buffer is followed by this many more readable bytes, so that a word
// that lies in the buffer can be loaded eight bytes at a time (as the name
// lookups of tables/tables.h do) right up to the buffer's end.  What they
// hold is no part of the input.
inline constexpr uint32_t kWmlInputSlack = 24;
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

// --- text decoding from the buffer -----------------------------------------
// The characters WmlTakeHighChar gives, as data, so that a text loop can
// decode them inline: how the current set reads a byte of 0x80 or above
// when all the bytes of its character are in the buffer already.
enum WmlHighKind : uint8_t {
  kHighNone,    // nothing is decoded here (JIS X 0208, other ISO-2022 sets)
  kHighSingle,  // a single-byte set that is no Unicode set: the byte itself
  kHighUtf8,    // a Unicode set: two- and three-byte UTF-8 sequences
  kHighEucJp,   // EUC-JP pairs from lead 0xA1-0xFE
  kHighPair,    // a double-byte set: lead x 256 + trail where `pairLead` says
};

// UTF-8 lead bytes 0x80-0xFF: continuation bytes that follow (0 when the
// byte leads no sequence), the range of the first of them, which excludes
// overlong forms, surrogates and code points past U+10FFFF, and the lead's
// bits of the code point.  The only statement of these rules: the general
// decoder reads every sequence by it, WmlTakeHighChar the two- and
// three-byte ones.
struct WmlUtf8LeadInfo {
  uint8_t more, lo, hi, bits;
};
inline constexpr auto kWmlUtf8Leads = [] {
  struct Table {
    WmlUtf8LeadInfo at[0x80];
  } t{};
  for (int b = 0xC2; b <= 0xDF; ++b) t.at[b - 0x80] = {1, 0x80, 0xBF, static_cast<uint8_t>(b & 0x1F)};
  for (int b = 0xE0; b <= 0xEF; ++b)
    t.at[b - 0x80] = {2, static_cast<uint8_t>(b == 0xE0 ? 0xA0 : 0x80),
                      static_cast<uint8_t>(b == 0xED ? 0x9F : 0xBF), static_cast<uint8_t>(b & 0x0F)};
  for (int b = 0xF0; b <= 0xF4; ++b)
    t.at[b - 0x80] = {3, static_cast<uint8_t>(b == 0xF0 ? 0x90 : 0x80),
                      static_cast<uint8_t>(b == 0xF4 ? 0x8F : 0xBF), static_cast<uint8_t>(b & 0x07)};
  return t;
}();

// EUC-JP pairs: the Shift-JIS code of lead b and trail t (any byte) is
// lead[b] << 8 | trail[b & 1][t], the decoder's JIS-to-Shift-JIS step as
// tables.
inline constexpr auto kWmlEucTables = [] {
  struct Tables {
    uint8_t lead[0x100];
    uint8_t trail[2][0x100];
  } t{};
  for (int b = 0; b < 0x100; ++b) {
    const int j1 = b - 0x80;
    int s1 = 0;
    if (j1 >= 0x21 && j1 <= 0x5E) s1 = (j1 + 1) / 2 + 0x70;
    else if (j1 >= 0x5F && j1 <= 0x7E) s1 = (j1 + 1) / 2 + 0xB0;
    t.lead[b] = static_cast<uint8_t>(s1 & 0xFF);
    const int j2 = b - 0x80;
    // [1]: j1 odd (b - 0x80 has the parity of b); [0]: j1 even.
    t.trail[1][b] = static_cast<uint8_t>((j2 < 0x60 ? j2 + 0x1F : j2 + 0x20) & 0xFF);
    t.trail[0][b] = static_cast<uint8_t>((j2 + 0x7E) & 0xFF);
  }
  return t;
}();

struct WmlHighDecode {
  WmlHighKind kind;
  const bool *pairLead;  // kHighPair: 256 entries
};
// Character-set id bits that steer decoding.
inline constexpr uint16_t kCsMultiByte = 0x2000;
inline constexpr uint16_t kCsIso2022 = 0x4000;

// How set cs reads a byte of 0x80 or above in text (see WmlTakeHighChar);
// the multibyte and ISO-2022 sets out of line.
WmlHighDecode WmlMultiByteDecodeFor(uint16_t cs);
inline WmlHighDecode WmlHighDecodeFor(uint16_t cs) {
  if ((cs & (kCsMultiByte | kCsIso2022)) != 0) return WmlMultiByteDecodeFor(cs);
  return {(cs & 0x7FFF) == kCsUnicode ? kHighUtf8 : kHighSingle, nullptr};
}

// Decodes the character whose first byte at[0] is 0x80 or above from the
// `avail` bytes at `at` (at least 1), as WmlTakeHighChar does in a set whose
// decoding is Kind: its code (0x80 to 0xFFFE) with its length in *length,
// or -1 when the general path must read it.
template <WmlHighKind Kind>
[[gnu::always_inline]] inline int WmlDecodeHighAs(const bool *pairLead, const uint8_t *at,
                                                  int32_t avail, int *length) {
  const unsigned b = at[0];
  if constexpr (Kind == kHighSingle) {
    *length = 1;
    return static_cast<int>(b);
  } else if constexpr (Kind == kHighUtf8) {
    const WmlUtf8LeadInfo lead = kWmlUtf8Leads.at[b - 0x80];
    if (lead.more == 2 && avail > 2) {
      // Three bytes, the form of most Chinese, Japanese and Korean text:
      // each continuation byte checked with one comparison.
      const unsigned c1 = at[1], c2 = at[2];
      if (c1 - lead.lo > static_cast<unsigned>(lead.hi - lead.lo) || (c2 ^ 0x80u) >= 0x40u)
        return -1;
      const uint32_t cp = static_cast<uint32_t>(lead.bits) << 12 | (c1 & 0x3Fu) << 6 | (c2 & 0x3Fu);
      *length = 3;
      return static_cast<int>(cp >= 0xFFFF ? 0xFFFD : cp);
    }
    // No sequence, or a four-byte one (past U+FFFF): the general path's.
    if (lead.more - 1u > 1u || avail <= lead.more) return -1;
    if (at[1] < lead.lo || at[1] > lead.hi) return -1;
    uint32_t cp = static_cast<uint32_t>(lead.bits) << 6 | (at[1] & 0x3Fu);
    if (lead.more == 2) {
      if (at[2] < 0x80 || at[2] > 0xBF) return -1;
      cp = cp << 6 | (at[2] & 0x3Fu);
    }
    *length = 1 + lead.more;
    return static_cast<int>(cp >= 0xFFFF ? 0xFFFD : cp);
  } else if constexpr (Kind == kHighEucJp) {
    if (avail < 2 || b < 0xA1 || b > 0xFE) return -1;
    *length = 2;
    return kWmlEucTables.lead[b] << 8 | kWmlEucTables.trail[b & 1][at[1]];
  } else if constexpr (Kind == kHighPair) {
    if (avail < 2 || !pairLead[b]) return -1;
    *length = 2;
    return static_cast<int>(b << 8 | at[1]);
  } else {
    return -1;
  }
}

// The same for any set's decoding.
[[gnu::always_inline]] inline int WmlDecodeHigh(const WmlHighDecode &d, const uint8_t *at,
                                                int32_t avail, int *length) {
  switch (d.kind) {
    case kHighSingle: return WmlDecodeHighAs<kHighSingle>(d.pairLead, at, avail, length);
    case kHighUtf8: return WmlDecodeHighAs<kHighUtf8>(d.pairLead, at, avail, length);
    case kHighEucJp: return WmlDecodeHighAs<kHighEucJp>(d.pairLead, at, avail, length);
    case kHighPair: return WmlDecodeHighAs<kHighPair>(d.pairLead, at, avail, length);
    default: return -1;
  }
}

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
// Sends a code point past U+FFFF whole: its two UTF-16 units, one call each
// and one right after the other, under whatever set the host has now.
// Answers the low unit, the last one sent.
uint16_t WmlEmitSurrogates(uint32_t cp, WmlProc *p);

// The bit of p->lastCharBytes, beside the count of bytes, that the decoder
// sets when the code 0 it returned came from a shift function or an escape
// sequence (known or not), rather than from a zero byte or a byte without a
// character.  Every other character clears it, as it sets the count anew.
inline constexpr uint16_t kWmlLastCharShift = 0x8000;
inline bool WmlLastCharWasShift(const WmlProc *p) { return (p->lastCharBytes & kWmlLastCharShift) != 0; }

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
