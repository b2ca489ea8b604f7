// trace_output.h - the exact record of a run: one line per routine call and
// per host action, in the trace format of the project (see
// wmlhost::traceLine).  Golden traces are compared with it byte for byte.
#ifndef WMLCONV_TRACE_OUTPUT_H
#define WMLCONV_TRACE_OUTPUT_H

#include <ostream>
#include <string>

#include "wmlhost.h"

namespace wmlconv {

class TraceOutput : public wmlhost::Sink {
 public:
  explicit TraceOutput(std::ostream &out) : out_(out) {}
  void onCall(const wmlhost::RoutineCall &c) override;
  void onAction(const std::string &line) override { out_ << line << '\n'; }
  bool aborted() const { return aborted_; }
  uint32_t abortCode() const { return abortCode_; }

 private:
  std::ostream &out_;
  bool aborted_ = false;
  uint32_t abortCode_ = 0;
};

}  // namespace wmlconv

#endif  // WMLCONV_TRACE_OUTPUT_H
