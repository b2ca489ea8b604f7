// run_loop.h - the host loop over one document, shared by the recording
// host (Session) and the converter's own host: open and section, reads
// under a stop policy and a resume mode until the document ends, close.
//
// A host answers SOEmitBreak through BreakAnswers (wmlhost.h); RunDocument
// reads until a read emitted the end-of-document break or returned without
// a stop having been answered.
#ifndef WMLHOST_RUN_LOOP_H
#define WMLHOST_RUN_LOOP_H

#include <cstdint>
#include <string>
#include <vector>

#include "wmlhost.h"

namespace wmlhost {

// D drives the filter: open(), section(), read(), getData(void *),
// tell() -> uint32_t, setData(const void *), seek(uint32_t), close(),
// opened() and sectioned(); and is told of the first stop of a read
// (stopped()) and of a replay's restore (restored()).
template <typename D>
RunResult RunDocument(D &d, BreakAnswers &breaks, Resume resume, uint32_t cap) {
  RunResult r;
  if (!d.opened()) d.open();
  if (!d.sectioned()) d.section();
  // First save at a stop, for a replay: save area, position, break count.
  std::vector<uint8_t> saved;
  uint32_t savedPos = 0, savedBreaks = 0;
  bool replayed = false;
  uint32_t readsThisPass = 0;
  for (;;) {
    if (readsThisPass++ == cap) {
      r.problem = "the filter did not end the document within " + std::to_string(cap) + " reads";
      break;
    }
    breaks.stopInRead = false;
    breaks.endInRead = false;
    breaks.counting = true;
    d.read();
    ++r.reads;
    if (breaks.endInRead) r.sawEnd = true;
    const bool ended = breaks.endInRead || !breaks.stopInRead;
    if (!ended) {
      d.stopped();
      if (resume == Resume::roundtrip) {
        std::vector<uint8_t> area(WML_SAVE_SIZE);
        d.getData(area.data());
        const uint32_t pos = d.tell();
        d.setData(area.data());
        d.seek(pos);
      } else if (resume == Resume::replay && saved.empty() && !replayed) {
        saved.resize(WML_SAVE_SIZE);
        d.getData(saved.data());
        savedPos = d.tell();
        savedBreaks = breaks.count;
      }
      continue;
    }
    if (resume == Resume::replay && !saved.empty() && !replayed) {
      replayed = true;
      d.setData(saved.data());
      d.seek(savedPos);
      breaks.count = savedBreaks;
      d.restored();
      readsThisPass = 0;
      continue;
    }
    r.completed = true;
    break;
  }
  d.close();
  r.stops = breaks.stops;
  return r;
}

// The cap on reads per pass: from the deck size unless given.
inline uint32_t ReadCap(uint32_t given, uint64_t fileSize) {
  if (given != 0) return given;
  const uint64_t cap = fileSize * 4 + 10000;
  return cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cap);
}

}  // namespace wmlhost

#endif  // WMLHOST_RUN_LOOP_H
