// wml_types.h - the records every part of the filter shares.
//
// WmlProc is the per-instance record.  Its first WML_SAVE_SIZE bytes are the
// save area that the host copies out and back in between reads: everything
// that places the parse lives there.  Data that only grows during a stream
// lives in host memory in record arrays, referred to by index.
#ifndef WML_TYPES_H
#define WML_TYPES_H

#include <cstddef>
#include <cstdint>

#include "wmlfilter.h"

// ---------------------------------------------------------------------------
// Status bits of WmlProc::status.  Sticky within one entry-point call; the
// read loop is the only place that acts on them.
enum : uint16_t {
  kStatusEof = 0x0001,        // end of input latched by the decoder
  kStatusStop = 0x0002,       // an output routine asked to stop
  kStatusAllocFail = 0x0100,  // host allocation failed
  kStatusLockFail = 0x0200,   // host lock failed
};

// Parse-state bits of WmlProc::stateFlags.
enum : uint32_t {
  kStatePre = 0x0001,       // preformatted text (pre)
  kStatePreRaw = 0x0008,    // preformatted text in which '<' opens no tag
  kStateAnchorLink = 0x0020,  // the open link is an anchor's (navigation)
  kStateLink = 0x0040,      // inside a link
  kStateSelect = 0x0100,    // inside select
  kStateHead = 0x0400,      // inside head
  kStateCard = 0x0800,      // inside card
  kStateWml = 0x1000,       // inside wml
  kStateTable = 0x4000,     // inside table
  kStateCell = 0x8000,      // inside a table cell
};

// lexFlags bits set by the decoder.
enum : uint16_t {
  kLexReturnAfterChar = 0x20,   // back to the document set after the next char
  kLexReturnAtBreak = 0x40,     // back to the document set at the next break
};

// Token kind bits.
enum : uint8_t {
  kTokChar = 0x01,
  kTokEntity = 0x02,
  kTokStart = 0x04,
  kTokEnd = 0x08,
  kTokSlash = 0x10,
  kTokNumRef = 0x20,
  kTokMeta = 0x0D,  // char + start + end: a META tag, read as an ignored char
};

// Tag-table flag bits.
enum : uint8_t {
  kTagContainer = 0x01,   // end tag closes down to the nearest open one
  kTagTopOnly = 0x02,     // end tag honoured only when on top
  kTagEmpty = 0x04,       // never on the stack; end tags ignored
  kTagTableRow = 0x08,    // td, tr
  kTagCharFormat = 0x10,  // character-format element
  kTagInPre = 0x20,       // navigation table only: kept inside preformatted text
};

// Tag ids.
enum : uint8_t {
  kTagA = 1, kTagB = 2, kTagBig = 3, kTagBr = 4, kTagCard = 5, kTagCenter = 6,
  kTagEm = 7, kTagHead = 8, kTagI = 9, kTagImg = 10, kTagInput = 11,
  kTagLang = 12, kTagMeta = 13, kTagOption = 14, kTagP = 15, kTagPre = 16,
  kTagSelect = 17, kTagSmall = 18, kTagStrong = 19, kTagTable = 20,
  kTagTd = 21, kTagText = 22, kTagTitle = 23, kTagTr = 24, kTagU = 25,
  kTagWml = 26,
  kTagCount = 27,  // entries of the tag table, entry 0 included
  // The navigation elements, known only when the host turns WML navigation
  // on (WML_OPTION_NAVIGATION); their ids follow the tag table's.
  kTagAnchor = 27, kTagDo = 28, kTagGo = 29, kTagNoop = 30, kTagOnevent = 31,
  kTagPostfield = 32, kTagPrev = 33, kTagRefresh = 34, kTagSetvar = 35,
  kTagTimer = 36,
  kTagNavEnd = 37,  // one above the last navigation id
};

// Attribute ids used by the element handlers.
enum : uint16_t {
  kAttrAlign = 2, kAttrAlt = 3, kAttrColumns = 5, kAttrContent = 6,
  kAttrHeight = 9, kAttrHref = 10, kAttrHttpEquiv = 12, kAttrSrc = 26,
  kAttrTitle = 28, kAttrType = 30, kAttrWidth = 36,
  kAttrCount = 38,
  kAttrLabel = 39,  // navigation only: a do's label
};

