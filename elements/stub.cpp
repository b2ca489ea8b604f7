// TEMPORARY link stubs so that test programs link while the element handlers
// are written.  DELETE THIS FILE in the commit that lands the real elements/
// code.
#include "wml.h"

int WmlStartElement(WmlToken *, WmlProc *) { return 0; }
void WmlCharFormatPath(WmlToken *, WmlProc *) {}
void WmlTableStart(WmlToken *, WmlProc *) {}
void WmlRowStart(WmlProc *) {}
void WmlCellStart(WmlToken *, WmlProc *) {}
void WmlEmitTableRow(WmlProc *) {}
void WmlTableEnd(WmlProc *) {}
void WmlLinkStart(WmlProc *) {}
void WmlImage(WmlProc *) {}
uint16_t WmlScanTable(WmlProc *) { return kNoIndex; }
uint32_t WmlCharWidth(uint16_t, uint8_t) { return 0; }
