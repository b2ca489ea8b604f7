// decode.cpp - from raw bytes to 16-bit character codes.
//
// WmlGetChar is the lexer's only source of characters.  It decodes the bytes
// of the buffered input in the current character set, carries out the shift
// functions SO and SI and the escape sequences of the escape table, and
// announces every change of the current set to the host at once.  The shift
// state (curCharSet, the designations g1-g3 and the two return bits of
// lexFlags) lives in the save area, so a resumed read continues in it.
//
// Every call records in p->lastCharBytes how many bytes the returned code
// was decoded from, so that WmlUngetChar can give the character back whole,
// and whether it was a shift function or an escape sequence
// (kWmlLastCharShift), so that no reader needs to look at those bytes again.
// Look-ahead that turns out not to belong to the character is given back
// before returning.
//
// Codes: -1 end of input; 0 no character (a shift function, an escape
// sequence, a C1 byte without a character); otherwise the character, as a
// signed 16-bit value widened to int, so double-byte codes are negative.
#include <iterator>

#include "input/input.h"
#include "tables/wml_init.h"

namespace {

// Bytes with a meaning of their own in every character set.
constexpr int kShiftOut = 0x0E;     // SO: invoke the g1 designation
constexpr int kShiftIn = 0x0F;      // SI: back to the document set
constexpr int kEscape = 0x1B;       // ESC: an escape sequence follows
constexpr int kEndOfInput = -1;

// Flag bits of an escape-table entry, applied in this order: designations,
// then at most one switch, then the return bits.
enum : uint16_t {
  kEscDesignateG1 = 0x0001,
  kEscDesignateG2 = 0x0002,
  kEscDesignateG3 = 0x0004,
  kEscToDocument = 0x0010,        // always a switch
  kEscToG1 = 0x0020,              // unless kEscToDocument; only if g1 is set
  kEscToG2 = 0x0040,              // only if nothing switched yet and g2 is set
  kEscToG3 = 0x0080,              // only if nothing switched yet and g3 is set
  kEscReturnAtBreak = 0x0100,     // ignored when kEscReturnAfterChar is given
  kEscReturnAfterChar = 0x0200,
};

constexpr int kEscapeLookAhead = 4;  // bytes read after ESC to find a sequence
constexpr uint8_t kMissingByte = 0xFF;  // a place read at end of input
constexpr int kMissingTrail = 0xFF;     // trail byte of a pair cut by end of input

constexpr int kC1First = 0x80;
constexpr int kC1Last = 0x9F;

// Lead-byte ranges of the double-byte sets that deliver lead × 256 + trail.
struct LeadRange {
  uint8_t first, last;  // inclusive
};
struct LeadRanges {
  uint16_t charSet;
  uint8_t count;
  LeadRange range[3];
};
constexpr LeadRanges kLeadRanges[] = {
    {kCsShiftJis, 2, {{0x81, 0x9F}, {0xE0, 0xFC}}},
    {kCsBig5, 2, {{0xA1, 0xC6}, {0xC9, 0xF9}}},
    {kCsGb2312, 2, {{0xA1, 0xA9}, {0xB0, 0xF7}}},
    {kCsKorean, 3, {{0xA1, 0xAC}, {0xB0, 0xC8}, {0xCA, 0xFD}}},
};
constexpr uint8_t kEucJpLeadFirst = 0xA1;
constexpr uint8_t kEucJpLeadLast = 0xFE;
// EUC-JP single shifts.  SS2 brings in a half-width katakana byte, which
// Shift-JIS holds as that same single byte; SS3 brings in a JIS X 0212 pair,
// which Shift-JIS cannot hold, so it stands for the geta mark.
constexpr int kEucJpSs2 = 0x8E;
constexpr int kEucJpSs3 = 0x8F;
constexpr int kKanaLast = 0xDF;
constexpr int kGetaMark = 0x81AC;

inline int Code16(unsigned v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

inline int Single(WmlProc *p, int b) {
  p->lastCharBytes = 1;
  return b;
}

void GiveBack(WmlProc *p, uint32_t bytes) {
  if (bytes != 0) WmlInputSeek(p->input, 0u - bytes, 1);
}

// Reads the trail byte of a pair.  A pair cut by the end of input completes
// with kMissingTrail and counts only the lead as consumed.
int TakeTrail(WmlProc *p) {
  const int t = WmlNextByte(p->input);
  if (t < 0) {
    p->lastCharBytes = 1;
    return kMissingTrail;
  }
  p->lastCharBytes = 2;
  return t;
}

// The one conversion EUC-JP and JIS X 0208 share: a JIS row/cell pair to its
// Shift-JIS code.  j2 may be negative (an EUC trail below 0x80); bytes
// outside the JIS rows give a high byte of 0.
int JisToShiftJis(int j1, int j2) {
  int s1 = 0;
  if (j1 >= 0x21 && j1 <= 0x5E) s1 = (j1 + 1) / 2 + 0x70;
  else if (j1 >= 0x5F && j1 <= 0x7E) s1 = (j1 + 1) / 2 + 0xB0;
  int s2;
  if (j1 & 1) s2 = j2 < 0x60 ? j2 + 0x1F : j2 + 0x20;
  else s2 = j2 + 0x7E;
  return Code16(static_cast<unsigned>((s1 & 0xFF) << 8 | (s2 & 0xFF)));
}

// Bytes 0x80 and above in the Unicode sets 0x1000 and 0x9000.  A valid
// shortest-form UTF-8 sequence gives its code point (U+FFFF gives U+FFFD, so
// no character reads as the end of input; a code point past U+FFFF reads as
// U+FFFD too, its own value kept in wideChar); any other byte keeps its
// single-byte meaning, and the bytes looked at after it are given back.
// b is 0x80 or above; kWmlUtf8Leads says what it asks of the bytes after it.
int DecodeUnicodeSet(WmlProc *p, int b) {
  const WmlUtf8LeadInfo lead = kWmlUtf8Leads.at[b - 0x80];
  if (lead.more == 0) return Single(p, b <= kC1Last ? WmlInit.c1[b - kC1First] : b);
  int lo = lead.lo;
  int hi = lead.hi;
  uint32_t cp = lead.bits;
  const int length = 1 + lead.more;
  for (int i = 1; i < length; ++i) {
    const int c = WmlNextByte(p->input);
    if (c < lo || c > hi) {
      // Cut short: the lead stands alone (it is no C1 byte), and every byte
      // read after it, the offending one included, is read again.
      GiveBack(p, static_cast<uint32_t>(c < 0 ? i - 1 : i));
      return Single(p, b);
    }
    cp = cp << 6 | static_cast<uint32_t>(c & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  p->lastCharBytes = static_cast<uint16_t>(length);
  if (cp > 0xFFFF) {
    // One character to every reader; its code point stays for the places
    // that send it whole (WmlWideChar).
    p->wideChar = cp;
    return Code16(kWmlReplacementChar);
  }
  if (cp == 0xFFFF) cp = kWmlReplacementChar;
  return Code16(cp);
}

// Length of an escape sequence's text when the bytes read after ESC begin
// with it, else 0.
int MatchLength(const uint8_t (&ahead)[kEscapeLookAhead], const char *seq) {
  int n = 0;
  for (; seq[n] != '\0'; ++n)
    if (n == kEscapeLookAhead || ahead[n] != static_cast<uint8_t>(seq[n])) return 0;
  return n;
}

// Entered after ESC.  Finds the sequence that follows among the escape
// table's entries, in table order, and carries it out.  On return the input
// stands after the sequence, or right after the ESC when none matched (the
// bytes after it are then read again as text).  Never moves before the ESC.
void RunEscape(WmlProc *p) {
  uint8_t ahead[kEscapeLookAhead] = {kMissingByte, kMissingByte, kMissingByte, kMissingByte};
  int read = 0;
  while (read < kEscapeLookAhead) {
    const int c = WmlNextByte(p->input);
    if (c < 0) break;  // not latched here; the next read meets it again
    ahead[read++] = static_cast<uint8_t>(c);
  }

  const WmlEscapeEntry *match = nullptr;
  int length = 0;
  for (const WmlEscapeEntry &e : WmlInit.escapes) {
    length = MatchLength(ahead, e.seq);
    if (length > 0) {
      match = &e;
      break;
    }
  }
  if (match == nullptr) {
    GiveBack(p, static_cast<uint32_t>(read));
    p->lastCharBytes = kWmlLastCharShift | 1;
    return;
  }
  GiveBack(p, static_cast<uint32_t>(read - length));
  p->lastCharBytes = static_cast<uint16_t>(kWmlLastCharShift | (1 + length));

  const uint16_t flags = match->flags;
  if (flags & kEscDesignateG1) p->g1CharSet = match->charSet;
  if (flags & kEscDesignateG2) p->g2CharSet = match->charSet;
  if (flags & kEscDesignateG3) p->g3CharSet = match->charSet;

  bool switched = false;
  if (flags & kEscToDocument) {
    p->curCharSet = p->docCharSet;
    switched = true;
  } else if ((flags & kEscToG1) && p->g1CharSet != 0) {
    p->curCharSet = p->g1CharSet;
    switched = true;
  }
  if (!switched && (flags & kEscToG2) && p->g2CharSet != 0) {
    p->curCharSet = p->g2CharSet;
    switched = true;
  }
  if (!switched && (flags & kEscToG3) && p->g3CharSet != 0) {
    p->curCharSet = p->g3CharSet;
    switched = true;
  }

  if (flags & kEscReturnAfterChar) p->lexFlags |= kLexReturnAfterChar;
  else if (flags & kEscReturnAtBreak) p->lexFlags |= kLexReturnAtBreak;

  if (switched) WmlAnnounceCharSet(p->curCharSet, p);
}

// EUC-JP after a single shift b: the whole character when the bytes after
// it complete one, else b as a plain byte with the bytes looked at given
// back.
int DecodeEucJpShift(WmlProc *p, int b) {
  const int needed = b == kEucJpSs2 ? 1 : 2;
  const int last = b == kEucJpSs2 ? kKanaLast : kEucJpLeadLast;
  int t = 0;
  for (int i = 0; i < needed; ++i) {
    t = WmlNextByte(p->input);
    if (t < kEucJpLeadFirst || t > last) {
      GiveBack(p, static_cast<uint32_t>(t < 0 ? i : i + 1));
      return Single(p, b);
    }
  }
  p->lastCharBytes = static_cast<uint16_t>(1 + needed);
  return b == kEucJpSs2 ? t : Code16(kGetaMark);
}

// Whether b leads a pair (lead × 256 + trail) in the double-byte set cs.
bool LeadsPair(uint16_t cs, int b) {
  for (const LeadRanges &s : kLeadRanges) {
    if (s.charSet != cs) continue;
    for (int i = 0; i < s.count; ++i)
      if (b >= s.range[i].first && b <= s.range[i].last) return true;
    return false;
  }
  return false;
}

// A byte b (not SO, SI, ESC or the end of input) in character set cs.
int DecodeInSet(WmlProc *p, int b, uint16_t cs) {
  if ((cs & (kCsMultiByte | kCsIso2022)) == 0) {
    if ((cs & 0x7FFF) == kCsUnicode && b >= kC1First) return DecodeUnicodeSet(p, b);
    return Single(p, b);
  }
  switch (cs) {
    case kCsEucJp: {
      if (b == kEucJpSs2 || b == kEucJpSs3) return DecodeEucJpShift(p, b);
      if (b < kEucJpLeadFirst || b > kEucJpLeadLast) return Single(p, b);
      const int t = TakeTrail(p);
      return JisToShiftJis(b - 0x80, t - 0x80);
    }
    case kCsJis0208: {
      // Every byte starts a pair here; ESC ( B leads back to single bytes.
      const int t = TakeTrail(p);
      return JisToShiftJis(b, t);
    }
    default:
      break;
  }
  if (LeadsPair(cs, b)) {
    const int t = TakeTrail(p);
    return Code16(static_cast<unsigned>(b << 8 | t));
  }
  return Single(p, b);
}

// Everything past the plain-byte fast path of WmlGetChar.
int GetCharSlow(WmlProc *p, int b) {
  switch (b) {
    case kShiftOut:
      p->curCharSet = p->g1CharSet;  // also when g1 is none: single bytes then
      WmlAnnounceCharSet(p->curCharSet, p);
      p->lastCharBytes = kWmlLastCharShift | 1;
      return 0;
    case kEndOfInput:
      p->status |= kStatusEof;
      p->lastCharBytes = 0;
      return -1;
    case kShiftIn:
      p->curCharSet = p->docCharSet;
      WmlAnnounceCharSet(p->curCharSet, p);
      p->lastCharBytes = kWmlLastCharShift | 1;
      return 0;
    case kEscape:
      RunEscape(p);
      return 0;
    default:
      return DecodeInSet(p, b, p->curCharSet);
  }
}

}  // namespace

int WmlGetCharSlow(WmlProc *p, int b) { return GetCharSlow(p, b); }

namespace {

// The lead ranges as byte tables, one per double-byte set of kLeadRanges.
struct PairLeads {
  bool lead[std::size(kLeadRanges)][0x100];
};
constexpr PairLeads kPairLeads = [] {
  PairLeads t{};
  for (size_t s = 0; s < std::size(kLeadRanges); ++s)
    for (int i = 0; i < kLeadRanges[s].count; ++i)
      for (int b = kLeadRanges[s].range[i].first; b <= kLeadRanges[s].range[i].last; ++b)
        t.lead[s][b] = true;
  return t;
}();

}  // namespace

// What DecodeInSet gives from bytes that are all in the buffer already, so
// that none is read through a refill and none is given back: a pair of a
// double-byte set and of EUC-JP, a byte of a single-byte set that is no
// Unicode set, and a two- or three-byte UTF-8 sequence in a Unicode set
// (those two in WmlHighDecodeFor).  Everything else (C1 bytes, single
// shifts, four-byte and broken sequences, JIS X 0208) is left to the
// general path.
WmlHighDecode WmlMultiByteDecodeFor(uint16_t cs) {
  if (cs == kCsEucJp) return {kHighEucJp, nullptr};
  for (size_t s = 0; s < std::size(kLeadRanges); ++s)
    if (kLeadRanges[s].charSet == cs) return {kHighPair, kPairLeads.lead[s]};
  return {kHighNone, nullptr};
}

// Fast path of WmlGetChar for text from a byte of 0x80 or above at the head
// of the buffer (see WmlHighDecodeFor).
int WmlTakeHighChar(WmlProc *p) {
  WmlInput *in = p->input;
  if (p->status != 0 || in->remaining <= 0) return -1;
  const uint8_t *at = in->next;
  if (at[0] < 0x80) return -1;
  int length = 0;
  const int code = WmlDecodeHigh(WmlHighDecodeFor(p->curCharSet), at, in->remaining, &length);
  if (code < 0) return -1;
  in->remaining -= length;
  in->next += length;
  p->lastCharBytes = static_cast<uint16_t>(length);
  return code;
}

void WmlUngetChar(WmlProc *p) {
  GiveBack(p, p->lastCharBytes & static_cast<uint16_t>(~kWmlLastCharShift));
  p->lastCharBytes = 0;
}
