// read.cpp - the read loop (in progress).
#include "wml.h"

int32_t WmlStreamRead(WmlInput *in, WmlProc *p) {
  p->input = in;
  return 0;
}
