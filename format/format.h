// format.h - the formatting state: the element stack, character attributes,
// paragraph breaks and alignment, end tags, and attribute values.
//
// The element stack lives in the save area; push and pop send the host the
// difference between the character attributes they leave and the ones they
// establish.  Character attributes are stored once per distinct combination
// and named by index.  Attribute values are read from the input again when
// an element handler asks for them.
//
// format/ uses lexer/, input/, core/ and tables/.
#ifndef WML_FORMAT_H
#define WML_FORMAT_H

#include <cstdint>

#include "core/core.h"

int16_t WmlPushElement(WmlStackEntry *e, WmlProc *p);
int16_t WmlPopElement(WmlStackEntry *e, WmlProc *p);
void WmlRemoveElement(int16_t index, WmlProc *p);

void WmlApplyCharAttr(uint16_t oldIndex, uint16_t newIndex, uint16_t mode, WmlProc *p);
uint16_t WmlInternCharAttr(const WmlCharAttr *r, WmlProc *p);
int32_t WmlParaBreak(WmlProc *p);
void WmlSetAlignment(uint16_t align, WmlProc *p);
void WmlEmitString(const char *text, WmlProc *p);
void WmlEmitValue(const WmlValueChar *text, WmlProc *p);
int32_t WmlAddString(const WmlValueChar *text, WmlProc *p);

int WmlEndElement(uint8_t tagId, uint8_t *formatIndex, WmlProc *p);
// Ends the open link: the text colour and underline of the text around it,
// the end of its range.
void WmlEndLink(WmlProc *p);

uint16_t WmlGetAttribute(uint16_t attrId, char *buf, uint16_t size, WmlProc *p,
                         WmlValueChar *codes = nullptr);
uint16_t WmlGetAlignAttr(WmlProc *p);
uint32_t WmlParseLength(const char *text, uint16_t defUnit, const uint16_t *baseSize);

#endif  // WML_FORMAT_H
