// wml_out.h - the routine-slot map and typed calls of the host's output
// routines.
//
// Routines are installed by id (VwSetSoRtn) into fixed slots of soRtns.  A
// slot the host never filled holds SODummy; calling it is skipped and its
// answer reads as 0, which is what a do-nothing routine means.
#ifndef WML_OUT_H
#define WML_OUT_H

#include <cstdint>

#include "core/wml_types.h"

// Slot ranges of soRtns: slots firstSlot.. hold routine ids firstId.. in step.
struct WmlSlotRange {
  uint8_t firstSlot;
  uint8_t firstId;
  uint8_t count;
};

inline constexpr WmlSlotRange kSlotRanges[] = {
    {0, 1, 1},       {1, 138, 2},    {3, 129, 1},    {4, 146, 1},
    {5, 131, 2},     {7, 2, 25},     {32, 135, 2},   {34, 27, 4},
    {38, 113, 1},    {39, 109, 4},   {43, 31, 5},    {48, 104, 1},
    {49, 36, 34},    {83, 122, 1},   {84, 70, 6},    {90, 114, 1},
    {91, 76, 28},    {119, 105, 4},  {123, 115, 4},  {129, 121, 1},
    {130, 123, 6},   {136, 130, 1},  {137, 133, 2},  {139, 137, 1},
    {140, 140, 1},   {141, 143, 1},  {142, 141, 2},  {144, 144, 2},
    {146, 147, 4},
};

// Slot of a routine id, or -1 for an id without a slot (0, 119, 120, >150).
constexpr int WmlRoutineSlot(int id) {
  for (const WmlSlotRange &r : kSlotRanges)
    if (id >= r.firstId && id < r.firstId + r.count) return r.firstSlot + (id - r.firstId);
  return -1;
}

enum WmlRoutineSlotId : int {
#define WML_ROUTINE(id, name, shape, size) kRtn##name = WML_ID_##name,
#include "wmlroutines.def"
#undef WML_ROUTINE
};

// Calls routine Id with its own arguments followed by the user words.
template <int Id, typename... A>
inline int32_t WmlCall(WmlProc *p, A... args) {
  constexpr int slot = WmlRoutineSlot(Id);
  static_assert(slot >= 0, "routine id without a slot");
  WmlRoutine f = p->soRtns[slot];
  if (f == nullptr || f == &SODummy) return 0;
  using Fn = int32_t (*)(A..., uint64_t, uint64_t);
  return reinterpret_cast<Fn>(f)(args..., p->user1, p->user2);
}

// The function installed for routine Id, typed, or null when none is (the
// calls are then skipped), for a loop that makes many calls of one routine:
// slots and user words do not change while the filter reads.
template <int Id, typename... A>
inline auto WmlRoutineOf(const WmlProc *p) -> int32_t (*)(A..., uint64_t, uint64_t) {
  constexpr int slot = WmlRoutineSlot(Id);
  static_assert(slot >= 0, "routine id without a slot");
  WmlRoutine f = p->soRtns[slot];
  if (f == nullptr || f == &SODummy) return nullptr;
  return reinterpret_cast<int32_t (*)(A..., uint64_t, uint64_t)>(f);
}

