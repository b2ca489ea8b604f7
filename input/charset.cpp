// charset.cpp - character-set ids, their host codes and announcements.
//
// Inside the filter a character set is a 16-bit id; the host knows sets by
// 32-bit codes.  Ids with bit 0x1000 have no code of their own: the host is
// told kHostNoCharSet, under which character values are Unicode code points.
#include <algorithm>
#include <iterator>

#include "input/input.h"

namespace {

constexpr uint16_t kCsNoHostCode = 0x1000;  // id bit: announced as kHostNoCharSet

struct HostCodeRow {
  uint16_t id;
  uint32_t hostCode;
};

// Sorted by id; ids not listed have no code of their own.
constexpr HostCodeRow kHostCodes[] = {
    {0x2004, 0x13A40000},  // EUC-JP, delivered as Shift-JIS codes
    {0x2005, 0x13A40000},  // Shift-JIS
    {0x2006, 0x13B60000},  // Big5
    {0x2007, 0x14B00000},  // Chinese EUC
    {0x2008, 0x13A80000},  // GB 2312
    {0x2009, 0x13B50000},  // Korean
    {0x201C, 0x15510000},  // ISO-2022-KR
    {0x4003, 0x13A40000},  // JIS X 0208, delivered as Shift-JIS codes
    {0x401A, 0x15510000},
    {0x401B, 0x0F0C0000},  // ISO-2022-JP
    {0x8001, 0x14E20100},  // windows-1250
    {0x800A, 0x14E30100},  // windows-1251
    {0x800B, 0x000A0101},  // KOI8-R
    {0x800C, 0x00080101},  // ISO-8859-1
    {0x800D, 0x00080102},  // ISO-8859-2
    {0x800E, 0x00080103},  // ISO-8859-3
    {0x800F, 0x00080104},  // ISO-8859-4
    {0x8010, 0x00080105},  // ISO-8859-5
    {0x8011, 0x00080106},  // ISO-8859-6
    {0x8012, 0x00080107},  // ISO-8859-7
    {0x8013, 0x00080108},  // ISO-8859-8
    {0x8014, 0x00080109},  // ISO-8859-9
    {0x8015, 0x14E50100},  // windows-1253
    {0x8016, 0x14E60100},  // windows-1254
    {0x8017, 0x14E70100},  // windows-1255
    {0x8018, 0x14E80100},  // windows-1256
    {0x8019, 0x14E90100},  // windows-1257
    {0x801D, 0x80000100},  // Mac Roman
    {0x801E, 0x80030100},  // Mac Turkish
    {0x801F, 0x80050100},
    {0x8020, 0x80060100},  // Mac Greek
    {0x8021, 0x80070100},  // Mac Central European
    {0x8022, 0x80080100},
    {0x8023, 0x80090100},
    {0x8024, 0x800A0100},
};

constexpr bool IdLess(const HostCodeRow &a, const HostCodeRow &b) { return a.id < b.id; }
static_assert(std::size(kHostCodes) == 35);
static_assert(std::is_sorted(std::begin(kHostCodes), std::end(kHostCodes), IdLess));

}  // namespace

uint32_t WmlHostCharSet(uint16_t id) {
  const HostCodeRow key{id, 0};
  const HostCodeRow *row =
      std::lower_bound(std::begin(kHostCodes), std::end(kHostCodes), key, IdLess);
  return row != std::end(kHostCodes) && row->id == id ? row->hostCode : kHostNoCharSet;
}

uint32_t WmlAnnounceCode(uint16_t id) {
  return (id & kCsNoHostCode) != 0 ? kHostNoCharSet : WmlHostCharSet(id);
}

// While an element reads ahead the host is told nothing: the input is read
// again from where the reading ahead began, and the switches with it.
void WmlAnnounceCharSet(uint16_t id, WmlProc *p) {
  if (p->readingAhead) return;
  soSetCharSet(p, WmlAnnounceCode(id));
}

// Emits a Unicode code point (from an entity or a numeric reference) while
// any set is current.  Under a set with a host code of its own the host is
// switched to code points for exactly this one character and then back;
// curCharSet does not change.
void WmlEmitCharInSet(uint16_t code, WmlProc *p) {
  const uint32_t h = WmlAnnounceCode(p->curCharSet);
  if (h == kHostNoCharSet) {
    soEmitChar(p, code);
    return;
  }
  soSetCharSet(p, kHostNoCharSet);
  soEmitChar(p, code);
  soSetCharSet(p, h);
}

uint16_t WmlEmitSurrogates(uint32_t cp, WmlProc *p) {
  soEmitChar(p, WmlHighSurrogate(cp));
  soEmitChar(p, WmlLowSurrogate(cp));
  return WmlLowSurrogate(cp);
}

uint16_t WmlEmitCodePointInSet(uint32_t cp, WmlProc *p) {
  if (cp > 0x10FFFF) cp = kWmlReplacementChar;
  if (cp <= 0xFFFF) {
    WmlEmitCharInSet(static_cast<uint16_t>(cp), p);
    return static_cast<uint16_t>(cp);
  }
  const uint32_t h = WmlAnnounceCode(p->curCharSet);
  if (h != kHostNoCharSet) soSetCharSet(p, kHostNoCharSet);
  const uint16_t last = WmlEmitSurrogates(cp, p);
  if (h != kHostNoCharSet) soSetCharSet(p, h);
  return last;
}