// Alignment codes.
enum : uint16_t {
  kAlignLeft = 0x02, kAlignCenter = 0x04, kAlignRight = 0x08,
  kAlignJustify = 0x10,
};

// Well-known character-set ids and host codes.
enum : uint16_t {
  kCsUnicode = 0x1000,
  kCsAscii = 0x9000,
  kCsEucJp = 0x2004,
  kCsShiftJis = 0x2005,
  kCsBig5 = 0x2006,
  kCsChineseEuc = 0x2007,
  kCsGb2312 = 0x2008,
  kCsKorean = 0x2009,
  kCsJis0208 = 0x4003,
  kCsIso2022Jp = 0x401B,
};
constexpr uint32_t kHostNoCharSet = WML_HOST_UNICODE;

constexpr uint16_t kNoIndex = 0xFFFF;
constexpr int kElemMax = 40;
constexpr int kAttrListMax = 17;
constexpr int kMaxColumns = 64;
constexpr uint32_t kTextBlockSize = 1024;

// ---------------------------------------------------------------------------
// One open element.  A start-tag token has the same layout, so the read loop
// pushes it unchanged.
struct WmlStackEntry {
  uint8_t tagId;
  uint8_t kind;
  uint16_t charAttrIndex;
  uint8_t formatIndex;
  uint8_t pad;
};
static_assert(sizeof(WmlStackEntry) == 6);
using WmlToken = WmlStackEntry;

// A character-attribute record, stored once per distinct combination in
// charAttrArray.  Identity ignores styleNo.
struct WmlCharAttr {
  uint8_t styleNo;
  uint8_t size;         // points
  uint8_t pad[2];
  uint32_t styleFlags;  // 0x10000 bold, 0x20000 italic, 0x40000 underline
  uint32_t stateBits;   // bits carried into stateFlags
  int16_t level;
  uint8_t font;
  uint8_t layout;       // bits 0-4 alignment, 0x20 normal flow, 0x40 pre flow
};
static_assert(sizeof(WmlCharAttr) == 16);
static_assert(offsetof(WmlCharAttr, styleFlags) == 4);
static_assert(offsetof(WmlCharAttr, font) == 14);

// The measured geometry of one table, keyed by the position of its start tag.
struct WmlTableRec {
  uint32_t tablePos;
  uint16_t columns;
  uint32_t borderWidth;
  uint32_t rowSetting;
  uint32_t colWidth[kMaxColumns];
  uint16_t tableFlags;  // 0x0100 left, 0x0200 right, 0x0400 centre
  uint8_t reserved[10];
};
static_assert(sizeof(WmlTableRec) == 284);

// Attribute position of the tag read last.
struct WmlAttrPos {
  uint16_t attrId;
  int32_t valuePos;  // just after '='; 0 = no value; -1 = taken at end of input
};

// One character of an attribute value as the value readers keep it beside
// the value's 8-bit word (which holds only each character's low byte): its
// code, and whether it was read from the document or stands for a
// reference.  The code is the decoder's 16-bit code, or a code point; a
// character past U+FFFF (from a Unicode set or a numeric reference) keeps
// its code point here and becomes two UTF-16 units where the host receives
// it.  A kept value ends at its first entry of code 0.
struct WmlValueChar {
  uint32_t code;
  uint32_t kind;
};
enum : uint16_t {
  kValueDoc = 0,    // the code the decoder returned
  kValueRef = 1,    // a named or numeric reference's code point
  kValueShift = 3,  // code 0 from a shift function or an escape sequence,
                    // left out of the kept value (the value goes on)
};

// A growable array of fixed-size records in one host memory block.  Callers
// keep indices: a pointer to an element is valid only until the array is
// unlocked or grows.
struct WmlRecordArray {
  uint32_t elemSize;
  uint16_t growStep;
  uint16_t capacity;
  uint16_t count;
  uint64_t memHandle;
  uint8_t *lockedPtr;
};

// A host memory block held for the duration of one call.
struct WmlBlock {
  uint64_t handle;
  uint8_t *ptr;
};

// The buffered input over a host file.  Lives from VwLocalUp to VwLocalDown.
struct WmlInput {
  int32_t remaining;  // unread bytes of the buffer; -1 transiently when dry
  uint32_t filled;    // bytes the last read placed in the buffer
  uint64_t basePos;   // file offset of the buffer's first byte
  uint8_t *next;      // next unread byte
  HostFile file;
  uint8_t *buffer;
  uint32_t bufSize;
};

