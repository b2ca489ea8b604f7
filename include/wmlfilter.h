/*
 * wmlfilter.h - the C interface of the WML document filter plug-in.
 *
 * The filter is a shared library (libwmlfilter.so).  A host loads it, takes
 * the entry points from VwGetRtns and drives one instance per document.  The
 * host provides the six host services declared at the end of this header.
 *
 * All integers are fixed-width.  WmlProc and WmlInput are opaque to hosts.
 */
#ifndef WMLFILTER_H
#define WMLFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WML_BUILDING_FILTER)
#define WML_API __attribute__((visibility("default")))
#else
#define WML_API
#endif

typedef struct WmlProc WmlProc;
typedef struct WmlInput WmlInput;

/* The host's file handle: a pointer to a host object whose first nine members
 * are these operation pointers.  Each operation takes the handle itself first.
 * Positions 0, 2 and 6 are never called by the filter; 7 and 8 may be null. */
typedef struct WmlHostFileOps *HostFile;
struct WmlHostFileOps {
  void (*unused0)(void);
  int32_t (*read)(HostFile file, void *buf, uint32_t count, uint32_t *bytesRead);
  void (*unused2)(void);
  int32_t (*seek)(HostFile file, uint16_t mode, uint32_t pos);
  int32_t (*tell)(HostFile file, uint32_t *pos);
  int32_t (*getInfo)(HostFile file, uint32_t infoId, void *data);
  void (*unused6)(void);
  int32_t (*seek64)(HostFile file, uint16_t mode, uint64_t pos);
  int32_t (*tell64)(HostFile file, uint64_t *pos);
};

/* Generic routine pointer as stored in the routine table.  Every output
 * routine is called through its own type:
 *   int32_t routine(<own arguments>, uint64_t user1, uint64_t user2)
 * with integers passed as uint32_t and records or strings as pointers. */
typedef void (*WmlRoutine)(void);

/* Sizes fixed by the interface. */
#define WML_SAVE_SIZE 516u
#define WML_PROC_SIZE 2448u
#define WML_INIT_SIZE 9504u
#define WML_OVERLAY_SIZE 504u
#define WML_ENTRY_TABLE_SIZE 36u
#define WML_FILE_INFO_MIN 64u
#define WML_ABORT_CODE 461u

/* Break kinds passed to SOEmitBreak. */
#define WML_BREAK_PARA 1u
#define WML_BREAK_END 2u
#define WML_BREAK_ROW 19u
#define WML_BREAK_CELL 20u

/* Output routine ids (VwSetSoRtn), one per routine of wmlroutines.def:
 * WML_ID_SOEmitChar, WML_ID_SOEmitBreak, ... */
enum WmlRoutineId {
#define WML_ROUTINE(id, name, shape, size) WML_ID_##name = id,
#include "wmlroutines.def"
#undef WML_ROUTINE
  WML_ID_NONE = 0
};

/* Kinds of SOEmitSpecialChar. */
#define WML_SPECIAL_TAB 1u
#define WML_SPECIAL_CARD_SEPARATOR 4u

/* Kinds of SOTaggedRangeBegin/End.  A card's range number is the input
 * position just after its start tag (WML_POSITION_NONE at the end of the
 * input); a link's is its number in the document, from 1. */
#define WML_RANGE_CARD 0xA0010004u
#define WML_RANGE_LINK 0x8003000Cu
#define WML_POSITION_NONE 0xFFFFFFFFu

/* SOSetProperty(kind, value, flag, extra). */
#define WML_PROP_STYLE 8u     /* value: a WML_STYLE_*; flag 1 on, 0 off */
#define WML_PROP_ALIGN 12u    /* value: a WML_ALIGN_* */
#define WML_PROP_PARA_END 20u /* extra 2 */
#define WML_PROP_FLOW 88u     /* value: a WML_FLOW_* */
#define WML_STYLE_BOLD 2u
#define WML_STYLE_ITALIC 3u
#define WML_STYLE_UNDERLINE 4u
#define WML_ALIGN_LEFT 1u
#define WML_ALIGN_RIGHT 2u
#define WML_ALIGN_CENTER 3u
#define WML_ALIGN_JUSTIFY 4u
#define WML_FLOW_NORMAL 540u
#define WML_FLOW_PRE 1170u

