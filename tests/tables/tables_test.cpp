// Checks of the exported constant tables: sizes, the orders the binary
// searches rely on (every entry must be found by the same search the lookup
// performs), and values that are easy to get wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/core.h"
#include "tables/tables.h"
#include "tables/wml_init.h"

namespace {

// Entity names compare as unsigned bytes up to the first difference or
// terminating zero.
int ByteCmp(const char *a, const char *b) {
  // Letter case counts here, so "Eacute" sorts after "EACUTE": at the second byte 'a' - 'A' is 97
  // - 65 = 32.
  for (;; ++a, ++b) {
    // Where plain char is signed, a byte of 0x80 or above would be negative and sort before ASCII;
    // the casts prevent that.
    const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    // Equal names reach their zeros together and give 0. If one name is a prefix of the other, its
    // zero meets a nonzero byte and the shorter name sorts first.
    if (x == 0 || y == 0 || x != y) return x - y;
  }
}

// The lookups' binary search: middle (low + high) / 2; a name greater than
// the middle entry moves low up, any other difference moves high down.
template <typename Entry, typename Cmp>
int Search(const Entry *table, int count, const char *name, const char *Entry::*field, Cmp cmp) {
  // An empty table starts with high at -1, so the loop is skipped and the answer is -1.
  int low = 0, high = count - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    // The name sought must be the first argument, since the sign decides which half is kept;
    // swapped arguments would search the wrong side. The member pointer lets one template serve
    // every entry type whose name is a const char *.
    const int c = cmp(name, table[mid].*field);
    if (c == 0) return mid;
    if (c > 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return -1;
}

// The arguments keep their order, because Search reads a positive result as "the name lies after
// the entry".
int ICmp(const char *a, const char *b) { return WmlStrICmp(a, b); }

// Only ASCII letters change, whatever the locale: 'a' (97) becomes 'A' (65), while digits,
// punctuation and bytes from 0x80 up stay as they are.
std::string Upper(const char *s) {
  std::string u(s);
  for (char &c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

// A missing name answers 0xFFFF rather than 0, because 0 is a code that some entries really hold,
// "cong" among them.
uint16_t EntityCode(const char *name) {
  const int i = Search(WmlInit.entities, kEntityCount, name, &WmlEntityEntry::name, ByteCmp);
  return i < 0 ? 0xFFFF : WmlInit.entities[i].code;
}

}  // namespace

// The counts are written as plain numbers, so a table that grows or shrinks fails here. The total
// size also covers members not counted below, such as fonts, escapes and c1.
TEST(Tables, Sizes) {
  EXPECT_EQ(sizeof(WmlInit), 9504u);
  EXPECT_EQ(std::size(WmlInit.tags), 27u);
  EXPECT_EQ(std::size(WmlInit.attrs), 38u);
  EXPECT_EQ(std::size(WmlInit.charSets), 75u);
  EXPECT_EQ(std::size(WmlInit.entities), 315u);
  EXPECT_EQ(std::size(WmlInit.keywords), 35u);
  EXPECT_EQ(std::size(WmlInit.units), 9u);
  EXPECT_EQ(std::size(WmlInit.charWidths), 96u);
  EXPECT_EQ(std::size(WmlInit.formats), 16u);
}

// Every tag, attribute and unit is found under its own name and in upper
// case; tag ids are table indices and attribute ids run 1..38.
TEST(Tables, CaseInsensitiveNameTablesAreSearchable) {
  // Asking for index i itself, not just for a hit, proves both the order and that no name occurs
  // twice: of two equal names the search could return only one.
  for (int i = 0; i < kTagCount; ++i) {
    const char *name = WmlInit.tags[i].name;
    EXPECT_EQ(Search(WmlInit.tags, kTagCount, name, &WmlTagEntry::name, ICmp), i) << name;
    EXPECT_EQ(Search(WmlInit.tags, kTagCount, Upper(name).c_str(), &WmlTagEntry::name, ICmp), i);
    EXPECT_EQ(WmlInit.tags[i].id, i);
  }
  for (int i = 0; i < kAttrTableCount; ++i) {
    const char *name = WmlInit.attrs[i].name;
    EXPECT_EQ(Search(WmlInit.attrs, kAttrTableCount, Upper(name).c_str(), &WmlAttrEntry::name,
                     ICmp),
              i)
        << name;
    EXPECT_EQ(WmlInit.attrs[i].id, i + 1) << name;
  }
  for (int i = 0; i < kUnitCount; ++i) {
    const char *name = WmlInit.units[i].name;
    EXPECT_EQ(Search(WmlInit.units, kUnitCount, Upper(name).c_str(), &WmlUnit::name, ICmp), i)
        << name;
  }
  // A miss must end with low past high and answer -1, never the nearest entry.
  EXPECT_EQ(Search(WmlInit.tags, kTagCount, "bx", &WmlTagEntry::name, ICmp), -1);
  EXPECT_EQ(Search(WmlInit.attrs, kAttrTableCount, "xml", &WmlAttrEntry::name, ICmp), -1);
}

// Every charset name but the repeated "x-mac-ce" is found at its own index;
// the repeat is never matched, the first "x-mac-ce" is.
TEST(Tables, CharSetNamesAreSearchable) {
  int unfound = 0;
  for (int i = 0; i < kCharSetNameCount; ++i) {
    const char *name = WmlInit.charSets[i].name;
    const int at = Search(WmlInit.charSets, kCharSetNameCount, Upper(name).c_str(),
                          &WmlCharSetName::name, ICmp);
    // Only an entry whose name also stands at another index may get here; a misplaced name would
    // fail the name check below.
    if (at != i) {
      ++unfound;
      EXPECT_STREQ(name, "x-mac-ce");
      // This has to be an ASSERT: after a failed EXPECT the test would go on and index the table
      // with -1.
      ASSERT_GE(at, 0);
      EXPECT_STREQ(WmlInit.charSets[at].name, "x-mac-ce");
      // Both entries carry one id, so it makes no difference to a caller which of them the search
      // lands on.
      EXPECT_EQ(WmlInit.charSets[at].id, WmlInit.charSets[i].id);
    }
  }
  // Exactly one: 0 would mean the repeat has gone from the table, 2 or more that other names are
  // out of reach.
  EXPECT_EQ(unfound, 1);

  struct Case {
    const char *name;
    uint16_t id;
  };
  // Mixed case and aliases are probed together; "8859_9" and "iso-8859-9", for example, must both
  // lead to 0x8014.
  const Case cases[] = {
      {"Shift_JIS", 0x2005}, {"utf-8", 0x1000},         {"UNICODE-1-1-UTF-8", 0x1000},
      {"ISO-8859-1", 0x800C}, {"8859_9", 0x8014},    {"iso-8859-9", 0x8014},
      {"x-mac-ce", 0x8021},  {"us-ascii", 0x9000},   {"x0201", 0x9002},
      {"jis_x0212-1990", 0x401B}, {"windows-1257", 0x8019}, {"koi8-r", 0x800B},
      {"kr2022", 0x201C},    {"x-x-big5", 0x2006},   {"gb_2312-80", 0x2008},
  };
  for (const Case &c : cases) {
    const int at = Search(WmlInit.charSets, kCharSetNameCount, c.name, &WmlCharSetName::name, ICmp);
    // A name that is not found counts as 0x1000, the id "utf-8" has, and index -1 never reaches
    // the table.
    EXPECT_EQ(at < 0 ? 0x1000 : WmlInit.charSets[at].id, c.id) << c.name;
  }
}

// The hashed name lookups answer what the binary search answers, for every
// name of the three tables, its upper-case form, near misses either side
// and words no name is as long as.
TEST(Tables, HashedLookupsAgreeWithTheSearch) {
  // The fixed probes cover the empty string, a very long one, and bytes above 0x7F, which are
  // negative where char is signed and could upset a hash or an index made from them.
  std::vector<std::string> probes = {"", "x", "metax", std::string(1023, 'a'), "\xe9", "B\x80"};
  auto addProbes = [&](const char *name) {
    const std::string n(name);
    // For "wml" this adds "wml", "WML", "wmla", "wml-", "awml", "w" (3 / 2 = 1 character) and
    // "wm". An empty name is used as it is, since size() - 1 would wrap round.
    for (const std::string &q : {n, Upper(name), n + "a", n + "-", "a" + n, n.substr(0, n.size() / 2),
                                 n.empty() ? n : n.substr(0, n.size() - 1)})
      probes.push_back(q);
  };
  for (const WmlTagEntry &e : WmlInit.tags) addProbes(e.name);
  for (const WmlAttrEntry &e : WmlInit.attrs) addProbes(e.name);
  for (const WmlCharSetName &e : WmlInit.charSets) addProbes(e.name);
  // All probes go to all three lookups, so tag names are also tried on the attributes and
  // charsets. The index must agree, not just hit or miss: for the repeated "x-mac-ce" the hashed
  // lookup must pick the same entry as the search.
  for (const std::string &q : probes) {
    const char *n = q.c_str();
    EXPECT_EQ(WmlFindTagName(n), Search(WmlInit.tags, kTagCount, n, &WmlTagEntry::name, ICmp)) << q;
    EXPECT_EQ(WmlFindAttrName(n),
              Search(WmlInit.attrs, kAttrTableCount, n, &WmlAttrEntry::name, ICmp))
        << q;
    EXPECT_EQ(WmlFindCharSetName(n),
              Search(WmlInit.charSets, kCharSetNameCount, n, &WmlCharSetName::name, ICmp))
        << q;
  }
}

// Case must count because names can differ in it alone: "Eacute" is 0x00C9 and "eacute" 0x00E9. A
// search that ignored case could not tell them apart.
TEST(Tables, EntityNamesAreSearchableCaseSensitively) {
  for (int i = 0; i < kEntityCount; ++i) {
    const char *name = WmlInit.entities[i].name;
    EXPECT_EQ(Search(WmlInit.entities, kEntityCount, name, &WmlEntityEntry::name, ByteCmp), i)
        << name;
  }
  EXPECT_EQ(EntityCode("EACUTE"), 0xFFFF);
  EXPECT_EQ(EntityCode("Eacute"), 0x00C9);
}

TEST(Tables, EntityCodes) {
  struct Case {
    const char *name;
    uint16_t code;
  };
  // These are the codes the table holds, which are not always those of HTML: "minus" is 0x002D
  // here and U+2212 there, "loz" 0x2662 here and U+25CA there. Names with code 0 must still be
  // found, as a miss would give 0xFFFF.
  const Case cases[] = {
      {"lowbar", 0x0097}, {"horbar", 0x005F}, {"loz", 0x2662},    {"Prime", 0x0022},
      {"prime", 0x0027},  {"image", 0x0069},  {"cong", 0},        {"varrho", 0},
      {"tanh", 0},        {"eacute", 0x00E9}, {"nbsp", 0x00A0},   {"emdash", 0x2014},
      {"mdash", 0x2014},  {"forall", 0x2200}, {"minus", 0x002D},  {"lang", 0x003C},
      {"rang", 0x003E},   {"and", 0x00B7},    {"or", 0x002B},     {"AElig", 0x00C6},
      {"Aelig", 0x00C6},  {"THORN", 0x00DE},  {"yuml", 0x00FF},   {"weierp", 0x2118},
      {"real", 0x211C},   {"there4", 0x2234}, {"zwnj", 0x200C},   {"thetav", 0x03D1},
      {"vepsilon", 0x03AD}, {"sup1", 0x00B9}, {"lt", 0x003C},     {"quot", 0x0022},
  };
  for (const Case &c : cases) EXPECT_EQ(EntityCode(c.name), c.code) << c.name;
  int zeros = 0;
  // Each comparison adds 0 or 1. Three of the zero codes are named above; the total guards the
  // others.
  for (const WmlEntityEntry &e : WmlInit.entities) zeros += e.code == 0;
  EXPECT_EQ(zeros, 11);
}

TEST(Tables, C1AndWidths) {
  // The index is the byte less 0x80, so 0x84 reads entry 4. The table is not plain Windows-1252,
  // which has U+201E at 0x84 and characters at 0x80, 0x8E and 0x9E, where this one holds 0.
  EXPECT_EQ(WmlInit.c1[0x84 - 0x80], 0x201D);
  EXPECT_EQ(WmlInit.c1[0x88 - 0x80], 0x2038);
  EXPECT_EQ(WmlInit.c1[0x80 - 0x80], 0);
  EXPECT_EQ(WmlInit.c1[0x8E - 0x80], 0);
  EXPECT_EQ(WmlInit.c1[0x9E - 0x80], 0);
  EXPECT_EQ(WmlInit.c1[0x93 - 0x80], 0x201C);
  EXPECT_EQ(WmlInit.c1[0x9F - 0x80], 0x0178);

  // Widths are indexed by character less 32: 'M' (77) reads entry 45, and 127 reads entry 95, the
  // last of the 96.
  EXPECT_EQ(WmlInit.charWidths[' ' - 32], 210);
  EXPECT_EQ(WmlInit.charWidths['M' - 32], 708);
  EXPECT_EQ(WmlInit.charWidths['@' - 32], 748);
  EXPECT_EQ(WmlInit.charWidths['|' - 32], 150);
  EXPECT_EQ(WmlInit.charWidths['~' - 32], 438);
  EXPECT_EQ(WmlInit.charWidths[127 - 32], 0);
}

TEST(Tables, FormatRecords) {
  // The default record is compared as raw bytes, so field order, padding and byte order matter as
  // well as the values.
  const uint8_t defaults[16] = {0x00, 0x0C, 0x00, 0x00, 0xFF, 0x03, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x22};
  EXPECT_EQ(std::memcmp(&WmlInit.formats[0], defaults, 16), 0);
  for (int i = 1; i < kFormatCount; ++i) EXPECT_EQ(WmlInit.formats[i].styleNo, i);

  // Records are reached through the tag's format index, so a wrong mapping fails here as surely as
  // a wrong record.
  const WmlCharAttr &pre = WmlInit.formats[WmlTagFormatIndex(kTagPre)];
  EXPECT_EQ(pre.size, 10);
  EXPECT_EQ(pre.styleFlags, 0x3FFu);
  EXPECT_EQ(pre.stateBits, 0x0001u);
  EXPECT_EQ(pre.font, 3);
  EXPECT_EQ(pre.layout, 0x40);
  EXPECT_EQ(WmlInit.formats[WmlTagFormatIndex(kTagTd)].stateBits, 0x8000u);
  EXPECT_EQ(WmlInit.formats[WmlTagFormatIndex(kTagBig)].size, 20);
  EXPECT_EQ(WmlInit.formats[WmlTagFormatIndex(kTagSmall)].size, 8);
  EXPECT_EQ(WmlInit.formats[WmlTagFormatIndex(kTagU)].styleFlags, 0x40000u);
}

TEST(Tables, TagFlagsAndFormatIndex) {
  // Flags are compared whole, so a stray extra bit fails as well as a missing one.
  EXPECT_EQ(WmlTagFlags(kTagHead), kTagTopOnly);
  EXPECT_EQ(WmlTagFlags(kTagP), kTagEmpty);
  EXPECT_EQ(WmlTagFlags(kTagTd), kTagTableRow);
  EXPECT_EQ(WmlTagFlags(kTagStrong), kTagCharFormat);
  EXPECT_EQ(WmlTagFlags(kTagWml), kTagContainer);
  EXPECT_EQ(WmlTagFormatIndex(kTagB), 6);
  EXPECT_EQ(WmlTagFormatIndex(kTagCenter), 2);
  EXPECT_EQ(WmlTagFormatIndex(kTagTd), 5);
  // Id 0 is the first table entry; the others lie at or past the end of the navigation ids, up to
  // the largest uint8_t. All must answer 0 without reading beyond a table. The int{} gives the
  // list a single element type.
  for (const int id : {0, int{kTagNavEnd}, 200, 255}) {
    EXPECT_EQ(WmlTagFlags(static_cast<uint8_t>(id)), 0) << id;
    EXPECT_EQ(WmlTagFormatIndex(static_cast<uint8_t>(id)), 0) << id;
  }
  // The navigation ids follow the table: an anchor is a container like a,
  // the others never stand on the stack; none has a format record.
  EXPECT_EQ(WmlTagFlags(kTagAnchor), kTagContainer | kTagInPre);
  EXPECT_EQ(WmlTagFlags(kTagDo), kTagEmpty);
  EXPECT_EQ(WmlTagFlags(kTagGo), kTagEmpty | kTagInPre);
  EXPECT_EQ(WmlTagFlags(kTagTimer), kTagEmpty);
  EXPECT_EQ(WmlTagFormatIndex(kTagAnchor), 0);
}

// The navigation names are found in any case and only there: no name of the
// exported tables is among them, so the exported tables answer exactly as
// without navigation.
TEST(Tables, NavigationNames) {
  const struct {
    const char *name;
    uint8_t id;
  } tags[] = {{"anchor", kTagAnchor}, {"ANCHOR", kTagAnchor}, {"Do", kTagDo},
              {"go", kTagGo},         {"noop", kTagNoop},     {"onevent", kTagOnevent},
              {"postfield", kTagPostfield}, {"prev", kTagPrev}, {"refresh", kTagRefresh},
              {"setvar", kTagSetvar}, {"timer", kTagTimer},   {"a", 0},
              {"template", 0},        {"", 0},                {"anchors", 0}};
  for (const auto &t : tags) {
    EXPECT_EQ(WmlNavTagId(t.name), t.id) << t.name;
    // Rows with id 0 only say that the name is no navigation tag; they claim nothing about the
    // exported table.
    if (t.id != 0) {
      EXPECT_LT(WmlFindTagName(t.name), 0) << t.name;
    }
  }
  for (const WmlTagEntry &e : WmlInit.tags) EXPECT_EQ(WmlNavTagId(e.name), 0) << e.name;
  for (const WmlAttrEntry &e : WmlInit.attrs) EXPECT_EQ(WmlNavAttrId(e.name), 0) << e.name;
  EXPECT_EQ(WmlNavAttrId("LABEL"), kAttrLabel);
  // The whole name must match, not just its beginning.
  EXPECT_EQ(WmlNavAttrId("labels"), 0);
}

TEST(Tables, FontsEscapesKeywords) {
  EXPECT_STREQ(WmlInit.fonts[1].name, "helvetica");
  EXPECT_EQ(WmlInit.fonts[4].number, 6u);
  // The name must be an empty string, not a null pointer, which EXPECT_STREQ treats as different.
  EXPECT_STREQ(WmlInit.fonts[12].name, "");
  EXPECT_STREQ(WmlInit.escapes[7].seq, "$)C");
  EXPECT_EQ(WmlInit.escapes[7].flags, 0x0101);
  EXPECT_EQ(WmlInit.escapes[7].charSet, 0x2009);
  EXPECT_STREQ(WmlInit.escapes[15].seq, "$+M");
  EXPECT_EQ(WmlInit.keywords[0].id, 13u);
  EXPECT_STREQ(WmlInit.keywords[34].word, "middle");
  EXPECT_EQ(WmlInit.keywords[34].id, 47u);
}

TEST(Tables, OverlayIdBytes) {
  struct Case {
    int entry;
    uint16_t id;
    const char *name;
  };
  const Case cases[] = {
      {0, 1151, "Internet WML"},        {1, 1163, "WML - Central European"},
      {4, 1159, "WML - Japanese JIS"},  {9, 1157, "WML - Cyrillic (Ansi 1251)"},
      {10, 1158, "WML - Cyrillic (KOI8-R)"},
  };
  for (const Case &c : cases) {
    // Records are 36 bytes long, so entry 4 starts at byte 144.
    const uint8_t *e = WmlOverlayId + 36 * c.entry;
    // The id is stored low byte first: 1151 is 0x047F, kept as 0x7F, 0x04.
    EXPECT_EQ(e[0] | (e[1] << 8), c.id);
    EXPECT_EQ(e[2], 0x78);
    const size_t n = std::strlen(c.name);
    EXPECT_EQ(std::memcmp(e + 3, c.name, n), 0) << c.name;
    // The comparison above would accept a longer name with the same start; this loop does not.
    // "Internet WML" has 12 characters, so bytes 15 to 35 must be zero.
    for (size_t i = 3 + n; i < 36; ++i) EXPECT_EQ(e[i], 0) << c.name << " byte " << i;
  }
  const uint8_t first[6] = {0x7F, 0x04, 0x78, 'I', 'n', 't'};
  EXPECT_EQ(std::memcmp(WmlOverlayId, first, 6), 0);
  // Bytes 396 to 503 are the last three of 14 records, all of them empty.
  for (int i = 36 * 11; i < 504; ++i) EXPECT_EQ(WmlOverlayId[i], 0) << i;
}
