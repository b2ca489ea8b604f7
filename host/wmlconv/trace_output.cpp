// trace_output.cpp - trace lines as the routines are called.
#include "trace_output.h"

namespace wmlconv {

void TraceOutput::onCall(const wmlhost::RoutineCall &c) {
  if (c.id == WML_ID_SOAbort) {
    aborted_ = true;
    abortCode_ = c.ints[0];
  }
  out_ << wmlhost::traceLine(c) << '\n';
}

}  // namespace wmlconv
