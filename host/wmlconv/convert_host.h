// convert_host.h - the converter's own host.
//
// The filter's output routines go straight into a DocumentReader: one
// function per routine of wmlroutines.def, installed with the reader as
// user1, calls the reader's member function of that routine's name (see
// wmlhost::shapes::DirectRoutines).  Nothing is recorded on the way.  The
// host services are the reference host's (host memory, fast or checking;
// the buffer option; the host file), and the document loop with its stop
// policy and resume modes is the recording host's (run_loop.h), so a
// conversion under --stop or --resume sees the same calls as the trace.
#ifndef WMLCONV_CONVERT_HOST_H
#define WMLCONV_CONVERT_HOST_H

#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "wmlhost.h"

namespace wmlconv {

class ConvertHost {
 public:
  // Allocates the filter's instance and installs the reader's routines
  // (options.format, stop, resume, bufferKb, navigation, fileApi, failAlloc,
  // failLock, memory and maxReads are used).
  ConvertHost(std::unique_ptr<wmlhost::File> file, const wmlhost::RunOptions &options,
              const wmlhost::FilterApi &api, DocumentReader &reader);
  ~ConvertHost();  // finish()
  ConvertHost(const ConvertHost &) = delete;
  ConvertHost &operator=(const ConvertHost &) = delete;

  bool hasInstance() const { return proc_ != nullptr; }  // VwAllocProc answered one
  bool ready() const { return proc_ != nullptr && input_ != nullptr; }

  // The whole document: open, section, reads until it ends, close.
  wmlhost::RunResult run();
  // Close if open, VwLocalDown, VwFreeProc and the leak check; idempotent.
  void finish();

  // The filter gave up at open (before the section): a format it does not serve.
  bool abortedAtOpen() const { return abortedAtOpen_; }
  // Host memory misuse and (after finish) leaks.
  const std::vector<std::string> &memoryErrors() const { return host_.errors(); }

  // For the run loop (run_loop.h).
  void open();
  void section();
  void read();
  void getData(void *area);
  uint32_t tell();
  void setData(const void *area);
  void seek(uint32_t pos);
  void close();
  bool opened() const { return opened_; }
  bool sectioned() const { return sectioned_; }
  void stopped() {}
  void restored() {}

 private:
  wmlhost::RunOptions options_;
  wmlhost::Host host_;
  std::unique_ptr<wmlhost::File> file_;
  wmlhost::FilterApi api_;
  DocumentReader &reader_;
  wmlhost::BreakAnswers breaks_;
  WmlProc *proc_ = nullptr;
  WmlInput *input_ = nullptr;
  bool opened_ = false;
  bool sectioned_ = false;
  bool closed_ = false;
  bool finished_ = false;
  bool abortedAtOpen_ = false;
};

}  // namespace wmlconv

#endif  // WMLCONV_CONVERT_HOST_H