// ---------------------------------------------------------------------------
struct WmlProc {
  // --- save area (WML_SAVE_SIZE bytes) ------------------------------------
  int16_t firstCard;
  uint16_t lexFlags;
  uint16_t curCharSet;
  uint16_t g1CharSet;
  uint16_t g2CharSet;
  uint16_t g3CharSet;
  uint16_t linkCount;
  WmlStackEntry elemStack[kElemMax];
  int16_t elemTop;
  uint16_t curAlign;
  uint16_t baseFontSize;
  uint32_t stateFlags;
  uint32_t textColor;
  uint32_t linkColor;
  uint32_t backColor;
  uint16_t lastChar;
  uint16_t lastStartTag;
  uint32_t tableBackColor;
  uint16_t curTableIndex;
  uint16_t rowCount;
  uint16_t colIndex;
  uint8_t saveSpare[WML_SAVE_SIZE - 290];
  // --- end of the save area -----------------------------------------------
  WmlInput *input;
  uint16_t docCharSet;
  uint16_t status;
  uint16_t attrCount;
  WmlAttrPos attrList[kAttrListMax];
  WmlTableRec *curTable;
  uint16_t cellFlags[kMaxColumns];
  uint32_t cellColor[kMaxColumns];
  WmlRecordArray tableArray;
  WmlRecordArray charAttrArray;
  WmlRecordArray fontArray;
  WmlCharAttr defaultCharAttr;
  WmlBlock workBuf;
  uint16_t fileId;
  // Bytes the decoder consumed for the last character it returned, so that a
  // reader can give that character back whole, with the top bit set when it
  // was a shift function or an escape sequence.  Valid until the next read.
  uint16_t lastCharBytes;
  // What the table lookup knows of tableArray, so that a table start met for
  // the first time costs no walk over the records: every stored tablePos is
  // at most tableMaxPos, and records 0 to tableOrdered - 1 are complete with
  // strictly rising positions.  Both are recomputed from zero whenever the
  // array is found empty.  tableProbes counts the records the lookups have
  // compared, for tests and benchmarks that check its cost.
  uint32_t tableMaxPos;
  // The token reader's text buffer known to be all zero in its first 1023
  // bytes (the token before wrote nothing into it), or null.  Whoever hands
  // the token reader a buffer it has not seen, or writes into one, clears it.
  char *lexCleanText;
  uint32_t tableProbes;
  uint16_t tableOrdered;
  // When lexCleanText is set: how many of its first bytes the token before
  // may have written (the rest of its 1023 bytes are zero).
  uint16_t lexDirtyText;
  WmlRoutine soRtns[150];
  uint64_t user1;
  uint64_t user2;
  uint64_t procHandle;
  // WML navigation (anchor, do and their tasks, variables kept as written)
  // is on: the host's WML_OPTION_NAVIGATION, asked at each stream open.
  uint8_t navigation;
  // Non-zero while an element reads ahead for its task: the decoder's
  // character-set switches are not announced, since the input is read
  // again from where the reading ahead began.
  uint8_t readingAhead;
  uint8_t tailSpare[2];
  // Code point of the last character the decoder read from a UTF-8
  // sequence past U+FFFF, which it returns as U+FFFD; valid while
  // lastCharBytes is 4 (see WmlWideChar).
  uint32_t wideChar;
};

static_assert(offsetof(WmlProc, colIndex) == 288);
static_assert(offsetof(WmlProc, input) == WML_SAVE_SIZE + 4);
static_assert(offsetof(WmlProc, lastCharBytes) == 1194);
static_assert(offsetof(WmlProc, lexCleanText) == 1200);
static_assert(offsetof(WmlProc, tableOrdered) == 1212);
static_assert(offsetof(WmlProc, lexDirtyText) == 1214);
static_assert(offsetof(WmlProc, soRtns) == 1216);
static_assert(offsetof(WmlProc, procHandle) == 2432);
static_assert(offsetof(WmlProc, wideChar) == 2444);
static_assert(sizeof(WmlProc) == WML_PROC_SIZE);

#endif  // WML_TYPES_H
