// overlay.cpp - WmlOverlayId, the table of format ids and names the filter
// serves.
//
// The host reads 14 entries of 36 bytes: the format id as u16 little-endian,
// the byte 0x78 (the value the file-information record also reports), and
// the name, zero-terminated and zero-filled to the end of the entry.  The
// last three entries are all zero.  The entries are written as rows below
// and laid out into bytes at compile time.
#include <array>
#include <cstddef>
#include <iterator>

#include "wmlfilter.h"

namespace {

struct Served {
  uint16_t formatId;
  const char *name;
};

constexpr Served kServed[] = {
    {1151, "Internet WML"},                // 0
    {1163, "WML - Central European"},      // 1
    {1160, "WML - Japanese ShiftJIS"},     // 2
    {1161, "WML - Japanese EUC"},          // 3
    {1159, "WML - Japanese JIS"},          // 4
    {1154, "WML - Chinese Big5"},          // 5
    {1155, "WML - Chinese EUC"},           // 6
    {1156, "WML - Chinese GB"},            // 7
    {1162, "WML - Korean Hangul"},         // 8
    {1157, "WML - Cyrillic (Ansi 1251)"},  // 9
    {1158, "WML - Cyrillic (KOI8-R)"},     // 10
};                                         // 11-13: all zero

constexpr std::size_t kEntrySize = 36;
constexpr std::size_t kEntryCount = WML_OVERLAY_SIZE / kEntrySize;
constexpr std::size_t kNameSize = kEntrySize - 3;
constexpr uint8_t kMarker = 0x78;

static_assert(kEntryCount * kEntrySize == WML_OVERLAY_SIZE && kEntryCount == 14);
static_assert(std::size(kServed) == 11);

constexpr std::array<uint8_t, WML_OVERLAY_SIZE> Layout() {
  std::array<uint8_t, WML_OVERLAY_SIZE> b{};
  for (std::size_t e = 0; e < std::size(kServed); ++e) {
    uint8_t *entry = b.data() + e * kEntrySize;
    entry[0] = static_cast<uint8_t>(kServed[e].formatId & 0xFF);
    entry[1] = static_cast<uint8_t>(kServed[e].formatId >> 8);
    entry[2] = kMarker;
    for (std::size_t i = 0; kServed[e].name[i] != '\0'; ++i) {
      if (i + 1 >= kNameSize) return {};  // name too long: caught below
      entry[3 + i] = static_cast<uint8_t>(kServed[e].name[i]);
    }
  }
  return b;
}

constexpr std::array<uint8_t, WML_OVERLAY_SIZE> kBytes = Layout();
static_assert(kBytes[2] == kMarker, "a served name does not fit its entry");

}  // namespace

// The exported object must be a plain byte array; its initializer lists the
// laid-out bytes entry by entry.
#define WML_B4(i) kBytes[(i)], kBytes[(i) + 1], kBytes[(i) + 2], kBytes[(i) + 3]
#define WML_ENTRY(n)                                                                   \
  WML_B4((n) * 36), WML_B4((n) * 36 + 4), WML_B4((n) * 36 + 8), WML_B4((n) * 36 + 12), \
      WML_B4((n) * 36 + 16), WML_B4((n) * 36 + 20), WML_B4((n) * 36 + 24),             \
      WML_B4((n) * 36 + 28), WML_B4((n) * 36 + 32)

extern "C" WML_API const uint8_t WmlOverlayId[WML_OVERLAY_SIZE] = {
    WML_ENTRY(0),  WML_ENTRY(1),  WML_ENTRY(2),  WML_ENTRY(3),  WML_ENTRY(4),
    WML_ENTRY(5),  WML_ENTRY(6),  WML_ENTRY(7),  WML_ENTRY(8),  WML_ENTRY(9),
    WML_ENTRY(10), WML_ENTRY(11), WML_ENTRY(12), WML_ENTRY(13),
};

#undef WML_ENTRY
#undef WML_B4
