// tag_info.cpp - per-tag facts from the tag table, by tag id.
//
// Tag ids are the indices of the tag table, so a tag id reads its entry
// directly.  Ids outside the table answer 0: no flags, no format record;
// but a navigation id has the flags of the navigation table.
#include "tables/tables.h"

uint8_t WmlTagFormatIndex(uint8_t tagId) {
  return tagId < kTagCount ? WmlInit.tags[tagId].formatIndex : 0;
}
