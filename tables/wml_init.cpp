// wml_init.cpp - WmlInit, the filter's exported constant tables.
//
// Each table is written out below as plain rows, one entry (or one row of a
// byte-indexed table) per line with its index in a trailing comment, and then
// copied into the exported record at compile time.  The compiler checks the
// entry counts and the sort order that each binary search relies on, using
// the same comparison as the lookup.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "tables/name_index.h"
#include "tables/tables.h"
#include "tables/wml_init.h"

namespace {

// ---------------------------------------------------------------------------
// Comparisons of the lookups.  Tag, attribute, character-set and unit names
// match ASCII case-insensitively (as WmlStrICmp); entity names compare as
// unsigned bytes, so upper case sorts before lower case.

constexpr int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

constexpr int NameICmp(const char *a, const char *b) {
  for (std::size_t i = 0;; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    const int x = AsciiLower(ca), y = AsciiLower(cb);
    if (ca == 0 || cb == 0 || x != y) return x - y;
  }
}

constexpr int NameByteCmp(const char *a, const char *b) {
  for (std::size_t i = 0;; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca == 0 || cb == 0 || ca != cb) return ca - cb;
  }
}

constexpr std::size_t NameLength(const char *s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// True when the names of [first, last) rise strictly under cmp: a binary
// search over them finds every entry, and finds it once.
template <typename It, typename Name, typename Cmp>
constexpr bool StrictlyAscending(It first, It last, Name name, Cmp cmp) {
  return std::adjacent_find(first, last, [&](const auto &a, const auto &b) {
           return cmp(name(a), name(b)) >= 0;
         }) == last;
}

// ---------------------------------------------------------------------------
// Fonts: number and name.  Only the names are read; entries 3 to 12 are the
// empty-named fonts that stand for a format's character set.
constexpr WmlFontEntry kFonts[] = {
    {0, "roman"},      // 0
    {1, "helvetica"},  // 1
    {2, "courier"},    // 2
    {3, ""},           // 3   format 1163
    {6, ""},           // 4   format 1161
    {4, ""},           // 5   format 1160
    {5, ""},           // 6   format 1159
    {7, ""},           // 7   format 1154
    {8, ""},           // 8   format 1156
    {9, ""},           // 9   format 1155
    {10, ""},          // 10  format 1162
    {11, ""},          // 11  format 1157
    {12, ""},          // 12  format 1158
};

// ---------------------------------------------------------------------------
// Escape sequences: the bytes after ESC, the flag word and the character-set
// id, tried in this order; the first match wins.
//   0x0001/0x0002/0x0004 store the id in g1/g2/g3; 0x0010 back to the
//   document set; 0x0020/0x0040/0x0080 switch to g1/g2/g3 when set;
//   0x0200 return after one character; 0x0100 return at the next break.
constexpr WmlEscapeEntry kEscapes[] = {
    {"N",   0x0240, 0},       // 0   single shift 2
    {"O",   0x0280, 0},       // 1   single shift 3
    {"(B",  0x0010, 0},       // 2   back to the document set
    {"(J",  0x0021, 0x9002},  // 3   JIS X 0201 Roman
    {"$@",  0x0021, 0x4003},  // 4   JIS X 0208
    {"$B",  0x0021, 0x4003},  // 5   JIS X 0208
    {"$)A", 0x0001, 0x2008},  // 6   GB 2312 into g1
    {"$)C", 0x0101, 0x2009},  // 7   Korean into g1, return at the break
    {"$)E", 0x0001, 0},       // 8   no g1
    {"$)G", 0x0001, 0x2006},  // 9   Big5 into g1
    {"$*H", 0x0002, 0x2006},  // 10  Big5 into g2
    {"$+I", 0x0004, 0x2006},  // 11  Big5 into g3
    {"$+J", 0x0004, 0x2006},  // 12
    {"$+K", 0x0004, 0x2006},  // 13
    {"$+L", 0x0004, 0x2006},  // 14
    {"$+M", 0x0004, 0x2006},  // 15
};

// ---------------------------------------------------------------------------
// Codes of the bytes 0x80..0x9F in the sets 0x1000 and 0x9000; 0 yields no
// character.  0x80, 0x8E and 0x9E give nothing, 0x84 gives U+201D and 0x88
// U+2038.
constexpr uint16_t kC1[] = {
    0x0000, 0x0000, 0x201A, 0x0192, 0x201D, 0x2026, 0x2020, 0x2021,  // 0x80
    0x2038, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x0000, 0x0000,  // 0x88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x0000, 0x0178,  // 0x98
};

// ---------------------------------------------------------------------------
// META charset names and their character-set ids, ascending under the
// case-insensitive compare.  Entry 69 repeats "x-mac-ce" out of order; the
// search never matches it (the name is found at 64), so it is kept as data.
constexpr int kCharSetDuplicate = 69;
constexpr WmlCharSetName kCharSets[] = {
    {"8859_1",            0x800C},  // 0
    {"8859_2",            0x800D},  // 1
    {"8859_3",            0x800E},  // 2
    {"8859_4",            0x800F},  // 3
    {"8859_5",            0x8010},  // 4
    {"8859_6",            0x8011},  // 5
    {"8859_7",            0x8012},  // 6
    {"8859_8",            0x8013},  // 7
    {"8859_9",            0x8014},  // 8
    {"big5",              0x2006},  // 9
    {"cn-big5",           0x2006},  // 10
    {"cp1250",            0x8001},  // 11
    {"cp1251",            0x800A},  // 12
    {"cp1253",            0x8015},  // 13
    {"csbig5",            0x2006},  // 14
    {"cseuckr",           0x2009},  // 15
    {"csgb2312",          0x2008},  // 16
    {"csiso2022jp",       0x401B},  // 17
    {"csiso2022jp2",      0x401B},  // 18
    {"csiso2022kr",       0x201C},  // 19
    {"csiso58gb231280",   0x2008},  // 20
    {"cskoi8r",           0x800B},  // 21
    {"csshiftjis",        0x2005},  // 22
    {"cyrillic",          0x800A},  // 23
    {"euc-jp",            0x2004},  // 24
    {"euc-kr",            0x2009},  // 25
    {"gb2312",            0x2008},  // 26
    {"gb_2312-80",        0x2008},  // 27
    {"iso-2022-jp",       0x401B},  // 28
    {"iso-2022-jp-2",     0x401B},  // 29
    {"iso-2022-kr",       0x201C},  // 30
    {"iso-8859-1",        0x800C},  // 31
    {"iso-8859-2",        0x800D},  // 32
    {"iso-8859-3",        0x800E},  // 33
    {"iso-8859-4",        0x800F},  // 34
    {"iso-8859-5",        0x8010},  // 35
    {"iso-8859-6",        0x8011},  // 36
    {"iso-8859-7",        0x8012},  // 37
    {"iso-8859-8",        0x8013},  // 38
    {"iso-8859-9",        0x8014},  // 39
    {"jis0208",           0x401B},  // 40
    {"jis_x0201",         0x9002},  // 41
    {"jis_x0208-1983",    0x401B},  // 42
    {"jis_x0212-1990",    0x401B},  // 43
    {"koi8",              0x800B},  // 44
    {"koi8-r",            0x800B},  // 45
    {"kr2022",            0x201C},  // 46
    {"shift_jis",         0x2005},  // 47
    {"sjis",              0x2005},  // 48
    {"UNICODE-1-1-UTF-8", 0x1000},  // 49
    {"us-ascii",          0x9000},  // 50
    {"windows-1250",      0x8001},  // 51
    {"windows-1251",      0x800A},  // 52
    {"windows-1253",      0x8015},  // 53
    {"windows-1254",      0x8016},  // 54
    {"windows-1255",      0x8017},  // 55
    {"windows-1256",      0x8018},  // 56
    {"windows-1257",      0x8019},  // 57
    {"x-cp1250",          0x8001},  // 58
    {"x-cp1251",          0x800A},  // 59
    {"x-cp1253",          0x8015},  // 60
    {"x-euc-jp",          0x2004},  // 61
    {"x-gb2312-11",       0x2008},  // 62
    {"x-jisx0208-11",     0x401B},  // 63
    {"x-mac-ce",          0x8021},  // 64
    {"x-mac-cyrillic",    0x800A},  // 65
    {"x-mac-greek",       0x8020},  // 66
    {"x-mac-roman",       0x801D},  // 67
    {"x-mac-turkish",     0x801E},  // 68
    {"x-mac-ce",          0x8021},  // 69  (second entry, out of order; never matched)
    {"x-sjis",            0x2005},  // 70
    {"x-x-big5",          0x2006},  // 71
    {"x0201",             0x9002},  // 72
    {"x0208",             0x401B},  // 73
    {"x0212",             0x401B},  // 74
};

// ---------------------------------------------------------------------------
// Attribute-value keywords, ids 13 to 47 in table order.
constexpr WmlKeyword kKeywords[] = {
    {13, "none"},
    {14, "basic"},
    {15, "note"},
    {16, "caution"},
    {17, "warning"},
    {18, "circle"},
    {19, "square"},
    {20, "left"},
    {21, "right"},
    {22, "center"},
    {23, "bleedleft"},
    {24, "bleedright"},
    {25, "top"},
    {26, "bottom"},
    {27, "topbot"},
    {28, "sides"},
    {29, "just"},
    {30, "indent"},
    {31, "rows"},
    {32, "cols"},
    {33, "made"},
    {34, "A"},
    {35, "a"},
    {36, "I"},
    {37, "i"},
    {38, "1"},
    {39, "upperalpha"},
    {40, "loweralpha"},
    {41, "upperroman"},
    {42, "lowerroman"},
    {43, "IXCM"},
    {44, "ixcm"},
    {45, "VLD"},
    {46, "vld"},
    {47, "middle"},
};

// ---------------------------------------------------------------------------
// Length units: unit code and name, ascending by name for the binary search.
constexpr WmlUnit kUnits[] = {
    {4, "cm"},        // 0
    {6, "em"},        // 1
    {7, "en"},        // 2
    {3, "in"},        // 3
    {5, "mm"},        // 4
    {2, "pi"},        // 5
    {8, "pixels"},    // 6
    {8, "px"},        // 7
    {9, "relative"},  // 8
};
// The length parser takes a number without a unit for the default unit
// without looking it up.
static_assert(std::none_of(std::begin(kUnits), std::end(kUnits),
                           [](const WmlUnit &u) { return u.name[0] == '\0'; }));

// ---------------------------------------------------------------------------
// Widths of the characters 32..127 at 12 points, in scan units (1000 units
// are 460 twips).  Each row holds 16 characters, labelled with the first.
constexpr uint16_t kCharWidths[] = {
    210, 267, 325, 402, 402, 672, 612, 152, 267, 267, 404, 459, 210, 267, 210, 230,  // 32
    402, 402, 402, 402, 402, 402, 402, 402, 402, 402, 228, 230, 460, 460, 460, 346,  // 48
    748, 576, 516, 537, 576, 498, 440, 576, 555, 267, 306, 576, 480, 708, 576, 576,  // 64
    438, 576, 516, 438, 496, 552, 570, 748, 576, 576, 480, 267, 213, 270, 384, 404,  // 80
    270, 362, 384, 348, 402, 348, 252, 402, 426, 228, 216, 402, 228, 632, 422, 388,  // 96
    402, 402, 288, 306, 228, 402, 378, 552, 402, 366, 360, 384, 150, 384, 438,   0,  // 112
};

// ---------------------------------------------------------------------------
// Tags: name, id, flags, format index.  Ascending by name under the
// case-insensitive compare; the id of each entry is its index.
//   flags 0x01 container, 0x02 closed only on top, 0x04 empty element,
//   0x08 table row or cell, 0x10 character-format element.
constexpr WmlTagEntry kTags[] = {
    {"",       0,  0x00, 0},   // 0
    {"a",      1,  0x01, 0},   // 1
    {"b",      2,  0x10, 6},   // 2
    {"big",    3,  0x10, 15},  // 3
    {"br",     4,  0x04, 0},   // 4
    {"card",   5,  0x01, 0},   // 5
    {"center", 6,  0x01, 2},   // 6
    {"em",     7,  0x10, 7},   // 7
    {"head",   8,  0x02, 0},   // 8
    {"i",      9,  0x10, 7},   // 9
    {"img",    10, 0x04, 0},   // 10
    {"input",  11, 0x04, 0},   // 11
    {"lang",   12, 0x04, 0},   // 12
    {"meta",   13, 0x04, 0},   // 13
    {"option", 14, 0x02, 0},   // 14
    {"p",      15, 0x04, 0},   // 15
    {"pre",    16, 0x10, 14},  // 16
    {"select", 17, 0x01, 0},   // 17
    {"small",  18, 0x10, 9},   // 18
    {"strong", 19, 0x10, 6},   // 19
    {"table",  20, 0x01, 0},   // 20
    {"td",     21, 0x08, 5},   // 21
    {"text",   22, 0x01, 0},   // 22
    {"title",  23, 0x01, 0},   // 23
    {"tr",     24, 0x08, 0},   // 24
    {"u",      25, 0x10, 8},   // 25
    {"wml",    26, 0x01, 0},   // 26
};

// ---------------------------------------------------------------------------
// Attributes: name and id, ascending by name under the case-insensitive
// compare; the ids run 1 to 38 in table order.
constexpr WmlAttrEntry kAttrs[] = {
    {"action",     1},
    {"align",      2},
    {"alt",        3},
    {"class",      4},
    {"columns",    5},
    {"content",    6},
    {"enctype",    7},
    {"error",      8},
    {"height",     9},
    {"href",       10},
    {"hspace",     11},
    {"http-equiv", 12},
    {"id",         13},
    {"lang",       14},
    {"localsrc",   15},
    {"maxlength",  16},
    {"method",     17},
    {"mode",       18},
    {"multiple",   19},
    {"name",       20},
    {"nohref",     21},
    {"nowrap",     22},
    {"optional",   23},
    {"plain",      24},
    {"size",       25},
    {"src",        26},
    {"tag",        27},
    {"title",      28},
    {"to",         29},
    {"type",       30},
    {"url",        31},
    {"urn",        32},
    {"value",      33},
    {"version",    34},
    {"vspace",     35},
    {"width",      36},
    {"wrap",       37},
    {"xml:lang",   38},
};

// ---------------------------------------------------------------------------
// Entities: name and Unicode code point, ascending by unsigned byte compare.
// A code of 0 marks a known name that stands for no character.
constexpr WmlEntityEntry kEntities[] = {
    {"AElig",    0x00C6},  // 0
    {"Aacute",   0x00C1},  // 1
    {"Acirc",    0x00C2},  // 2
    {"Aelig",    0x00C6},  // 3
    {"Agrave",   0x00C0},  // 4
    {"Alpha",    0x0391},  // 5
    {"Aring",    0x00C5},  // 6
    {"Atilde",   0x00C3},  // 7
    {"Auml",     0x00C4},  // 8
    {"Beta",     0x0392},  // 9
    {"Ccedil",   0x00C7},  // 10
    {"Chi",      0x03A7},  // 11
    {"Delta",    0x0394},  // 12
    {"Dstrok",   0x00D0},  // 13
    {"ETH",      0x00D0},  // 14
    {"Eacute",   0x00C9},  // 15
    {"Ecirc",    0x00CA},  // 16
    {"Egrave",   0x00C8},  // 17
    {"Epsi",     0x0395},  // 18
    {"Epsilon",  0x0395},  // 19
    {"Eta",      0x0397},  // 20
    {"Euml",     0x00CB},  // 21
    {"Gamma",    0x0393},  // 22
    {"Iacute",   0x00CD},  // 23
    {"Icirc",    0x00CE},  // 24
    {"Igrave",   0x00CC},  // 25
    {"Iota",     0x0399},  // 26
    {"Iuml",     0x00CF},  // 27
    {"Kappa",    0x039A},  // 28
    {"Lambda",   0x039B},  // 29
    {"Mu",       0x039C},  // 30
    {"Ntilde",   0x00D1},  // 31
    {"Nu",       0x039D},  // 32
    {"Oacute",   0x00D3},  // 33
    {"Ocirc",    0x00D4},  // 34
    {"Ograve",   0x00D2},  // 35
    {"Omega",    0x03A9},  // 36
    {"Omicron",  0x039F},  // 37
    {"Oslash",   0x00D8},  // 38
    {"Otilde",   0x00D5},  // 39
    {"Ouml",     0x00D6},  // 40
    {"Phi",      0x03A6},  // 41
    {"Pi",       0x03A0},  // 42
    {"Prime",    0x0022},  // 43
    {"Psi",      0x03A8},  // 44
    {"Rho",      0x03A1},  // 45
    {"Sigma",    0x03A3},  // 46
    {"THORN",    0x00DE},  // 47
    {"Tau",      0x03A4},  // 48
    {"Theta",    0x0398},  // 49
    {"Uacute",   0x00DA},  // 50
    {"Ucirc",    0x00DB},  // 51
    {"Ugrave",   0x00D9},  // 52
    {"Upsi",     0x03A5},  // 53
    {"Upsilon",  0x03A5},  // 54
    {"Uuml",     0x00DC},  // 55
    {"Xi",       0x039E},  // 56
    {"Yacute",   0x00DD},  // 57
    {"Zeta",     0x0396},  // 58
    {"aacute",   0x00E1},  // 59
    {"acirc",    0x00E2},  // 60
    {"acute",    0x00B4},  // 61
    {"aelig",    0x00E6},  // 62
    {"agrave",   0x00E0},  // 63
    {"aleph",    0x2135},  // 64
    {"alpha",    0x03B1},  // 65
    {"amp",      0x0026},  // 66
    {"and",      0x00B7},  // 67
    {"ang",      0x2220},  // 68
    {"ap",       0x2245},  // 69
    {"ape",      0x2245},  // 70
    {"apos",     0x0027},  // 71
    {"aring",    0x00E5},  // 72
    {"ast",      0x002A},  // 73
    {"atilde",   0x00E3},  // 74
    {"auml",     0x00E4},  // 75
    {"beta",     0x03B2},  // 76
    {"breve",    0x02D8},  // 77
    {"brkbar",   0x00A6},  // 78
    {"brvbar",   0x00A6},  // 79
    {"bsol",     0x005C},  // 80
    {"bull",     0x2022},  // 81
    {"cap",      0x2229},  // 82
    {"caron",    0x030C},  // 83
    {"ccedil",   0x00E7},  // 84
    {"cdots",    0x2026},  // 85
    {"cedil",    0x00B8},  // 86
    {"cent",     0x00A2},  // 87
    {"chi",      0x03C7},  // 88
    {"circ",     0x005E},  // 89
    {"clubs",    0x2663},  // 90
    {"colon",    0x003A},  // 91
    {"comma",    0x002C},  // 92
    {"commat",   0x0040},  // 93
    {"cong",     0x0000},  // 94
    {"copy",     0x00A9},  // 95
    {"cos",      0x0000},  // 96
    {"cosh",     0x0000},  // 97
    {"cup",      0x222A},  // 98
    {"curren",   0x00A4},  // 99
    {"dArr",     0x21D3},  // 100
    {"darr",     0x2193},  // 101
    {"dblac",    0x02DD},  // 102
    {"ddots",    0x22F0},  // 103
    {"deg",      0x00B0},  // 104
    {"dellip",   0x22F0},  // 105
    {"delta",    0x03B4},  // 106
    {"diams",    0x2666},  // 107
    {"die",      0x00A8},  // 108
    {"divide",   0x00F7},  // 109
    {"dollar",   0x0024},  // 110
    {"dot",      0x0307},  // 111
    {"dotfill",  0x0000},  // 112
    {"eacute",   0x00E9},  // 113
    {"ecirc",    0x00EA},  // 114
    {"egrave",   0x00E8},  // 115
    {"emdash",   0x2014},  // 116
    {"empty",    0x2205},  // 117
    {"emsp",     0x0020},  // 118
    {"endash",   0x2013},  // 119
    {"ensp",     0x0020},  // 120
    {"epsi",     0x03B5},  // 121
    {"epsilon",  0x03B5},  // 122
    {"equals",   0x003D},  // 123
    {"equiv",    0x2261},  // 124
    {"eta",      0x03B7},  // 125
    {"eth",      0x00F0},  // 126
    {"euml",     0x00EB},  // 127
    {"excl",     0x0021},  // 128
    {"exist",    0x2203},  // 129
    {"fnof",     0x0192},  // 130
    {"forall",   0x2200},  // 131
    {"frac12",   0x00BD},  // 132
    {"frac14",   0x00BC},  // 133
    {"frac18",   0x215B},  // 134
    {"frac34",   0x00BE},  // 135
    {"frac38",   0x215C},  // 136
    {"frac58",   0x215D},  // 137
    {"frac78",   0x215E},  // 138
    {"gamma",    0x03B3},  // 139
    {"ge",       0x2265},  // 140
    {"grave",    0x0060},  // 141
    {"gt",       0x003E},  // 142
    {"hArr",     0x21D4},  // 143
    {"hairsp",   0x200A},  // 144
    {"half",     0x00BD},  // 145
    {"harr",     0x2194},  // 146
    {"hearts",   0x2665},  // 147
    {"hellip",   0x2026},  // 148
    {"hibar",    0x00AF},  // 149
    {"horbar",   0x005F},  // 150
    {"hyphen",   0x002D},  // 151
    {"iacute",   0x00ED},  // 152
    {"icirc",    0x00EE},  // 153
    {"iexcl",    0x00A1},  // 154
    {"iff",      0x0000},  // 155
    {"igrave",   0x00EC},  // 156
    {"image",    0x0069},  // 157
    {"inf",      0x221E},  // 158
    {"infin",    0x221E},  // 159
    {"int",      0x222B},  // 160
    {"iota",     0x03B9},  // 161
    {"iquest",   0x00BF},  // 162
    {"isin",     0x2208},  // 163
    {"iuml",     0x00EF},  // 164
    {"kappa",    0x03BA},  // 165
    {"lArr",     0x21D0},  // 166
    {"lambda",   0x03BB},  // 167
    {"lang",     0x003C},  // 168
    {"laquo",    0x00AB},  // 169
    {"larr",     0x2190},  // 170
    {"lceil",    0x2308},  // 171
    {"lcub",     0x007B},  // 172
    {"ldet",     0x007C},  // 173
    {"ldots",    0x2026},  // 174
    {"ldquo",    0x201C},  // 175
    {"le",       0x2264},  // 176
    {"lfloor",   0x230A},  // 177
    {"log",      0x0000},  // 178
    {"lowbar",   0x0097},  // 179
    {"loz",      0x2662},  // 180
    {"lpar",     0x0028},  // 181
    {"lrm",      0x200E},  // 182
    {"lsqb",     0x005B},  // 183
    {"lsquo",    0x2018},  // 184
    {"lt",       0x003C},  // 185
    {"macr",     0x00AF},  // 186
    {"mdash",    0x2014},  // 187
    {"micro",    0x00B5},  // 188
    {"middot",   0x00B7},  // 189
    {"minus",    0x002D},  // 190
    {"mu",       0x03BC},  // 191
    {"nabla",    0x2207},  // 192
    {"nbsp",     0x00A0},  // 193
    {"ndash",    0x2013},  // 194
    {"ne",       0x2260},  // 195
    {"ni",       0x220B},  // 196
    {"not",      0x00AC},  // 197
    {"notin",    0x2209},  // 198
    {"nsub",     0x2284},  // 199
    {"ntilde",   0x00F1},  // 200
    {"nu",       0x03BD},  // 201
    {"num",      0x0023},  // 202
    {"oacute",   0x00F3},  // 203
    {"ocirc",    0x00F4},  // 204
    {"ogon",     0x02DB},  // 205
    {"ograve",   0x00F2},  // 206
    {"ohm",      0x03A9},  // 207
    {"omega",    0x03C9},  // 208
    {"omicron",  0x03BF},  // 209
    {"oplus",    0x2295},  // 210
    {"or",       0x002B},  // 211
    {"ordf",     0x00AA},  // 212
    {"ordm",     0x00BA},  // 213
    {"oslash",   0x00F8},  // 214
    {"otilde",   0x00F5},  // 215
    {"otimes",   0x2297},  // 216
    {"ouml",     0x00F6},  // 217
    {"para",     0x00B6},  // 218
    {"part",     0x2202},  // 219
    {"pd",       0x2202},  // 220
    {"percnt",   0x0025},  // 221
    {"period",   0x002E},  // 222
    {"perp",     0x22A5},  // 223
    {"phi",      0x03C6},  // 224
    {"phiv",     0x03D5},  // 225
    {"pi",       0x03C0},  // 226
    {"piv",      0x03D6},  // 227
    {"plus",     0x002B},  // 228
    {"plusmn",   0x00B1},  // 229
    {"pound",    0x00A3},  // 230
    {"prime",    0x0027},  // 231
    {"prod",     0x220F},  // 232
    {"prop",     0x007E},  // 233
    {"psi",      0x03C8},  // 234
    {"quad",     0x0020},  // 235
    {"quest",    0x003F},  // 236
    {"quot",     0x0022},  // 237
    {"rArr",     0x21D2},  // 238
    {"radic",    0x221A},  // 239
    {"rang",     0x003E},  // 240
    {"raquo",    0x00BB},  // 241
    {"rarr",     0x2192},  // 242
    {"rceil",    0x2309},  // 243
    {"rcub",     0x007D},  // 244
    {"rdet",     0x007C},  // 245
    {"rdquo",    0x201D},  // 246
    {"real",     0x211C},  // 247
    {"reg",      0x00AE},  // 248
    {"rfloor",   0x230B},  // 249
    {"rho",      0x03C1},  // 250
    {"ring",     0x00B0},  // 251
    {"rlm",      0x200F},  // 252
    {"rpar",     0x0029},  // 253
    {"rsqb",     0x005D},  // 254
    {"rsquo",    0x2019},  // 255
    {"sdot",     0x00B7},  // 256
    {"sect",     0x00A7},  // 257
    {"semi",     0x003B},  // 258
    {"shy",      0x00AD},  // 259
    {"sigma",    0x03C3},  // 260
    {"sigmav",   0x03C2},  // 261
    {"sim",      0x007E},  // 262
    {"sin",      0x0000},  // 263
    {"sinh",     0x0000},  // 264
    {"sol",      0x002F},  // 265
    {"sp",       0x0020},  // 266
    {"spades",   0x2660},  // 267
    {"sub",      0x2282},  // 268
    {"sube",     0x2286},  // 269
    {"sum",      0x2211},  // 270
    {"sung",     0x266A},  // 271
    {"sup",      0x2283},  // 272
    {"sup1",     0x00B9},  // 273
    {"sup2",     0x00B2},  // 274
    {"sup3",     0x00B3},  // 275
    {"supe",     0x2287},  // 276
    {"szlig",    0x00DF},  // 277
    {"tan",      0x0000},  // 278
    {"tanh",     0x0000},  // 279
    {"tau",      0x03C4},  // 280
    {"there4",   0x2234},  // 281
    {"theta",    0x03B8},  // 282
    {"thetav",   0x03D1},  // 283
    {"thinsp",   0x0020},  // 284
    {"thorn",    0x00FE},  // 285
    {"tilde",    0x007E},  // 286
    {"times",    0x00D7},  // 287
    {"trade",    0x2122},  // 288
    {"uArr",     0x21D1},  // 289
    {"uacute",   0x00FA},  // 290
    {"uarr",     0x2191},  // 291
    {"ucirc",    0x00FB},  // 292
    {"ugrave",   0x00F9},  // 293
    {"uml",      0x00A8},  // 294
    {"upsi",     0x03C5},  // 295
    {"upsilon",  0x03C5},  // 296
    {"uuml",     0x00FC},  // 297
    {"varphi",   0x03D5},  // 298
    {"varpi",    0x03D6},  // 299
    {"varrho",   0x0000},  // 300
    {"vdots",    0x22EE},  // 301
    {"vellip",   0x22EE},  // 302
    {"vepsilon", 0x03AD},  // 303
    {"verbar",   0x00A6},  // 304
    {"vsigma",   0x03C2},  // 305
    {"vtheta",   0x03D1},  // 306
    {"weierp",   0x2118},  // 307
    {"xi",       0x03BE},  // 308
    {"yacute",   0x00FD},  // 309
    {"yen",      0x00A5},  // 310
    {"yuml",     0x00FF},  // 311
    {"zeta",     0x03B6},  // 312
    {"zwj",      0x200D},  // 313
    {"zwnj",     0x200C},  // 314
};

// ---------------------------------------------------------------------------
// Character-format records in WmlCharAttr layout.  Record 0 is the default
// character attribute; a tag's format index selects one of records 1 to 15.
//   styleFlags 0x10000/0x20000/0x40000 switch bold/italic/underline on and
//   0x1/0x2/0x4 switch them off; layout bits 0-4 choose the alignment,
//   0x20 and 0x40 the text flow.
constexpr WmlCharAttr Format(uint8_t styleNo, uint8_t size, uint32_t styleFlags,
                             uint32_t stateBits, uint8_t font, uint8_t layout) {
  return WmlCharAttr{styleNo, size, {0, 0}, styleFlags, stateBits, 0, font, layout};
}

constexpr WmlCharAttr kFormats[] = {
    //     no  size styleFlags stateBits font layout
    Format(0,  12,  0x003FF,   0x0000,   1,   0x22),  // 0   default
    Format(1,  0,   0x00000,   0x0000,   0,   0x00),  // 1
    Format(2,  0,   0x00000,   0x0000,   0,   0x04),  // 2   center (never applied)
    Format(3,  0,   0x00000,   0x0000,   0,   0x02),  // 3
    Format(4,  0,   0x00000,   0x0000,   0,   0x01),  // 4
    Format(5,  0,   0x00000,   0x8000,   0,   0x00),  // 5   td
    Format(6,  0,   0x10000,   0x0000,   0,   0x00),  // 6   b, strong
    Format(7,  0,   0x20000,   0x0000,   0,   0x00),  // 7   em, i
    Format(8,  0,   0x40000,   0x0000,   0,   0x00),  // 8   u
    Format(9,  8,   0x00000,   0x0000,   0,   0x00),  // 9   small
    Format(10, 10,  0x00000,   0x0000,   3,   0x00),  // 10
    Format(11, 10,  0x20000,   0x0000,   3,   0x00),  // 11
    Format(12, 12,  0x20000,   0x0000,   1,   0x00),  // 12
    Format(13, 10,  0x003FF,   0x0008,   3,   0x40),  // 13
    Format(14, 10,  0x003FF,   0x0001,   3,   0x40),  // 14  pre
    Format(15, 20,  0x00000,   0x0000,   0,   0x00),  // 15  big
};

// ---------------------------------------------------------------------------
// Compile-time checks of counts, ids and sort orders.

static_assert(std::size(kFonts) == kFontCount);
static_assert(std::size(kEscapes) == kEscapeCount);
static_assert(std::size(kC1) == kC1Count);
static_assert(std::size(kCharSets) == kCharSetNameCount);
static_assert(std::size(kKeywords) == kKeywordCount);
static_assert(std::size(kUnits) == kUnitCount);
static_assert(std::size(kCharWidths) == kCharWidthCount);
static_assert(std::size(kTags) == kTagCount);
static_assert(std::size(kAttrs) == kAttrTableCount);
static_assert(std::size(kEntities) == kEntityCount);
static_assert(std::size(kFormats) == kFormatCount);

constexpr auto kTagName = [](const WmlTagEntry &e) { return e.name; };
constexpr auto kAttrName = [](const WmlAttrEntry &e) { return e.name; };
constexpr auto kCharSetNameOf = [](const WmlCharSetName &e) { return e.name; };
constexpr auto kEntityName = [](const WmlEntityEntry &e) { return e.name; };
constexpr auto kUnitName = [](const WmlUnit &e) { return e.name; };

static_assert(StrictlyAscending(std::begin(kTags), std::end(kTags), kTagName, NameICmp));
static_assert(StrictlyAscending(std::begin(kAttrs), std::end(kAttrs), kAttrName, NameICmp));
static_assert(StrictlyAscending(std::begin(kUnits), std::end(kUnits), kUnitName, NameICmp));
static_assert(StrictlyAscending(std::begin(kEntities), std::end(kEntities), kEntityName,
                                NameByteCmp));
// The charset names rise on both sides of the repeated entry and across it.
static_assert(StrictlyAscending(std::begin(kCharSets), std::begin(kCharSets) + kCharSetDuplicate,
                                kCharSetNameOf, NameICmp));
static_assert(StrictlyAscending(std::begin(kCharSets) + kCharSetDuplicate + 1, std::end(kCharSets),
                                kCharSetNameOf, NameICmp));
static_assert(NameICmp(kCharSets[kCharSetDuplicate - 1].name,
                       kCharSets[kCharSetDuplicate + 1].name) < 0);
static_assert(NameICmp(kCharSets[kCharSetDuplicate].name, "x-mac-ce") == 0);

constexpr bool TagIdsAreIndices() {
  for (std::size_t i = 0; i < std::size(kTags); ++i)
    if (kTags[i].id != i) return false;
  return true;
}
static_assert(TagIdsAreIndices());

constexpr bool AttrIdsRunFromOne() {
  for (std::size_t i = 0; i < std::size(kAttrs); ++i)
    if (kAttrs[i].id != i + 1) return false;
  return true;
}
static_assert(AttrIdsRunFromOne());

constexpr bool KeywordIdsRunFrom13() {
  for (std::size_t i = 0; i < std::size(kKeywords); ++i)
    if (kKeywords[i].id != i + 13) return false;
  return true;
}
static_assert(KeywordIdsRunFrom13());

// The entity reader collects at most 8 name characters.
constexpr bool EntityNamesFit() {
  for (const WmlEntityEntry &e : kEntities)
    if (NameLength(e.name) < 1 || NameLength(e.name) > 8) return false;
  return true;
}
static_assert(EntityNamesFit());

// Each format record carries its own number as its style.
constexpr bool FormatsNumbered() {
  for (std::size_t i = 0; i < std::size(kFormats); ++i)
    if (kFormats[i].styleNo != i || kFormats[i].level != 0) return false;
  return true;
}
static_assert(FormatsNumbered());

// ---------------------------------------------------------------------------
constexpr WmlInitTables BuildInit() {
  WmlInitTables t{};
  std::copy(std::begin(kFonts), std::end(kFonts), t.fonts);
  std::copy(std::begin(kEscapes), std::end(kEscapes), t.escapes);
  std::copy(std::begin(kC1), std::end(kC1), t.c1);
  std::copy(std::begin(kCharSets), std::end(kCharSets), t.charSets);
  std::copy(std::begin(kKeywords), std::end(kKeywords), t.keywords);
  std::copy(std::begin(kUnits), std::end(kUnits), t.units);
  std::copy(std::begin(kCharWidths), std::end(kCharWidths), t.charWidths);
  std::copy(std::begin(kTags), std::end(kTags), t.tags);
  std::copy(std::begin(kAttrs), std::end(kAttrs), t.attrs);
  std::copy(std::begin(kEntities), std::end(kEntities), t.entities);
  std::copy(std::begin(kFormats), std::end(kFormats), t.formats);
  return t;
}

// ---------------------------------------------------------------------------
// Hashed indexes of the names that match case-insensitively, derived from
// the tables above at compile time.  A name is packed, lowercased, into
// 64-bit words; a lookup packs the word the same way, hashes the packed
// words, and compares whole words with the one or two entries it probes,
// where the binary search compares about log2(n) names character by
// character.  Both find the same entry: names are equal under the
// case-insensitive comparison exactly when their lengths and packed words
// are, and the names are unique under it (of the repeated charset name the
// first is found, as the search finds it).

template <std::size_t Words>
using PackedName = WmlPackedName<Words>;
template <std::size_t Slots, std::size_t Words>
using NameIndex = WmlNameIndex<Slots, Words>;

// Null when the name is longer than Words words hold.
template <std::size_t Words>
constexpr bool Pack(const char *name, PackedName<Words> *out) {
  *out = {};
  for (std::size_t k = 0; name[k] != '\0'; ++k) {
    if (k == Words * 8) return false;
    out->word[k / 8] |= static_cast<uint64_t>(AsciiLower(static_cast<unsigned char>(name[k])))
                        << (8 * (k % 8));
    out->length = k + 1;
  }
  return true;
}

template <std::size_t Words>
constexpr uint32_t HashOf(const PackedName<Words> &n) {
  return WmlNameHash(n);
}

template <std::size_t Slots, std::size_t Words, typename Entry, std::size_t N, typename Name>
constexpr NameIndex<Slots, Words> BuildIndex(const Entry (&table)[N], Name name) {
  NameIndex<Slots, Words> ix{};
  ix.fits = true;
  for (int16_t &e : ix.entry) e = -1;
  for (std::size_t i = 0; i < N; ++i) {
    PackedName<Words> n{};
    ix.fits = ix.fits && Pack(name(table[i]), &n);
    std::size_t s = HashOf(n) & (Slots - 1);
    bool repeated = false;
    for (; ix.entry[s] >= 0; s = (s + 1) & (Slots - 1)) {
      const PackedName<Words> &m = ix.name[s];
      bool same = m.length == n.length;
      for (std::size_t k = 0; k < Words; ++k) same = same && m.word[k] == n.word[k];
      repeated = repeated || same;
    }
    if (repeated) continue;  // the first of two equal names is the one found
    ix.name[s] = n;
    ix.entry[s] = static_cast<int16_t>(i);
  }
  return ix;
}

// The longest run of occupied slots a lookup may walk.
template <std::size_t Slots, std::size_t Words>
constexpr std::size_t LongestProbe(const NameIndex<Slots, Words> &ix) {
  std::size_t longest = 0;
  for (std::size_t start = 0; start < Slots; ++start) {
    std::size_t n = 0;
    while (n < Slots && ix.entry[(start + n) & (Slots - 1)] >= 0) ++n;
    longest = std::max(longest, n);
  }
  return longest;
}

constexpr auto kCharSetIndex = BuildIndex<512, 3>(kCharSets, kCharSetNameOf);

template <std::size_t Slots, std::size_t Words>
int FindIndexed(const NameIndex<Slots, Words> &ix, const char *word) {
  PackedName<Words> n;
  if (!Pack(word, &n)) return -1;  // longer than every name
  for (std::size_t s = HashOf(n) & (Slots - 1); ix.entry[s] >= 0; s = (s + 1) & (Slots - 1)) {
    const PackedName<Words> &m = ix.name[s];
    bool same = m.length == n.length;
    for (std::size_t k = 0; k < Words; ++k) same &= m.word[k] == n.word[k];
    if (same) return ix.entry[s];
  }
  return -1;
}

}  // namespace

extern "C" constexpr WmlInitTables WmlInit = BuildInit();

constexpr WmlNameIndex<128, 1> kWmlTagIndex = BuildIndex<128, 1>(kTags, kTagName);
constexpr WmlNameIndex<256, 2> kWmlAttrIndex = BuildIndex<256, 2>(kAttrs, kAttrName);
static_assert(kWmlTagIndex.fits && kWmlAttrIndex.fits && kCharSetIndex.fits);
static_assert(LongestProbe(kWmlTagIndex) <= 4 && LongestProbe(kWmlAttrIndex) <= 4 &&
              LongestProbe(kCharSetIndex) <= 4);

int WmlFindTagName(const char *name) { return FindIndexed(kWmlTagIndex, name); }
int WmlFindAttrName(const char *name) { return FindIndexed(kWmlAttrIndex, name); }
int WmlFindCharSetName(const char *name) { return FindIndexed(kCharSetIndex, name); }
