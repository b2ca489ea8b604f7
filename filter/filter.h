// filter.h - the top of the filter: stream open, section and close, and the
// read loop behind the exported entry points (entry.cpp).
//
// Each read re-establishes its per-call state from the save area, then reads
// and dispatches one token at a time until status is non-zero: a stop was
// requested, the input ended, or host memory failed.  Only the read loop
// acts on the status bits.
//
// filter/ may use every other subsystem.
#ifndef WML_FILTER_H
#define WML_FILTER_H

#include <cstdint>

#include "core/core.h"

int32_t WmlStreamOpen(WmlInput *in, uint16_t formatId, void *fileInfo, WmlProc *p);
int32_t WmlStreamSection(WmlInput *in, WmlProc *p);
void WmlStreamClose(WmlInput *in, WmlProc *p);
int32_t WmlStreamRead(WmlInput *in, WmlProc *p);

#endif  // WML_FILTER_H
