// wml_init.h - layout of WmlInit, the filter's exported constant tables.
//
// The tables are data a reader checks row by row; the sort order each lookup
// relies on is asserted at compile time in wml_init.cpp and tested.
#ifndef WML_INIT_H
#define WML_INIT_H

#include <cstdint>

#include "core/wml_types.h"

struct WmlFontEntry {      // font table: number and name (only names are read)
  uint64_t number;
  const char *name;
};
struct WmlEscapeEntry {    // bytes after ESC, flags, character-set id
  const char *seq;
  uint16_t flags;
  uint16_t charSet;
};
struct WmlCharSetName {    // META charset name and its character-set id
  const char *name;
  uint16_t id;
};
struct WmlKeyword {        // attribute-value keyword
  uint64_t id;
  const char *word;
};
struct WmlUnit {           // length unit name and code
  uint64_t code;
  const char *name;
};
struct WmlTagEntry {
  const char *name;
  uint8_t id;
  uint8_t flags;
  uint8_t formatIndex;
};
struct WmlAttrEntry {
  const char *name;
  uint16_t id;
};
struct WmlEntityEntry {
  const char *name;
  uint16_t code;  // Unicode code point; 0 = known name standing for nothing
};

constexpr int kFontCount = 13;
constexpr int kKeywordCount = 35;
constexpr int kUnitCount = 9;
constexpr int kEscapeCount = 16;
constexpr int kC1Count = 32;
constexpr int kCharSetNameCount = 75;
constexpr int kCharWidthCount = 96;
constexpr int kAttrTableCount = 38;
constexpr int kEntityCount = 315;
constexpr int kFormatCount = 16;

struct WmlInitTables {
  WmlFontEntry fonts[kFontCount];
  WmlEscapeEntry escapes[kEscapeCount];
  uint16_t c1[kC1Count];                      // codes of bytes 0x80..0x9F
  WmlCharSetName charSets[kCharSetNameCount];
  WmlKeyword keywords[kKeywordCount];
  WmlUnit units[kUnitCount];
  uint16_t charWidths[kCharWidthCount];       // characters 32..127, 12 pt
  WmlTagEntry tags[kTagCount];
  WmlAttrEntry attrs[kAttrTableCount];
  WmlEntityEntry entities[kEntityCount];
  WmlCharAttr formats[kFormatCount];          // record 0: default attribute
  uint8_t reserved[544];
};
static_assert(sizeof(WmlInitTables) == WML_INIT_SIZE);

extern "C" WML_API const WmlInitTables WmlInit;

#endif  // WML_INIT_H
