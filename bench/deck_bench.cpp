/*
 * Loads the tab-separated deck list and supplies the two yardsticks that the filter is timed
 * against. PushParse pulls chunks from a caller-supplied source and hands them to libxml2, whose
 * callbacks add to an XmlCounts passed as their context. CountOpen is the plain byte loop.
 */
#include "deck_bench.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace wmlbench {

// A missing list gives an empty vector, and a row with fewer than five fields is skipped. The
// format and size fields must start with a number, since std::stoul and std::stoull throw
// otherwise.
std::vector<Deck> ReadDeckList(const std::string &dir) {
  std::vector<Deck> decks;
  std::ifstream in(dir + "/decks.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Deck d;
    std::string format, size, file;
    if (!std::getline(f, d.name, '\t') || !std::getline(f, format, '\t') ||
        !std::getline(f, d.kind, '\t') || !std::getline(f, size, '\t') || !std::getline(f, file))
      continue;
    d.format = static_cast<uint16_t>(std::stoul(format));
    d.size = std::stoull(size);
    d.path = dir + "/" + file;
    decks.push_back(std::move(d));
  }
  return decks;
}

bool IsShiftJis(uint16_t format) { return format == 1160; }

namespace {

void SaxStart(void *ctx, const xmlChar *, const xmlChar **) {
  ++static_cast<XmlCounts *>(ctx)->elements;
}
void SaxChars(void *ctx, const xmlChar *, int len) {
  // libxml2 passes text as UTF-8 and len in bytes, so one é adds 2.
  static_cast<XmlCounts *>(ctx)->chars += static_cast<uint64_t>(len);
}
void SaxQuiet(void *, const char *, ...) {}

htmlSAXHandler CountingSax() {
  htmlSAXHandler sax;
  // Callbacks left null are skipped by libxml2.
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = SaxStart;
  sax.characters = SaxChars;
  sax.ignorableWhitespace = SaxChars;
  sax.cdataBlock = SaxChars;
  sax.warning = SaxQuiet;
  sax.error = SaxQuiet;
  return sax;
}

constexpr size_t kChunk = 64 * 1024;

struct MemorySource {
  const std::string &bytes;
  size_t at = 0;
};

// A 150000-byte deck comes out as 65536, 65536 and 18928 bytes, then 0, which ends PushParse's
// loop.
size_t NextFromMemory(void *source, char *buf, size_t cap) {
  MemorySource &m = *static_cast<MemorySource *>(source);
  const size_t n = std::min(cap, m.bytes.size() - m.at);
  std::memcpy(buf, m.bytes.data() + m.at, n);
  m.at += n;
  return n;
}

}  // namespace

XmlCounts PushParse(uint16_t format, ChunkFn next, void *source) {
  XmlCounts counts;
  htmlSAXHandler sax = CountingSax();
  const xmlCharEncoding enc = IsShiftJis(format) ? XML_CHAR_ENCODING_SHIFT_JIS : XML_CHAR_ENCODING_NONE;
  htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, &counts, nullptr, 0, nullptr, enc);
  htmlCtxtUseOptions(ctxt, kHtmlOptions);
  // Kept per thread, so later calls skip the allocation; `next` must not call PushParse itself.
  static thread_local std::vector<char> chunk(kChunk);
  for (size_t n; (n = next(source, chunk.data(), kChunk)) != 0;)
    htmlParseChunk(ctxt, chunk.data(), static_cast<int>(n), 0);
  // The terminating call makes the parser process the input it still holds, so it must precede
  // returning the counts.
  htmlParseChunk(ctxt, nullptr, 0, 1);
  htmlFreeParserCtxt(ctxt);
  return counts;
}

XmlCounts PushParseMemory(const std::string &bytes, uint16_t format) {
  MemorySource m{bytes};
  return PushParse(format, NextFromMemory, &m);
}

#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noinline, gnu::optimize("no-tree-vectorize")]]
#endif
uint64_t CountOpen(const char *data, size_t size) {
  uint64_t n = 0;
#if defined(__clang__)
#pragma clang loop vectorize(disable) interleave(disable)
#endif
  // Adds the comparison's 0 or 1 without branching on the data.
  for (size_t i = 0; i < size; ++i) n += data[i] == '<';
  return n;
}

}  // namespace wmlbench
