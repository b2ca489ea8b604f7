// convert.h - one deck through the filter to text, HTML, JSON or a trace.
//
// This is the converter without its command line: batch runners and tests
// call it directly.
//
//   std::string why;
//   auto lib = wmlconv::LoadFilter("", &why);          // once per process
//   wmlconv::ConvertOptions o;
//   o.filter = &lib->api();
//   o.to = &wmlconv::Kind("html");
//   wmlconv::ConvertReport report;
//   int status = wmlconv::ConvertDeck(o, "deck.wml", std::cout, report);
//   if (status != 0) std::cerr << "wmlconv: " << report.error << "\n";
//
// Threads: ConvertDeck and DeckModel keep no state between calls and touch
// no global mutable state; several threads may convert different decks at
// once with the same options and the same loaded filter.  Each call has its
// own filter instance, host memory, host file, character converters and
// output; the ostream it is given must not be shared with another call.
//
// Memory: the deck is read through the host file interface, never loaded
// whole (standard input is first copied to an unlinked temporary file,
// since the filter seeks); detection reads at most kDetectPrefix bytes; the
// outputs write each piece of the document as it is complete.  DeckModel,
// which returns the whole model, holds it all.
#ifndef WMLCONV_CONVERT_H
#define WMLCONV_CONVERT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "detect.h"
#include "json_output.h"
#include "output_kinds.h"
#include "wmlhost.h"

namespace wmlconv {


// Exit statuses of the converter (and the results of ConvertDeck).
enum ExitStatus : int {
  kExitOk = 0,          // converted
  kExitFailed = 1,      // the filter gave up on the deck (SOAbort: a format it does not
                        // serve, host memory exhausted), could not start, or did not end it
  kExitUsage = 2,       // bad command line
  kExitUnreadable = 3,  // a file could not be read or written, or the filter not loaded
  kExitNotWml = 4,      // the input is not a WML deck (binary, no markup, UTF-16)
  kExitHostCheck = 5,   // the reference host caught the filter misusing host memory or
                        // user words (a fault of the filter, for its tests)
};

// Host-level options that exercise the filter (see the trace tests).
struct FilterTesting {
  wmlhost::StopPolicy stop;
  wmlhost::Resume resume = wmlhost::Resume::continueReading;
  std::optional<uint32_t> bufferKb;
  int fileApi = 32;
  uint64_t failAlloc = 0;
  uint64_t failLock = 0;
  // Unset: checking memory for traces, fast memory for everything else.
  std::optional<wmlhost::MemoryMode> memory;
};

struct ConvertOptions {
  const wmlhost::FilterApi *filter = nullptr;  // required; shared, not owned
  const OutputKind *to = &Kind("text");  // a row of OutputKinds(), not "jsonl"
  // The format id; unset: detected ("auto"), except for traces, which run
  // at 1151 unless told otherwise (or told to detect with traceDetects).
  std::optional<uint16_t> format;
  bool traceDetects = false;
  // Every output but a trace turns the filter's WML navigation on (anchors
  // and do elements as links, variables kept as written); a trace only when
  // this is set.
  bool traceNavigation = false;
  Statistician statistician = Statistician::uchardet;
  int width = 80;  // text: columns (0: no wrapping)
  bool remoteImages = false;  // HTML: load images from other hosts (see HtmlOptions)
  // The most bytes an archive member inflates to, or a compiled deck
  // decodes to; past it the member fails (a zip bomb costs no more).
  uint64_t maxInflated = uint64_t{64} << 20;
  // Bytes of a table row held in memory before the rest of it goes to a
  // temporary file (see DocumentReader::setRowMemory); the tests make it
  // small.
  size_t rowMemory = kRowMemory;
  FilterTesting testing;
  // json inside a larger object (a JSON line): called with the detection
  // just before the document's first byte is written; the document then
  // ends without its line feed.  Not called when nothing is written.
  std::function<void(const Detection &)> beforeJson;
};

// Kinds of warnings a conversion gives, so that a batch can sum them up.
enum class WarningKind {
  replaced,     // characters written as U+FFFD
  noCharacter,  // bytes in 0x80-0x9F the filter reads as no character
  unreadSet,    // characters of a declared set no variant reads
  invalidUtf8,  // bytes that are not UTF-8 in a deck read as UTF-8
  cutValue,     // attribute values cut at the filter's limit
  changed,      // the deck changed while it was read
};
struct WarningCount {
  WarningKind kind;
  uint64_t count;  // of characters, bytes or values; 1 for `changed`
};
// What a batch summary calls a kind, after its count ("characters written
// as U+FFFD").
const char *WarningSummary(WarningKind kind);

struct ConvertReport {
  int status = kExitOk;
  std::string error;                  // "deck.wml: reason" when status != 0
  std::vector<std::string> warnings;  // further lines ("deck.wml: ...")
  std::vector<WarningCount> counts;   // the warnings' kinds and counts
  Detection detection;                // what was decided, and why
  uint64_t bytes = 0;                 // size of the deck
  uint64_t replaced = 0;              // characters written as U+FFFD
  uint64_t cards = 0;
  uint64_t invalidUtf8 = 0;           // bytes not UTF-8 in a deck read as UTF-8
};

// Converts the deck at `path` ("-": standard input) and writes the result
// to `out`; returns report.status.  On an error before the filter ran
// (unreadable, not WML) nothing is written.
int ConvertDeck(const ConvertOptions &options, const std::string &path, std::ostream &out,
                ConvertReport &report);

// The same for a deck held in memory; `name` names it in messages (and
// gives the HTML page's title when no card has one).
int ConvertBytes(const ConvertOptions &options, std::string_view bytes, const std::string &name,
                 std::ostream &out, ConvertReport &report);

// A deck the caller holds: bytes in memory, or a file to open under another
// name (an archive member spooled to a temporary file); with the charset it
// was served with, which detection ranks after a byte-order mark and before
// the XML declaration.
struct HeldDeck {
  std::string name;            // in messages and as the HTML title's fallback
  std::string path;            // the file to read, when `inMemory` is false
  bool inMemory = false;
  std::string_view bytes;      // the deck, when `inMemory`
  std::string transportCharset;
};

int ConvertInput(const ConvertOptions &options, const HeldDeck &input, std::ostream &out,
                 ConvertReport &report);
Json DeckModelOf(const ConvertOptions &options, const HeldDeck &input, ConvertReport &report);

// The JSON document model of one deck (see json_output.h), as
// `--to json` writes it; `options.to` is ignored.  On failure the result is
// null and report.status says why.
Json DeckModel(const ConvertOptions &options, const std::string &path, ConvertReport &report);

// One line for --explain: the format chosen and the evidence.
std::string Explain(const Detection &d);
// The same for a converted deck, with what its reading found (bytes that
// were not UTF-8 in a UTF-8 deck).
std::string Explain(const ConvertReport &report);

// The plug-in: `path`; or, for "", $WMLFILTER_LIBRARY when set, else the
// installed library found through the program's run path, else
// libwmlfilter.so one folder up or beside the program.  Null with the
// reason in *why when it cannot be loaded.
std::unique_ptr<wmlhost::Library> LoadFilter(const std::string &path, std::string *why);

}  // namespace wmlconv

#endif  // WMLCONV_CONVERT_H
