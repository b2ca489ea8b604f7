// navigation.cpp - the names WML navigation adds to the tag and attribute
// tables.
//
// The exported tables stay as they are: these names live in tables of their
// own, which the token reader consults only when the host has turned WML
// navigation on, after the exported table has not found a name.  Their ids
// follow the last of the exported tables, so no id of those tables changes.
#include <algorithm>

#include "core/core.h"
#include "tables/tables.h"

namespace {

struct NavAttrEntry {
  const char *name;
  uint16_t id;
};

// Sorted by name under WmlStrICmp, ids in order from kTagAnchor.  The
// tasks and the other elements that give nothing are empty elements (never
// on the stack, end tags ignored); an anchor is a container like a.  Those
// an anchor may hold inside preformatted text stay tags there.
constexpr WmlTagEntry kNavTags[] = {
    {"anchor", kTagAnchor, kTagContainer | kTagInPre, 0},
    {"do", kTagDo, kTagEmpty, 0},
    {"go", kTagGo, kTagEmpty | kTagInPre, 0},
    {"noop", kTagNoop, kTagEmpty | kTagInPre, 0},
    {"onevent", kTagOnevent, kTagEmpty, 0},
    {"postfield", kTagPostfield, kTagEmpty | kTagInPre, 0},
    {"prev", kTagPrev, kTagEmpty | kTagInPre, 0},
    {"refresh", kTagRefresh, kTagEmpty | kTagInPre, 0},
    {"setvar", kTagSetvar, kTagEmpty | kTagInPre, 0},
    {"timer", kTagTimer, kTagEmpty, 0},
};
constexpr int kNavTagCount = sizeof kNavTags / sizeof kNavTags[0];
static_assert(kNavTagCount == kTagNavEnd - kTagCount);

constexpr NavAttrEntry kNavAttrs[] = {
    {"label", kAttrLabel},
};

// ASCII case-insensitive order, as WmlStrICmp compares.
constexpr bool NameLess(const char *a, const char *b) {
  for (;; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y || x == '\0') return x < y;
  }
}

constexpr bool NavTagsInOrder() {
  for (int i = 0; i < kNavTagCount; ++i) {
    if (kNavTags[i].id != kTagCount + i) return false;
    if (i > 0 && !NameLess(kNavTags[i - 1].name, kNavTags[i].name)) return false;
  }
  return true;
}
static_assert(NavTagsInOrder());
static_assert(kNavAttrs[0].id == kAttrCount + 1);

}  // namespace

uint8_t WmlNavTagId(const char *name) {
  int low = 0, high = kNavTagCount - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int cmp = WmlStrICmp(name, kNavTags[mid].name);
    if (cmp == 0) return kNavTags[mid].id;
    if (cmp > 0) low = mid + 1;
    else high = mid - 1;
  }
  return 0;
}

uint16_t WmlNavAttrId(const char *name) {
  for (const NavAttrEntry &a : kNavAttrs)
    if (WmlStrICmp(name, a.name) == 0) return a.id;
  return 0;
}

uint8_t WmlNavTagFlags(uint8_t tagId) {
  return tagId >= kTagCount && tagId < kTagNavEnd ? kNavTags[tagId - kTagCount].flags : 0;
}
