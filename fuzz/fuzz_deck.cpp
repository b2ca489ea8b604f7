// fuzz_deck.cpp - drives one whole document through the filter per input.
//
// Input layout:
//   byte 0     format: (byte % 12) picks one of the eleven served format ids
//              in table order, or 11 an id the filter does not serve; when
//              (byte / 12) is odd, the host turns WML navigation on;
//   byte 1     host behaviour:
//                bits 0-3  stop pattern: 0 never, 1 every paragraph or row
//                          break, k (2..15) every k-th such break;
//                bits 4-5  resume mode after a stop: 0 continue, 1 save and
//                          restore (roundtrip), 2 replay from the first stop,
//                          3 continue;
//                bit 6     option 112 answers 1 (a 1 KB input buffer, so
//                          that refills fall inside tokens), else it fails;
//                bit 7     the host file offers the 64-bit operations;
//   bytes 2..  the deck.
//
// The filter runs in-process over checking host memory (blocks move on every
// unlock, old copies are poisoned).  Any host-memory misuse or leak, a
// document that never ends, or a wrong pair of user words aborts the run; the
// sanitizers catch everything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "wmlhost.h"

namespace {

constexpr uint16_t kFormats[12] = {1151, 1163, 1160, 1161, 1159, 1154,
                                   1155, 1156, 1162, 1157, 1158, 1152};

[[noreturn]] void Fail(const char *what, const wmlhost::RunOptions &o, const std::string &detail) {
  std::fprintf(stderr, "fuzz_deck: %s (format %u, %s)\n", what, o.format, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t formatByte = size > 0 ? data[0] : 0;
  const uint8_t hostByte = size > 1 ? data[1] : 0;
  const std::string_view deck(reinterpret_cast<const char *>(data) + (size > 2 ? 2 : size),
                              size > 2 ? size - 2 : 0);

  wmlhost::RunOptions o;
  o.format = kFormats[formatByte % 12];
  o.navigation = (formatByte / 12) % 2 == 1;
  o.memory = wmlhost::MemoryMode::checking;
  o.keepTrace = false;
  const unsigned every = hostByte & 0x0F;
  if (every == 1) {
    o.stop.all = true;
  } else if (every > 1) {
    // Every deck byte yields at most a few breaks; the numbers run well past
    // what any deck of this size can reach.
    const size_t last = 4 * deck.size() + 64;
    for (size_t k = every; k <= last; k += every) o.stop.breaks.push_back(static_cast<uint32_t>(k));
  }
  switch ((hostByte >> 4) & 0x03) {
    case 1: o.resume = wmlhost::Resume::roundtrip; break;
    case 2: o.resume = wmlhost::Resume::replay; break;
    default: o.resume = wmlhost::Resume::continueReading; break;
  }
  if ((hostByte & 0x40) != 0) o.bufferKb = 1;
  o.fileApi = (hostByte & 0x80) != 0 ? 64 : 32;

  wmlhost::Session s(deck, o);
  if (!s.ready()) Fail("the session could not start", o, "");
  const wmlhost::RunResult r = s.runDocument();
  s.finish();
  const std::vector<std::string> &errors = s.memoryErrors();
  if (!errors.empty()) Fail("host memory misuse or leak", o, errors.front());
  if (!r.userWordsOk) Fail("user words changed", o, "");
  if (!r.ok()) Fail("the document did not end", o, r.problem);
  return 0;
}
