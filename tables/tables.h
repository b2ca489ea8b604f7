// tables.h - facts read from the exported constant tables (wml_init.h).
//
// The tables are constant data: every subsystem may read them, and they
// depend on nothing but the shared records (core/) and the public interface.
// Tag ids are the indices of the tag table; ids outside it answer 0 (no
// flags, no format record).
#ifndef WML_TABLES_H
#define WML_TABLES_H

#include <cstddef>
#include <cstdint>

#include "tables/name_index.h"
#include "tables/wml_init.h"

// Tag-table flags and format index of a tag id (0 for ids outside the table).
// The flags of a navigation id are those of the navigation table.
uint8_t WmlNavTagFlags(uint8_t tagId);
inline uint8_t WmlTagFlags(uint8_t tagId) {
  return tagId < kTagCount ? WmlInit.tags[tagId].flags : WmlNavTagFlags(tagId);
}
// Tag ids are the indices of the tag table, so a tag id reads its entry
// directly.
inline uint8_t WmlTagFormatIndex(uint8_t tagId) {
  return tagId < kTagCount ? WmlInit.tags[tagId].formatIndex : 0;
}

// Hashed lookups of a name in the tag, attribute and character-set name
// tables: the index of the entry whose name equals `name` under WmlStrICmp
// (the first, for the repeated charset name), or -1.  The answer is the one
// a binary search of the sorted table gives.
int WmlFindTagName(const char *name);
int WmlFindAttrName(const char *name);
int WmlFindCharSetName(const char *name);
// The same lookups for a name of `length` bytes (no zero among them) whose
// buffer holds at least 24 readable bytes from `name` on, inline
// (tables/name_index.h): the name is packed eight bytes at a time instead of
// one.

// The navigation names (navigation.cpp), for a host that turned WML
// navigation on: the tag id (kTagAnchor ... kTagTimer) or attribute id
// (kAttrLabel) of a name, any ASCII case, or 0; and the flags of a
// navigation tag id (0 for any other id).
uint8_t WmlNavTagId(const char *name);
uint16_t WmlNavAttrId(const char *name);

#endif  // WML_TABLES_H
