// What the deck benchmarks share: the list of decks bench/make_decks.py
// writes, one document through the plug-in with a given set of output
// routines, libxml2's HTML push parser and the byte loop they are set
// beside.
#pragma once

#include <libxml/HTMLparser.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "routine_shapes.h"
#include "wmlhost.h"

namespace wmlbench {

// One row of DIR/decks.tsv: name, format, kind, size in bytes, file.
struct Deck {
  std::string name;
  uint16_t format = 1151;
  std::string kind;
  uint64_t size = 0;
  std::string path;
  std::string bytes;  // loaded on first use, by those that want them
};

std::vector<Deck> ReadDeckList(const std::string &dir);

bool IsShiftJis(uint16_t format);

// The output routines a run sets, one per routine of wmlroutines.def, in
// that order.
using RoutineFns = std::array<WmlRoutine (*)(), wmlhost::shapes::kRoutineCount>;

// One document through the plug-in, as a host drives it, without stops;
// user1 points at `c`, whose routines set c.ended at the document's end.
// False when the document did not end.
template <typename Context>
[[gnu::noinline]] bool RunFilter(const wmlhost::FilterApi &api, wmlhost::File &file, uint16_t format,
               const RoutineFns &fns, Context &c) {
  using wmlhost::shapes::kRoutineCount;
  using wmlhost::shapes::kRoutines;
  file.setPosition(0);
  WmlProc *p = api.allocProc();
  if (p == nullptr) return false;
  WmlInput *in = nullptr;
  api.localUp(file.handle(), &in, p);
  for (int i = 0; i < kRoutineCount; ++i)
    api.setSoRtn(static_cast<int16_t>(kRoutines[i].id), fns[static_cast<size_t>(i)](), p);
  api.setUser(reinterpret_cast<uint64_t>(&c), 0, p);
  uint8_t fileInfo[256] = {};
  bool ok = in != nullptr && api.streamOpen(in, format, 0, fileInfo, p) == 0;
  if (ok) {
    api.streamSection(in, p);
    c.ended = false;
    // A read without a stop ends the document; the cap only guards a fault.
    for (int reads = 0; !c.ended && reads < 4; ++reads) api.streamRead(in, p);
    ok = c.ended;
    api.streamClose(in, p);
  }
  HostFile back = nullptr;
  if (in != nullptr) api.localDown(in, &back);
  api.freeProc(p);
  return ok;
}

// What libxml2's SAX callbacks saw.
struct XmlCounts {
  uint64_t chars = 0;
  uint64_t elements = 0;
};

// The options libxml2's HTML parsers run with: quiet, no network.
inline constexpr int kHtmlOptions =
    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOBLANKS;

// libxml2's HTML push parser fed 64 KB chunks: from memory, or through
// `next`, which fills a chunk of at most `cap` bytes and answers its length
// (0 at the end).
using ChunkFn = size_t (*)(void *source, char *buf, size_t cap);
XmlCounts PushParse(uint16_t format, ChunkFn next, void *source);
XmlCounts PushParseMemory(const std::string &bytes, uint16_t format);

// A loop that reads every byte once and counts '<'; scalar on purpose, one
// byte per step, as a reader that looks at each byte does.
uint64_t CountOpen(const char *data, size_t size);

}  // namespace wmlbench