inline void soEmitChar(WmlProc *p, uint32_t code) { WmlCall<kRtnSOEmitChar, uint32_t>(p, code); }
inline void soEmitSpecialChar(WmlProc *p, uint32_t kind) {
  WmlCall<kRtnSOEmitSpecialChar, uint32_t>(p, kind);
}
inline void soSetCharHeight(WmlProc *p, uint32_t halfPoints) {
  WmlCall<kRtnSOSetCharHeight, uint32_t>(p, halfPoints);
}
inline int32_t soEmitBreak(WmlProc *p, uint32_t kind) {
  return WmlCall<kRtnSOEmitBreak, uint32_t, uint32_t>(p, kind, 0u);
}
inline void soSetSectionInfo(WmlProc *p) {
  WmlCall<kRtnSOSetSectionInfo, uint32_t, uint32_t, uint32_t>(p, 0u, 0u, 0u);
}
inline void soAbort(WmlProc *p, uint32_t code) { WmlCall<kRtnSOAbort, uint32_t>(p, code); }
inline void soSelectFont(WmlProc *p, uint32_t font) { WmlCall<kRtnSOSelectFont, uint32_t>(p, font); }
inline void soSelectFontByName(WmlProc *p, const char *name) {
  WmlCall<kRtnSOSelectFontByName, uint32_t, const char *>(p, 1u, name);
}
inline void soFontTableBegin(WmlProc *p) { WmlCall<kRtnSOFontTableBegin>(p); }
inline void soFontTableEntry(WmlProc *p, uint32_t a, uint32_t b, const char *name) {
  WmlCall<kRtnSOFontTableEntry, uint32_t, uint32_t, const char *>(p, a, b, name);
}
inline void soFontTableEnd(WmlProc *p) { WmlCall<kRtnSOFontTableEnd>(p); }
inline void soTableBegin(WmlProc *p) { WmlCall<kRtnSOTableBegin>(p); }
inline void soTableEnd(WmlProc *p) { WmlCall<kRtnSOTableEnd>(p); }
inline void soEmitGraphic(WmlProc *p, const void *record) {
  WmlCall<kRtnSOEmitGraphic, const void *>(p, record);
}
inline void soTaggedRangeBegin(WmlProc *p, uint32_t kind, uint32_t number, const void *record) {
  WmlCall<kRtnSOTaggedRangeBegin, uint32_t, uint32_t, const void *>(p, kind, number, record);
}
inline void soTaggedRangeEnd(WmlProc *p, uint32_t kind, uint32_t number) {
  WmlCall<kRtnSOTaggedRangeEnd, uint32_t, uint32_t>(p, kind, number);
}
inline void soAddString(WmlProc *p, const uint16_t *text, uint32_t length, uint32_t *id) {
  WmlCall<kRtnSOAddString, const uint16_t *, uint32_t, uint32_t, uint32_t *>(p, text, WML_STRING_FLAGS,
                                                                           length, id);
}
inline void soSetRowFormat(WmlProc *p, const void *record) {
  WmlCall<kRtnSOSetRowFormat, const void *>(p, record);
}
inline void soSetTextColor(WmlProc *p, uint32_t color) {
  WmlCall<kRtnSOSetTextColor, uint32_t, uint32_t>(p, 0u, color);
}
inline void soSetCharSet(WmlProc *p, uint32_t hostCode) {
  WmlCall<kRtnSOSetCharSet, uint32_t>(p, hostCode);
}
inline void soLinkDefBegin(WmlProc *p, uint32_t *reference) {
  WmlCall<kRtnSOLinkDefBegin, uint32_t *>(p, reference);
}
inline void soSetCellFormat(WmlProc *p, const void *record) {
  WmlCall<kRtnSOSetCellFormat, const void *>(p, record);
}
inline void soSetProperty(WmlProc *p, uint32_t kind, uint32_t value, uint32_t flag,
                          uint32_t extra) {
  WmlCall<kRtnSOSetProperty, uint32_t, uint32_t, uint32_t, uint32_t>(p, kind, value, flag, extra);
}
inline void soSetSectionOption(WmlProc *p, uint32_t option) {
  WmlCall<kRtnSOSetSectionOption, uint32_t>(p, option);
}
inline void soLinkDefItem(WmlProc *p, uint32_t stringId) {
  WmlCall<kRtnSOLinkDefItem, uint32_t, uint32_t, uint32_t>(p, WML_LINKDEF_URL, stringId, 0u);
}
inline void soLinkDefEnd(WmlProc *p) { WmlCall<kRtnSOLinkDefEnd>(p); }

#endif  // WML_OUT_H