/* SOSetCharHeight: half-points of the normal text size. */
#define WML_HEIGHT_NORMAL 24u

/* SOSetCharSet: under this host code, character codes are Unicode code
 * points (16 bits); under any other, bytes of the set it names. */
#define WML_HOST_UNICODE 0x14B00000u

/* SOAddString's flags word, and SOLinkDefItem's kind of item (a URL). */
#define WML_STRING_FLAGS 0x30100u
#define WML_LINKDEF_URL 128u

/* Byte offsets of the 32-bit little-endian words a host reads in the
 * routines' records (sizes in wmlroutines.def). */
#define WML_LINK_FLAGS 0u       /* SOTaggedRangeBegin of a link: 1 with a title, and WML_LINK_DO */
#define WML_LINK_REFERENCE 4u   /*   the reference word of its URL, 0 without */
#define WML_LINK_TITLE 8u       /*   the title's string id */
#define WML_GRAPHIC_SIZE 0u     /* SOEmitGraphic: the record's size */
#define WML_GRAPHIC_HAS_ALT 4u  /*   4 with alternative text */
#define WML_GRAPHIC_HEIGHT 20u  /*   twips, or a negated percentage */
#define WML_GRAPHIC_WIDTH 24u
#define WML_GRAPHIC_UNSIZED 140u   /* 0 when both sides are given, else 4 */
#define WML_GRAPHIC_REFERENCE 160u /* the reference word of its source URL */
#define WML_GRAPHIC_ALT 168u       /* the alternative text's string id */
#define WML_CELL_SIZE 0u           /* SOSetCellFormat: the record's size */
#define WML_CELL_WIDTH 16u         /*   the column's width in twips */

/* Format ids (VwStreamOpen), one per variant the filter reads. */
#define WML_FORMAT_INTERNET 1151u
#define WML_FORMAT_BIG5 1154u
#define WML_FORMAT_CHINESE_EUC 1155u
#define WML_FORMAT_GB 1156u
#define WML_FORMAT_CP1251 1157u
#define WML_FORMAT_KOI8R 1158u
#define WML_FORMAT_JIS 1159u
#define WML_FORMAT_SHIFT_JIS 1160u
#define WML_FORMAT_EUC_JP 1161u
#define WML_FORMAT_KOREAN 1162u
#define WML_FORMAT_CENTRAL_EUROPEAN 1163u

/* Exported entry points. */
WML_API void VwGetRtns(void **table, uint16_t n);
WML_API uint16_t VwGetInfo(void *out, uint16_t id);
WML_API WmlProc *VwAllocProc(void);
WML_API void VwFreeProc(WmlProc *proc);
WML_API void VwSetUser(uint64_t user1, uint64_t user2, WmlProc *proc);
WML_API void VwSetSoRtn(int16_t id, WmlRoutine routine, WmlProc *proc);
WML_API void VwLocalUp(HostFile file, WmlInput **out, WmlProc *proc);
WML_API void VwLocalDown(WmlInput *input, HostFile *out);
WML_API void VwGetData(void *area, WmlProc *proc);
WML_API void VwSetData(void *area, WmlProc *proc);
WML_API int32_t VwStreamTell(WmlInput *input, void *position);
WML_API int32_t VwStreamSeek(WmlInput *input, void *position);
WML_API int32_t VwStreamOpen(WmlInput *input, uint16_t formatId, uint32_t ignored,
                             void *fileInfo, WmlProc *proc);
