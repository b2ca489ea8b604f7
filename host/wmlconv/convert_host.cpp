// convert_host.cpp - the converter's own host: routines straight into the
// document reader, the reference host's services and document loop.
#include "convert_host.h"

#include <cstring>

#include "routine_shapes.h"
#include "run_loop.h"

namespace wmlconv {

// The break policy pointer below aims at this object's own copy of the options, so the caller's
// may go away; the reader is held by reference and must outlive the host.
ConvertHost::ConvertHost(std::unique_ptr<wmlhost::File> file, const wmlhost::RunOptions &options,
                         const wmlhost::FilterApi &api, DocumentReader &reader)
    : options_(options), host_(options_.memory), file_(std::move(file)), api_(api), reader_(reader) {
  breaks_.policy = &options_.stop;
  reader_.answerBreaks(&breaks_);
  wmlhost::ApplyRunOptions(options_, host_, file_);
  wmlhost::Host::Scope use(host_);
  wmlhost::StartInstance(api_, *file_, wmlhost::shapes::DirectRoutines<DocumentReader>().data(),
                         reinterpret_cast<uint64_t>(&reader_), 0, proc_, input_);
}

ConvertHost::~ConvertHost() {
  // Runs before the reader is detached, because closing the stream can still call the reader's
  // routines, which use breaks_.
  finish();
  reader_.answerBreaks(nullptr);
}

void ConvertHost::open() {
  wmlhost::Host::Scope use(host_);
  uint8_t fileInfo[256] = {};
  // Set before the call, so that close() still ends a stream whose open the filter aborted.
  opened_ = true;
  api_.streamOpen(input_, options_.format, 0, fileInfo, proc_);
  // Sampled here, so an abort in a later section or read does not count as one at open.
  abortedAtOpen_ = reader_.aborted();
}

void ConvertHost::section() {
  wmlhost::Host::Scope use(host_);
  api_.streamSection(input_, proc_);
  sectioned_ = true;
  breaks_.counting = true;
}

void ConvertHost::read() {
  wmlhost::Host::Scope use(host_);
  api_.streamRead(input_, proc_);
}

void ConvertHost::getData(void *area) {
  wmlhost::Host::Scope use(host_);
  api_.getData(area, proc_);
}

uint32_t ConvertHost::tell() {
  wmlhost::Host::Scope use(host_);
  uint8_t pos[8] = {};
  api_.streamTell(input_, pos);
  uint32_t v;
  // The position is the upper half of the record, bytes 4 to 7; seek() puts it back there with the
  // first four bytes zero.
  std::memcpy(&v, pos + 4, 4);
  return v;
}

void ConvertHost::setData(const void *area) {
  wmlhost::Host::Scope use(host_);
  api_.setData(const_cast<void *>(area), proc_);
}

void ConvertHost::seek(uint32_t pos) {
  wmlhost::Host::Scope use(host_);
  uint8_t rec[8] = {};
  std::memcpy(rec + 4, &pos, 4);
  api_.streamSeek(input_, rec);
}

void ConvertHost::close() {
  // Makes a second close harmless, as when finish() follows a run that already closed the stream.
  if (!ready() || !opened_ || closed_) return;
  wmlhost::Host::Scope use(host_);
  closed_ = true;
  api_.streamClose(input_, proc_);
}

wmlhost::RunResult ConvertHost::run() {
  if (!ready()) {
    wmlhost::RunResult r;
    r.allocProcFailed = proc_ == nullptr;
    r.problem = proc_ == nullptr ? "VwAllocProc answered null" : "VwLocalUp gave no input";
    return r;
  }
  return wmlhost::RunDocument(*this, breaks_, options_.resume,
                              wmlhost::ReadCap(options_.maxReads, file_->size()));
}

void ConvertHost::finish() {
  if (finished_) return;
  finished_ = true;
  wmlhost::Host::Scope use(host_);
  if (proc_ != nullptr) {
    close();
    wmlhost::EndInstance(api_, proc_, input_);
  }
  // Comes after EndInstance, since memory the instance still held would otherwise show up as
  // leaked.
  host_.checkLeaks();
}

}  // namespace wmlconv
