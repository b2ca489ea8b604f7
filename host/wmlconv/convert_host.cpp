// convert_host.cpp - the converter's own host: routines straight into the
// document reader, the reference host's services and document loop.
#include "convert_host.h"

#include <cstring>

#include "routine_shapes.h"
#include "run_loop.h"

namespace wmlconv {

using wmlhost::shapes::kRoutineCount;
using wmlhost::shapes::kRoutines;

ConvertHost::ConvertHost(std::unique_ptr<wmlhost::File> file, const wmlhost::RunOptions &options,
                         const wmlhost::FilterApi &api, DocumentReader &reader)
    : options_(options), host_(options_.memory), file_(std::move(file)), api_(api), reader_(reader) {
  host_.setBufferKb(options_.bufferKb);
  host_.setNavigation(options_.navigation);
  host_.failAllocAt(options_.failAlloc);
  host_.failLockAt(options_.failLock);
  breaks_.policy = &options_.stop;
  reader_.answerBreaks(&breaks_);
  if (!file_) file_ = wmlhost::File::fromBytes({});
  file_->setApi(options_.fileApi);
  if (api_.allocProc == nullptr) return;
  wmlhost::Host::Scope use(host_);
  proc_ = api_.allocProc();
  if (proc_ == nullptr) return;
  api_.localUp(file_->handle(), &input_, proc_);
  const auto &routines = wmlhost::shapes::DirectRoutines<DocumentReader>();
  for (int i = 0; i < kRoutineCount; ++i)
    api_.setSoRtn(static_cast<int16_t>(kRoutines[i].id), routines[static_cast<size_t>(i)], proc_);
  api_.setUser(reinterpret_cast<uint64_t>(&reader_), 0, proc_);
}

ConvertHost::~ConvertHost() {
  finish();
  reader_.answerBreaks(nullptr);
}

void ConvertHost::open() {
  wmlhost::Host::Scope use(host_);
  uint8_t fileInfo[256] = {};
  opened_ = true;
  api_.streamOpen(input_, options_.format, 0, fileInfo, proc_);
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
    if (input_ != nullptr) {
      HostFile back = nullptr;
      api_.localDown(input_, &back);
      input_ = nullptr;
    }
    api_.freeProc(proc_);
    proc_ = nullptr;
  }
  host_.checkLeaks();
}

}  // namespace wmlconv
