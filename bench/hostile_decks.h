// hostile_decks.h - decks built to stress the filter: deep nesting, huge
// tags, huge text and values, unterminated constructs, noise, and many
// tables and links.
//
// Each pattern writes a deck of about the requested size (within one repeated
// unit) and is deterministic: the same size gives the same bytes.  The
// patterns are for benchmarks and robustness runs; none is a golden case.
#ifndef WML_BENCH_HOSTILE_DECKS_H
#define WML_BENCH_HOSTILE_DECKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

struct Pattern {
  const char *name;
  const char *what;
  uint16_t format;                // the format id the deck is read at
  std::string (*make)(size_t bytes);
  bool navigation = false;        // read with WML navigation on
};

// Every pattern, in a fixed order.
const std::vector<Pattern> &patterns();

// The pattern of that name, or null.
const Pattern *findPattern(const std::string &name);

}  // namespace hostile

#endif  // WML_BENCH_HOSTILE_DECKS_H
