// stream.cpp - stream open, section and close.
//
// The format id decides the document's starting character set and the font
// that stands for that set.  Open prepares a zero-filled instance; section
// declares the document's one section; close releases the record arrays.
#include <cstring>

#include "core/core.h"
#include "filter/filter.h"
#include "tables/wml_init.h"

namespace {

struct FormatSetting {
  uint16_t formatId;
  uint16_t charSet;
  int8_t fontEntry;  // entry of the font table; -1 none
};

// Format 1159 starts in single-byte ISO-2022-JP (0x401B): its markup is
// ASCII, and ESC $ B ... ESC ( B switch into JIS X 0208 and back.
constexpr FormatSetting kFormats[] = {
    {WML_FORMAT_INTERNET, 0x9000, -1},  // Internet WML
    {WML_FORMAT_BIG5, 0x2006, 7},   // Chinese Big5
    {WML_FORMAT_CHINESE_EUC, 0x2007, 9},   // Chinese EUC
    {WML_FORMAT_GB, 0x2008, 8},   // Chinese GB
    {WML_FORMAT_CP1251, 0x800A, 11},  // Cyrillic (Ansi 1251)
    {WML_FORMAT_KOI8R, 0x800B, 12},  // Cyrillic (KOI8-R)
    {WML_FORMAT_JIS, 0x401B, 6},   // Japanese JIS
    {WML_FORMAT_SHIFT_JIS, 0x2005, 5},   // Japanese ShiftJIS
    {WML_FORMAT_EUC_JP, 0x2004, 4},   // Japanese EUC
    {WML_FORMAT_KOREAN, 0x2009, 10},  // Korean Hangul
    {WML_FORMAT_CENTRAL_EUROPEAN, 0x8001, 3},   // Central European
};

const FormatSetting *FindFormat(uint16_t id) {
  for (const FormatSetting &f : kFormats)
    if (f.formatId == id) return &f;
  return nullptr;
}

constexpr char kInfoName[] = "Internet WML";

// WML navigation is on when the host answers its option with a non-zero
// first word; unanswered, it is off.
uint8_t NavigationOption() {
  uint8_t value[16] = {};
  uint32_t size = sizeof value;
  if (UTGetGlobalOption(WML_OPTION_NAVIGATION, value, &size) != 0) return 0;
  uint32_t on;
  std::memcpy(&on, value, sizeof on);
  return on != 0 ? 1 : 0;
}

}  // namespace

int32_t WmlStreamOpen(WmlInput *in, uint16_t formatId, void *fileInfo, WmlProc *p) {
  if (fileInfo != nullptr) {
    auto *info = static_cast<uint8_t *>(fileInfo);
    const uint32_t kind = 0x78, code = kHostNoCharSet;
    std::memcpy(info, &kind, 4);
    std::memcpy(info + 4, &code, 4);
    std::memcpy(info + 24, kInfoName, sizeof kInfoName);
  }
  p->firstCard = 1;
  p->lexFlags = 6;
  p->linkCount = 0;
  p->baseFontSize = 12;
  p->input = in;
  p->status = 0;
  p->curTable = nullptr;
  WmlArrayInit(&p->tableArray, sizeof(WmlTableRec), 1);
  WmlArrayInit(&p->charAttrArray, sizeof(WmlCharAttr), 4);
  WmlArrayInit(&p->fontArray, 32, 1);
  p->fileId = formatId;
  p->lastChar = 0;
  p->elemTop = -1;
  p->curAlign = kAlignLeft;
  p->stateFlags = 0;
  p->textColor = 0x000000;
  p->linkColor = 0xFF0000;
  p->backColor = 0xFFFFFF;
  p->curTableIndex = kNoIndex;
  p->navigation = NavigationOption();
  p->readingAhead = 0;

  const FormatSetting *f = FindFormat(formatId);
  if (f == nullptr) {
    soAbort(p, WML_ABORT_CODE);
    return 0;
  }
  if (f->fontEntry >= 0) WmlAddFontName(WmlInit.fonts[f->fontEntry].name, p);
  p->docCharSet = f->charSet;
  p->curCharSet = f->charSet;
  p->g1CharSet = p->g2CharSet = p->g3CharSet = 0;
  WmlAddFontName("roman", p);
  WmlAddFontName("helvetica", p);
  WmlAddFontName("courier", p);
  WmlUnlockArrays(p);
  return 0;
}

int32_t WmlStreamSection(WmlInput *in, WmlProc *p) {
  p->defaultCharAttr = WmlInit.formats[0];
  p->input = in;
  soSetSectionInfo(p);
  soFontTableBegin(p);
  // 1151 selects its fonts by number; the ten character-set formats declare
  // their set's font first and select font 0.  An unknown format declares no
  // set font and keeps the default record's font byte.
  const FormatSetting *f = FindFormat(p->fileId);
  if (p->fileId == WML_FORMAT_INTERNET) {
    p->defaultCharAttr.font = 1;
  } else if (f != nullptr) {
    p->defaultCharAttr.font = 0;
    soFontTableEntry(p, 4, 1, WmlInit.fonts[f->fontEntry].name);
  }
  soFontTableEntry(p, 1, 2, "roman");
  soFontTableEntry(p, 2, 3, "helvetica");
  soFontTableEntry(p, 3, 4, "courier");
  soFontTableEnd(p);
  soSetSectionOption(p, 0x8088);
  WmlUnlockArrays(p);
  return 0;
}

void WmlStreamClose(WmlInput *in, WmlProc *p) {
  p->input = in;
  WmlArrayFree(&p->tableArray);
  WmlArrayFree(&p->charAttrArray);
  WmlArrayFree(&p->fontArray);
}
