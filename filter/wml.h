// wml.h - the filter's internal operations, by subsystem.
//
// Conventions: the instance comes last; failures set status bits and answer
// null, 0xFFFF or -1; nothing throws.  8-bit strings are zero-terminated and
// hold the low byte of each character.
#ifndef WML_H
#define WML_H

#include <cstdint>

#include "wml_out.h"
#include "wml_types.h"

// Fast paths are shortcuts beside the general code of a hot loop that make
// exactly the calls the general code makes, host memory included.  The
// filter is also built without them (WML_FAST_PATHS=0), and the tests
// require both builds to give the same traces.
#ifndef WML_FAST_PATHS
#define WML_FAST_PATHS 1
#endif
inline constexpr bool kWmlFastPaths = WML_FAST_PATHS != 0;

// --- instance record, record arrays, strings (filter/record.cpp) -----------
void *WmlArrayGet(uint16_t index, WmlRecordArray *a, uint16_t *status);
void *WmlArrayAppend(uint16_t *indexOut, WmlRecordArray *a, uint16_t *status);
void WmlArrayFree(WmlRecordArray *a);
void WmlArrayInit(WmlRecordArray *a, uint32_t elemSize, uint16_t growStep);
void *WmlAllocLocked(uint32_t size, uint64_t *handleOut, uint16_t *status);
void WmlFreeLocked(uint64_t handle);  // unlock and free a WmlAllocLocked block
void WmlUnlockArrays(WmlProc *p);
uint8_t WmlAddFontName(const char *name, WmlProc *p);
int WmlStrICmp(const char *a, const char *b);
int WmlStrNCmp(const char *a, const char *b, int n);
void WmlStrLower(char *s);

// --- stream lifecycle and read loop (filter/stream.cpp, filter/read.cpp) ----
int32_t WmlStreamOpen(WmlInput *in, uint16_t formatId, void *fileInfo, WmlProc *p);
int32_t WmlStreamSection(WmlInput *in, WmlProc *p);
void WmlStreamClose(WmlInput *in, WmlProc *p);
int32_t WmlStreamRead(WmlInput *in, WmlProc *p);

// --- buffered input (input/buffer.cpp) --------------------------------------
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

// --- character decoding (input/decode.cpp) ----------------------------------
// Next character as a signed 16-bit code widened to int: -1 end of input,
// 0 no character, otherwise the code (double-byte codes are negative).
// Records the bytes consumed in p->lastCharBytes.
int WmlGetChar(WmlProc *p);
// Gives back the character WmlGetChar returned last, all of its bytes.
// Nothing is given back after the end of input.
void WmlUngetChar(WmlProc *p);

// --- character sets (input/charset.cpp) -------------------------------------
uint32_t WmlHostCharSet(uint16_t id);
uint32_t WmlAnnounceCode(uint16_t id);           // 0x14B00000 for bit 0x1000
void WmlAnnounceCharSet(uint16_t id, WmlProc *p);  // SOSetCharSet(announce code)
void WmlEmitCharInSet(uint16_t code, WmlProc *p);

// --- lexer (lexer/) ---------------------------------------------------------
void WmlNextToken(WmlToken *tok, uint16_t *code, char *text, WmlProc *p);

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

// Fast path of the token reader for text.  When the next byte in the input
// buffer is plain text (kWmlPlainText) and nothing bars reading, takes it
// and answers it: WmlNextToken would have made of it a character token with
// that code and nothing else, the decoder recording one byte consumed.  It
// may skip the token reader's clearing of its text buffer, which a character
// token leaves untouched.  Otherwise takes nothing and answers -1; the
// general path then reads the next token (and refills the buffer).
inline int WmlTakePlainChar(WmlProc *p) {
  WmlInput *in = p->input;
  if (p->status != 0 || in->remaining <= 0 || p->curCharSet == kCsJis0208) return -1;
  const uint8_t b = *in->next;
  if (b >= 0x80 || !kWmlPlainText.plain[b]) return -1;
  --in->remaining;
  ++in->next;
  p->lastCharBytes = 1;
  return b;
}
uint16_t WmlReadEntity(char *buf, uint16_t cap, WmlProc *p);
int WmlReadValue(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                 WmlProc *p);
int WmlReadWord(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                WmlProc *p);
int WmlReadAttrValue(char *word, char *echo, uint16_t *echoPos, WmlProc *p);

// --- tag facts (tables/tag_info.cpp) ----------------------------------------
// Tag-table flags and format index of a tag id (0 for ids outside the table).
uint8_t WmlTagFlags(uint8_t tagId);
uint8_t WmlTagFormatIndex(uint8_t tagId);

// --- formatting state (format/) ---------------------------------------------
int16_t WmlPushElement(WmlStackEntry *e, WmlProc *p);
int16_t WmlPopElement(WmlStackEntry *e, WmlProc *p);
void WmlRemoveElement(int16_t index, WmlProc *p);

void WmlApplyCharAttr(uint16_t oldIndex, uint16_t newIndex, uint16_t mode, WmlProc *p);
uint16_t WmlInternCharAttr(const WmlCharAttr *r, WmlProc *p);
int32_t WmlParaBreak(WmlProc *p);
void WmlSetAlignment(uint16_t align, WmlProc *p);
void WmlEmitString(const char *text, WmlProc *p);
int32_t WmlAddString(const char *text, WmlProc *p);

int WmlEndElement(uint8_t tagId, uint8_t *formatIndex, WmlProc *p);

uint16_t WmlGetAttribute(uint16_t attrId, char *buf, uint16_t size, WmlProc *p);
uint16_t WmlGetAlignAttr(WmlProc *p);
uint32_t WmlParseLength(const char *text, uint16_t defUnit, const uint16_t *baseSize);

// --- element handling (elements/) -------------------------------------------
int WmlStartElement(WmlToken *tok, WmlProc *p);
void WmlCharFormatPath(WmlToken *tok, WmlProc *p);  // derive and intern the record
void WmlTableStart(WmlToken *tok, WmlProc *p);
void WmlRowStart(WmlProc *p);
void WmlCellStart(WmlToken *tok, WmlProc *p);
void WmlEmitTableRow(WmlProc *p);
void WmlTableEnd(WmlProc *p);
void WmlLinkStart(WmlProc *p);
void WmlImage(WmlProc *p);
uint16_t WmlScanTable(WmlProc *p);
uint32_t WmlCharWidth(uint16_t code, uint8_t size);

#endif  // WML_H
