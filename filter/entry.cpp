// entry.cpp - the exported entry points: a thin C layer over the filter.
//
// Every entry point is a few lines that call the C++ side.  Nothing throws
// (the filter is built without exceptions) and no entry point keeps state
// outside the instance record.
#include <cstring>

#include "filter/filter.h"
#include "input/input.h"
#include "tables/wml_init.h"

namespace {

constexpr uint16_t kSaveSize = WML_SAVE_SIZE;

// The version marker: `version` points at a zero byte that the marker text
// follows, so read as a string it is empty.
constexpr char kVersionMarker[] = "\0QZR_VER=8.5.8.210.2512230113";

// Entries of WmlOverlayId, in table order (14, zeros included).
uint16_t OverlayFormatId(int entry) {
  return static_cast<uint16_t>(WmlOverlayId[entry * 36] | (WmlOverlayId[entry * 36 + 1] << 8));
}

void PutU16(void *out, uint16_t v) { std::memcpy(out, &v, 2); }

}  // namespace

extern "C" {

const char *const version = kVersionMarker;

WML_API void SODummy(void) {}
WML_API void VwStreamReadRecord(void) {}
WML_API void VwGetSectionDataFunc(void) {}
WML_API void VwSetSectionDataFunc(void) {}
WML_API int32_t VwDoSpecial(void) { return 0; }

WML_API void VwGetRtns(void **table, uint16_t n) {
  table[34] = nullptr;
  table[35] = nullptr;
  if (n == 0) return;
  void *const entries[18] = {
      reinterpret_cast<void *>(&VwStreamOpen),  reinterpret_cast<void *>(&VwStreamSection),
      reinterpret_cast<void *>(&VwStreamRead),  reinterpret_cast<void *>(&VwStreamTell),
      reinterpret_cast<void *>(&VwStreamSeek),  reinterpret_cast<void *>(&VwGetInfo),
      reinterpret_cast<void *>(&VwGetData),     reinterpret_cast<void *>(&VwSetData),
      reinterpret_cast<void *>(&VwLocalUp),     reinterpret_cast<void *>(&VwLocalDown),
      reinterpret_cast<void *>(&VwAllocProc),   reinterpret_cast<void *>(&VwFreeProc),
      reinterpret_cast<void *>(&VwSetUser),     reinterpret_cast<void *>(&VwSetSoRtn),
      reinterpret_cast<void *>(&VwStreamClose), nullptr,
      nullptr,                                  reinterpret_cast<void *>(&VwStreamReadRecord)};
  for (int i = 0; i < 18; ++i) table[i] = entries[i];
  if (n > 18) table[18] = reinterpret_cast<void *>(&VwDoSpecial);
  if (n > 22)
    for (int i = 19; i <= 22; ++i) table[i] = nullptr;
  if (n > 29)
    for (int i = 23; i <= 33; ++i) table[i] = nullptr;
}

WML_API uint16_t VwGetInfo(void *out, uint16_t id) {
  switch (id) {
    case 1: PutU16(out, kSaveSize); return 1;
    case 2: PutU16(out, static_cast<uint16_t>(offsetof(WmlProc, soRtns))); return 1;
    case 3: PutU16(out, static_cast<uint16_t>(sizeof(WmlInit))); return 1;
    case 4: PutU16(out, 400); return 1;
    case 5: PutU16(out, 440); return 1;
    case 6: PutU16(out, 14); return 1;
    case 7:
      for (int i = 0; i < 14; ++i) PutU16(static_cast<uint8_t *>(out) + 2 * i, OverlayFormatId(i));
      return 1;
    case 8: std::memcpy(out, __DATE__, 12); return 1;
    case 9: std::memcpy(out, __TIME__, 9); return 1;
    case 10:
    case 11: PutU16(out, 0); return 1;
    case 12: {
      const uint32_t v = 0x12345678u;
      std::memcpy(out, &v, 4);
      return 1;
    }
    case 13: {
      const uint32_t v = 0;
      std::memcpy(out, &v, 4);
      return 1;
    }
    default: return 0;
  }
}

WML_API WmlProc *VwAllocProc(void) {
  const uint64_t h = SYSNativeAlloc(WML_PROC_SIZE);
  if (h == 0) return nullptr;
  void *mem = SYSNativeLock(h);
  if (mem == nullptr) {  // an unlockable block is of no use: give it back
    SYSNativeFree(h);
    return nullptr;
  }
  std::memset(mem, 0, WML_PROC_SIZE);
  auto *p = static_cast<WmlProc *>(mem);
  p->procHandle = h;
  return p;
}

WML_API void VwFreeProc(WmlProc *p) {
  if (p == nullptr || p->procHandle == 0) return;
  const uint64_t h = p->procHandle;
  SYSNativeUnlock(h);
  SYSNativeFree(h);
}

WML_API void VwSetUser(uint64_t user1, uint64_t user2, WmlProc *p) {
  p->user1 = user1;
  p->user2 = user2;
}

WML_API void VwSetSoRtn(int16_t id, WmlRoutine routine, WmlProc *p) {
  if (routine == nullptr) routine = &SODummy;
  const int slot = WmlRoutineSlot(id);  // -1 outside 1..150 and for 119, 120
  if (slot < 0) return;
  p->soRtns[slot] = routine;
}

WML_API void VwLocalUp(HostFile file, WmlInput **out, WmlProc *p) {
  // With no place to store it an input would only leak: none is made.
  if (out != nullptr) *out = WmlInputCreate(file);
  // Every slot a routine id reaches gets the default routine, whether or not
  // the input could be had.
  for (const WmlSlotRange &r : kSlotRanges)
    for (int i = 0; i < r.count; ++i) p->soRtns[r.firstSlot + i] = &SODummy;
}

WML_API void VwLocalDown(WmlInput *in, HostFile *out) {
  HostFile f = WmlInputDestroy(in);
  if (out != nullptr) *out = f;
}

// A null save area is no area: nothing is copied either way.
WML_API void VwGetData(void *area, WmlProc *p) {
  if (area != nullptr) std::memcpy(area, p, kSaveSize);
}
WML_API void VwSetData(void *area, WmlProc *p) {
  if (area != nullptr) std::memcpy(p, area, kSaveSize);
}

// A host whose VwLocalUp answered null (the heap was exhausted) has no
// input: the calls that would read it answer without touching it, as they do
// when the position record is null.
WML_API int32_t VwStreamTell(WmlInput *in, void *position) {
  if (in == nullptr || position == nullptr) return -1;
  const uint32_t pos = WmlInputTell(in);
  std::memcpy(static_cast<uint8_t *>(position) + 4, &pos, 4);
  return 0;
}

WML_API int32_t VwStreamSeek(WmlInput *in, void *position) {
  if (in == nullptr || position == nullptr) return -1;
  uint32_t pos;
  std::memcpy(&pos, static_cast<const uint8_t *>(position) + 4, 4);
  return WmlInputSeek(in, pos, 0);
}

WML_API int32_t VwStreamOpen(WmlInput *in, uint16_t formatId, uint32_t, void *fileInfo,
                             WmlProc *p) {
  return WmlStreamOpen(in, formatId, fileInfo, p);
}
WML_API int32_t VwStreamSection(WmlInput *in, WmlProc *p) { return WmlStreamSection(in, p); }
WML_API int32_t VwStreamRead(WmlInput *in, WmlProc *p) {
  if (in == nullptr) return 0;
  return WmlStreamRead(in, p);
}
WML_API void VwStreamClose(WmlInput *in, WmlProc *p) { WmlStreamClose(in, p); }

}  // extern "C"
