// elements.h - element handling: what a start tag causes, links and images,
// and tables with their pre-scan.
//
// WmlStartElement runs for every start-tag token before the read loop pushes
// it; character-format elements intern their record and leave its index in
// the token.  A table is measured first (WmlScanTable reads ahead without
// output), then read again for output row by row.
//
// elements/ uses format/, lexer/, input/, core/ and tables/.
#ifndef WML_ELEMENTS_H
#define WML_ELEMENTS_H

#include <cstdint>

#include "core/core.h"

int WmlStartElement(WmlToken *tok, WmlProc *p);
void WmlCharFormatPath(WmlToken *tok, WmlProc *p);  // derive and intern the record
void WmlTableStart(WmlToken *tok, WmlProc *p);
void WmlRowStart(WmlProc *p);
void WmlCellStart(WmlToken *tok, WmlProc *p);
void WmlEmitTableRow(WmlProc *p);
void WmlTableEnd(WmlProc *p);
void WmlLinkStart(WmlProc *p);
// Begins a link to string href (all ones: none) with string title (all
// ones: none); marks go into the range record's first word beside the
// has-title bit.
void WmlBeginLink(uint32_t href, uint32_t title, uint32_t marks, WmlProc *p);
// WML navigation (navigation.cpp): an anchor's start, a do's start.
void WmlAnchorStart(WmlProc *p);
void WmlDoStart(WmlProc *p);
void WmlImage(WmlProc *p);
uint16_t WmlScanTable(WmlProc *p);
uint32_t WmlCharWidth(uint16_t code, uint8_t size);

#endif  // WML_ELEMENTS_H