WML_API int32_t VwStreamSection(WmlInput *input, WmlProc *proc);
WML_API int32_t VwStreamRead(WmlInput *input, WmlProc *proc);
WML_API void VwStreamClose(WmlInput *input, WmlProc *proc);
WML_API int32_t VwDoSpecial(void);
WML_API void VwStreamReadRecord(void);
WML_API void VwGetSectionDataFunc(void);
WML_API void VwSetSectionDataFunc(void);
WML_API void SODummy(void);

/* Exported constant data. */
WML_API extern const uint8_t WmlOverlayId[WML_OVERLAY_SIZE];
WML_API extern const char *const version;
/* WmlInit is exported as WML_INIT_SIZE bytes of constant tables; its layout
 * is private to the filter. */

/* Entry table positions filled by VwGetRtns. */
enum {
  WML_RTN_STREAM_OPEN = 0,
  WML_RTN_STREAM_SECTION = 1,
  WML_RTN_STREAM_READ = 2,
  WML_RTN_STREAM_TELL = 3,
  WML_RTN_STREAM_SEEK = 4,
  WML_RTN_GET_INFO = 5,
  WML_RTN_GET_DATA = 6,
  WML_RTN_SET_DATA = 7,
  WML_RTN_LOCAL_UP = 8,
  WML_RTN_LOCAL_DOWN = 9,
  WML_RTN_ALLOC_PROC = 10,
  WML_RTN_FREE_PROC = 11,
  WML_RTN_SET_USER = 12,
  WML_RTN_SET_SO_RTN = 13,
  WML_RTN_STREAM_CLOSE = 14,
  WML_RTN_STREAM_READ_RECORD = 17,
  WML_RTN_DO_SPECIAL = 18
};

/* Global options the filter asks for with UTGetGlobalOption (a 16-byte value
 * area, its size word holding 16; result 0 = answered, the value's first
 * 32-bit word then holding the setting).
 *
 * WML_OPTION_BUFFER_KB: the input buffer size in kilobytes (2048 bytes when
 * unanswered, 0 or above 65536).
 *
 * WML_OPTION_NAVIGATION: non-zero turns WML navigation on for the documents
 * opened after (asked at each VwStreamOpen).  Unanswered or 0, nothing
 * changes.  On, the filter also knows anchor, do, go, prev, refresh, noop,
 * postfield, setvar, onevent and timer:
 *   - an anchor is a link as an a element makes it, to the href of the first
 *     go inside it (or to WML_NAV_BACK_URL when its task is prev), with the
 *     anchor's title; one whose task is refresh or noop, or that has none
 *     before its end (or its card's), stays text;
 *   - a do inside a card whose task is a go (or prev) is a link on a line of
 *     its own, the do's label (its type when it has no label) its text; its
 *     range record's first word has WML_LINK_DO set.  A do outside a card
 *     gives nothing;
 *   - the tasks and postfield, setvar, onevent and timer give nothing;
 *   - variable references ($name, $(name), $(name:e)) are text as written,
 *     '$' included; "$$" is still one '$'. */
#define WML_OPTION_BUFFER_KB 112u
#define WML_OPTION_NAVIGATION 0x0A01u
/* The URL of a link whose task is prev: back to the card before. */
#define WML_NAV_BACK_URL "wml:prev"
/* First word of a link's range record (SOTaggedRangeBegin): bit 0x1, the
 * link has a title; bit 0x2, the link is a do's (navigation only). */
#define WML_LINK_DO 0x2u

/* Host services: provided by the host, resolved when the filter is loaded. */
uint64_t SYSNativeAlloc(uint32_t size);
void *SYSNativeLock(uint64_t handle);
void SYSNativeUnlock(uint64_t handle);
uint64_t SYSNativeReAlloc(uint64_t handle, uint32_t size);
void SYSNativeFree(uint64_t handle);
int32_t UTGetGlobalOption(uint32_t id, void *value, uint32_t *size);

#ifdef __cplusplus
}
#endif

#endif /* WMLFILTER_H */
