// convert.cpp - one deck, in stages: open the input, detect its variant,
// run the filter under the host the output kind needs, report how it went.
#include "convert.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "card_id.h"
#include "convert_host.h"
#include "deck_input.h"
#include "document.h"
#include "formats.h"
#include "latin_bytes.h"
#include "spool.h"
#include "trace_output.h"
#include "wbxml.h"

namespace wmlconv {

namespace {

// Where a deck comes from: a path, or bytes in memory.
struct Source {
  Source(std::string p, const std::string_view *b = nullptr) : path(std::move(p)), bytes(b) {}
  std::string path;  // "-" for standard input; the name otherwise
  const std::string_view *bytes = nullptr;
  std::string open;       // the file to read, when it is not `path` (an archive member's spool)
  std::string transport;  // the charset the deck was served with, "" none
  std::string name() const { return path == "-" ? std::string("(standard input)") : path; }
};

int Fail(ConvertReport &report, int status, std::string error) {
  report.error = std::move(error);
  return report.status = status;
}

void Warn(ConvertReport &report, WarningKind kind, uint64_t count, std::string text) {
  report.warnings.push_back(std::move(text));
  report.counts.push_back({kind, count});
}

// A deck the filter reads as UTF-8: declared so, with a byte-order mark, or
// found valid UTF-8 at its start.
bool IsUtf8Deck(const Detection &d) {
  if (d.format != WML_FORMAT_INTERNET) return false;
  if (d.evidence == Evidence::bom || d.evidence == Evidence::utf8) return true;
  std::string name;
  for (char c : d.charset) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "utf-8" || name == "utf8";
}

// Why a deck was read as UTF-8, for the warning on bytes that are not.
std::string Utf8Why(Evidence e) {
  switch (e) {
    case Evidence::utf8: return "past the start, which was valid UTF-8";
    case Evidence::bom: return "the deck begins with a UTF-8 byte-order mark";
    case Evidence::http: return "the deck was served as UTF-8";
    case Evidence::xmlDeclaration:
    case Evidence::meta: return "the deck declares UTF-8";
    default: return "the detector took the deck for UTF-8";
  }
}

// ---------------------------------------------------------------------------
// Stage 1: the input.  Null, with the report saying why, when it cannot be read.
std::unique_ptr<DeckInput> OpenStage(const Source &source, ConvertReport &report) {
  std::string why;
  std::unique_ptr<DeckInput> in =
      source.bytes != nullptr ? DeckInput::fromBytes(*source.bytes)
                              : DeckInput::open(source.open.empty() ? source.path : source.open, &why);
  if (!in) Fail(report, kExitUnreadable, source.name() + ": " + why);
  return in;
}

// ---------------------------------------------------------------------------
// Stage 1b: a compiled deck (WBXML) is decoded to text, and the filter reads
// that text.  `text` holds it (in memory or a temporary file) and `in`
// becomes the text; false, with the report saying why, when it cannot be
// decoded.
bool DecodeStage(const ConvertOptions &options, const std::string &name,
                 std::unique_ptr<DeckInput> &in, std::unique_ptr<Spool> &text,
                 std::optional<WbxmlResult> &compiled, ConvertReport &report) {
  // A WBXML version byte (0-3) first; the header, with a public id given as
  // a string, may need its string table too.
  std::string head;
  if (!in->readPrefix(64, &head) || head.empty() || static_cast<uint8_t>(head[0]) > 3) return true;
  if (!LooksLikeWbxml(head) &&
      (head.size() < 64 || !in->readPrefix(kDetectPrefix, &head) || !LooksLikeWbxml(head)))
    return true;
  text = std::make_unique<Spool>(options.maxInflated);
  WbxmlInput wb;
  wb.size = in->size();
  DeckInput &source = *in;
  wb.read = [&source](uint64_t offset, char *buf, size_t n) { return source.readAt(offset, buf, n); };
  compiled = DecodeWbxml(wb, [&](std::string_view piece) { return text->append(piece); });
  if (!compiled->ok) {
    Fail(report, kExitFailed,
         name + ": " +
             (text->overLimit() ? "the compiled deck decodes to more than " +
                                      SizeWords(options.maxInflated) + " (--max-member-size)"
              : !text->error().empty() ? text->error()
                                       : "compiled deck: " + compiled->error));
    return false;
  }
  for (const std::string &w : compiled->warnings) report.warnings.push_back("compiled deck: " + w);
  std::string why;
  if (text->fd() < 0) {
    in = DeckInput::fromBytes(text->bytes());
  } else {
    in = DeckInput::open(text->path(), &why);
  }
  if (!in) {
    Fail(report, kExitUnreadable, name + ": cannot read the decoded text of a compiled deck: " + why);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Stage 2: the variant, from the options or the deck's first bytes.  False,
// with the report saying why, for a deck no conversion should run (a
// format the filter does not serve, no WML); a trace runs whatever it is.
struct Plan {
  bool latin = false;                   // Latin-1 bytes are counted after the run
  std::optional<LatinBytes> latinBytes;  // counted already (a deck inside the prefix)
};

bool DetectStage(const ConvertOptions &options, bool trace, const std::string &name, DeckInput &in,
                 std::string_view transport, ConvertReport &report, Plan &plan) {
  if (report.bytes == 0) report.bytes = in.size();
  std::string prefix;
  if (!in.readPrefix(kDetectPrefix, &prefix)) {
    Fail(report, kExitUnreadable, name + ": " + std::strerror(EIO));
    return false;
  }
  const bool complete = prefix.size() == in.size();
  Detection &d = report.detection;
  if (options.format) {
    d.format = *options.format;
    d.evidence = Evidence::given;
    const Variant *v = FindVariant(d.format);
    d.charset = v != nullptr && v->name != nullptr ? v->name : "";
    d.detail = "given on the command line";
    d.notWml = NotWmlReason(prefix);
  } else if (trace && !options.traceDetects) {
    d.format = WML_FORMAT_INTERNET;
    d.evidence = Evidence::given;
    d.detail = "a trace runs at 1151 unless --format names another";
  } else {
    d = DetectVariant(prefix, complete, options.statistician, transport);
  }
  // Read as Internet WML without a META switch: the bytes that are not
  // UTF-8 are looked at once the run is over (see LatinBytes).  A deck whose
  // start was found valid UTF-8 is looked at too when that start is not all
  // of it.
  plan.latin = !trace && d.format == WML_FORMAT_INTERNET &&
               ((d.evidence != Evidence::bom && d.evidence != Evidence::utf8) || !complete) &&
               FilterMetaSet(FilterSwitchCharset(prefix)) == nullptr;
  // A deck that fits in the prefix is counted from it, without reading it again.
  if (plan.latin && complete) plan.latinBytes = CountLatinBytes(prefix);
  if (trace) return true;
  // The filter would give up on a format it does not serve, after a garbled
  // start; only a trace, which shows that, runs it.
  if (FindVariant(d.format) == nullptr) {
    Fail(report, kExitFailed,
         name + ": the filter does not serve format " + std::to_string(d.format) +
             " (valid: " + ValidFormatWords() + ")");
    return false;
  }
  if (!d.notWml.empty()) {
    Fail(report, kExitNotWml, name + ": " + d.notWml);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Stage 3: the run, on the converter's host behind the document reader, or
// on the recording host for a trace.
struct RunOutcome {
  bool noInstance = false;  // VwAllocProc answered null
  wmlhost::RunResult result;
  std::vector<std::string> memoryErrors;
  bool userWordsOk = true;
  bool aborted = false;
  bool abortedAtOpen = false;
};

wmlhost::RunOptions HostOptions(const ConvertOptions &options, uint16_t format, bool trace) {
  wmlhost::RunOptions o;
  o.format = format;
  o.stop = options.testing.stop;
  o.resume = options.testing.resume;
  o.bufferKb = options.testing.bufferKb;
  // Documents read with WML navigation: anchors and do elements are links.
  // A trace shows the filter as a host that does not ask for it sees it,
  // unless told.
  o.navigation = !trace || options.traceNavigation;
  o.fileApi = options.testing.fileApi;
  o.failAlloc = options.testing.failAlloc;
  o.failLock = options.testing.failLock;
  o.memory = options.testing.memory.value_or(trace ? wmlhost::MemoryMode::checking
                                                  : wmlhost::MemoryMode::fast);
  o.keepTrace = false;
  o.keepChars = false;
  o.abortOnUnreadErrors = false;
  return o;
}

RunOutcome RunDocumentStage(DocumentSink &renderer, DeckInput &in, const wmlhost::RunOptions &o,
                            size_t rowMemory, const wmlhost::FilterApi &api,
                            ConvertReport &report) {
  RunOutcome out;
  // Card ids are read from the deck's bytes (see card_id.h).
  CardIdReader cardIds(
      [&in](uint64_t offset, char *buf, size_t size) { return in.readAt(offset, buf, size); },
      o.format);
  DocumentReader reader(renderer, [&cardIds](uint32_t position, uint32_t hostCode, bool shifted) {
    return cardIds.at(position, hostCode, shifted);
  });
  reader.setRowMemory(rowMemory);
  {
    ConvertHost host(in.takeFile(), o, api, reader);
    if (!host.hasInstance()) {
      out.noInstance = true;
      return out;
    }
    out.result = host.run();
    host.finish();
    out.memoryErrors = host.memoryErrors();
    out.abortedAtOpen = host.abortedAtOpen();
  }
  out.aborted = reader.aborted();
  reader.finish();
  report.replaced = reader.replaced();
  report.cards = reader.cards();
  if (report.replaced > 0)
    Warn(report, WarningKind::replaced, report.replaced,
         std::to_string(report.replaced) +
             " characters could not be converted and were written as U+FFFD");
  if (const uint64_t cut = reader.cutValues(); cut > 0)
    Warn(report, WarningKind::cutValue, cut,
         std::to_string(cut) + (cut == 1 ? " value" : " values") +
             " (a link's href or title, an image's src or alt, or a card title) reached the "
             "filter's limit of " + std::to_string(kValueLimit) + " characters (" +
             std::to_string(kTitleLimit) + " for a title) and " + (cut == 1 ? "was" : "were") +
             " probably cut there");
  return out;
}

// Watches for an SOAbort at open (before the section) under the trace.
class AbortWatch : public wmlhost::Sink {
 public:
  explicit AbortWatch(wmlhost::Sink &inner) : inner_(inner) {}
  void onCall(const wmlhost::RoutineCall &c) override {
    if (c.id == WML_ID_SOAbort) {
      aborted = true;
      if (!sectioned) atOpen = true;
    }
    inner_.onCall(c);
  }
  void onAction(const std::string &line) override {
    if (line == "> VwStreamSection") sectioned = true;
    inner_.onAction(line);
  }
  bool aborted = false;
  bool atOpen = false;
  bool sectioned = false;

 private:
  wmlhost::Sink &inner_;
};

RunOutcome RunTraceStage(std::ostream &stream, DeckInput &in, wmlhost::RunOptions o,
                         const wmlhost::FilterApi &api) {
  RunOutcome out;
  TraceOutput trace(stream);
  AbortWatch watch(trace);
  o.sink = &watch;
  wmlhost::Session s(in.takeFile(), o, api);
  if (s.proc() == nullptr) {
    out.noInstance = true;
    return out;
  }
  out.result = s.runDocument();
  s.finish();
  out.memoryErrors = s.memoryErrors();
  out.userWordsOk = out.result.userWordsOk;
  out.aborted = watch.aborted;
  out.abortedAtOpen = watch.atOpen;
  return out;
}

// ---------------------------------------------------------------------------
// Stage 4: the report: warnings on Latin-1 bytes and on a deck that
// changed meanwhile, and the status.
void LatinWarnings(const DeckInput &in, const Detection &d, Plan &plan, ConvertReport &report) {
  if (!plan.latin) return;
  if (!plan.latinBytes)
    plan.latinBytes = CountLatinBytes(
        [&in](uint64_t offset, uint8_t *buf, size_t size) { return in.readAt(offset, buf, size); });
  const LatinBytes &n = *plan.latinBytes;
  if (!d.unread.empty() && n.high > 0)
    Warn(report, WarningKind::unreadSet, n.high,
         "the deck declares " + d.unread +
             ", which no variant reads: it was read as Latin-1/Windows-1252, so " +
             std::to_string(n.high) + " characters above 0x7F may be wrong");
  if (IsUtf8Deck(d) && n.high > 0) {
    report.invalidUtf8 = n.high;
    Warn(report, WarningKind::invalidUtf8, n.high,
         std::to_string(n.high) + " bytes are no part of a valid UTF-8 sequence (" +
             Utf8Why(d.evidence) + "): they were read as Latin-1/Windows-1252 characters");
  }
  if (n.dropped > 0)
    Warn(report, WarningKind::noCharacter, n.dropped,
         std::to_string(n.dropped) +
             " bytes in 0x80-0x9F that the filter reads as no character (such as "
             "Windows-1252's 0x80 euro sign, 0x8E and 0x9E) were left out");
}

int RunStatus(const std::string &name, const RunOutcome &r, uint16_t format, ConvertReport &report) {
  for (const std::string &e : r.memoryErrors) report.warnings.push_back(name + ": host memory: " + e);
  if (!r.userWordsOk) return Fail(report, kExitHostCheck, name + ": the filter passed wrong user words to a routine");
  if (!r.memoryErrors.empty())
    return Fail(report, kExitHostCheck,
                name + ": the filter misused host memory (" + r.memoryErrors.front() + ")");
  if (r.aborted) {
    if (r.abortedAtOpen)
      return Fail(report, kExitFailed,
                  name + ": the filter does not serve format " + std::to_string(format) +
                      " (valid: " + ValidFormatWords() + ")");
    return Fail(report, kExitFailed, name + ": the filter gave up on the deck (host memory exhausted)");
  }
  if (!r.result.ok())
    return Fail(report, kExitFailed,
                name + ": " + (r.result.problem.empty() ? "the document did not end" : r.result.problem));
  return report.status = kExitOk;
}

std::string FormatLabel(uint16_t format) {
  const Variant *v = FindVariant(format);
  return std::to_string(format) + (v != nullptr ? std::string(" (") + v->description + ")" : "");
}

// Warnings name the deck too.
void NameWarnings(const std::string &name, ConvertReport &report) {
  for (std::string &w : report.warnings)
    if (w.rfind(name + ": ", 0) != 0) w = name + ": " + w;
}

// ---------------------------------------------------------------------------
// The stages in a row.  `makeRenderer` gives the document renderer once the
// variant is known (unused for a trace, which writes to `traceOut`).
template <typename MakeRenderer>
int Convert(const ConvertOptions &options, const Source &source, bool trace, std::ostream *traceOut,
            ConvertReport &report, MakeRenderer makeRenderer) {
  report = ConvertReport{};
  const std::string name = source.name();
  if (options.filter == nullptr) return Fail(report, kExitUnreadable, name + ": no filter loaded");
  std::unique_ptr<DeckInput> in = OpenStage(source, report);
  if (!in) return report.status;
  const uint64_t size = in->size();
  std::unique_ptr<Spool> decoded;
  std::optional<WbxmlResult> compiled;
  if (!DecodeStage(options, name, in, decoded, compiled, report)) return report.status;
  report.bytes = size;
  Plan plan;
  // A compiled deck names its own set in the text it decodes to.
  if (!DetectStage(options, trace, name, *in, compiled ? std::string_view() : source.transport, report,
                   plan))
    return report.status;
  if (compiled) report.detection.detail = WbxmlSummary(*compiled) + "; " + report.detection.detail;
  const Detection &d = report.detection;
  const wmlhost::RunOptions o = HostOptions(options, d.format, trace);
  RunOutcome outcome;
  if (trace) {
    outcome = RunTraceStage(*traceOut, *in, o, *options.filter);
  } else {
    std::unique_ptr<DocumentSink> renderer = makeRenderer(d);
    outcome = RunDocumentStage(*renderer, *in, o, options.rowMemory, *options.filter, report);
  }
  if (outcome.noInstance) return Fail(report, kExitFailed, name + ": the filter could not allocate its instance");
  LatinWarnings(*in, d, plan, report);
  if (const std::string changed = in->changedWhileRead(); !changed.empty())
    Warn(report, WarningKind::changed, 1, changed);
  return RunStatus(name, outcome, d.format, report);
}

RenderSetup Setup(const ConvertOptions &options, const Source &source, const Detection &d) {
  RenderSetup s;
  s.width = options.width;
  s.remoteImages = options.remoteImages;
  if (source.path != "-") {
    const size_t slash = source.path.rfind('/');
    s.fallbackTitle = slash == std::string::npos ? source.path : source.path.substr(slash + 1);
  }
  s.format = d.format;
  const Variant *v = FindVariant(d.format);
  // The set the deck was read in: a detector's guess that decided nothing
  // is not it.
  if (d.evidence == Evidence::fallback) s.encoding = "windows-1252";
  else s.encoding = !d.charset.empty() ? d.charset : v != nullptr && v->name != nullptr ? v->name : "";
  s.detection = EvidenceName(d.evidence);
  return s;
}

int ConvertTo(const ConvertOptions &options, const Source &source, std::ostream &out,
              ConvertReport &report) {
  const OutputKind &kind = options.to != nullptr ? *options.to : Kind("text");
  const bool trace = kind.mode == OutputKind::Mode::trace;
  const std::string name = source.name();
  if (!trace && kind.make == nullptr) {
    report = ConvertReport{};
    return Fail(report, kExitUsage, name + ": --to " + kind.name + " writes no single deck");
  }
  int status = Convert(options, source, trace, &out, report, [&](const Detection &d) {
    RenderSetup setup = Setup(options, source, d);
    if (options.beforeJson) {
      options.beforeJson(d);
      setup.insideLine = true;
    }
    return kind.make(out, setup);
  });
  NameWarnings(name, report);
  out.flush();
  if (!out && status == kExitOk) status = Fail(report, kExitUnreadable, name + ": cannot write the output");
  return status;
}

// Keeps the model it built where the caller wants it.
class ModelSink : public JsonModel {
 public:
  ModelSink(DeckFacts facts, Json &dest) : JsonModel(std::move(facts)), dest_(dest) {}
  void endDocument(uint64_t replaced) override {
    JsonModel::endDocument(replaced);
    dest_ = take();
  }

 private:
  Json &dest_;
};

}  // namespace

int ConvertDeck(const ConvertOptions &options, const std::string &path, std::ostream &out,
                ConvertReport &report) {
  return ConvertTo(options, Source{path}, out, report);
}

int ConvertBytes(const ConvertOptions &options, std::string_view bytes, const std::string &name,
                 std::ostream &out, ConvertReport &report) {
  return ConvertTo(options, Source{name, &bytes}, out, report);
}

namespace {

Source SourceOf(const HeldDeck &input, const std::string_view *bytes) {
  Source s{input.name};
  if (input.inMemory) s.bytes = bytes;
  else s.open = input.path;
  s.transport = input.transportCharset;
  return s;
}

Json ModelOf(const ConvertOptions &options, const Source &source, ConvertReport &report) {
  Json model;
  const int status = Convert(options, source, false, nullptr, report, [&](const Detection &d) {
    const RenderSetup s = Setup(options, source, d);
    return std::make_unique<ModelSink>(DeckFacts{s.format, s.encoding, s.detection}, model);
  });
  if (status != kExitOk) model = nullptr;
  NameWarnings(source.name(), report);
  return model;
}

}  // namespace

Json DeckModel(const ConvertOptions &options, const std::string &path, ConvertReport &report) {
  return ModelOf(options, Source{path}, report);
}

int ConvertInput(const ConvertOptions &options, const HeldDeck &input, std::ostream &out,
                 ConvertReport &report) {
  return ConvertTo(options, SourceOf(input, &input.bytes), out, report);
}

Json DeckModelOf(const ConvertOptions &options, const HeldDeck &input, ConvertReport &report) {
  return ModelOf(options, SourceOf(input, &input.bytes), report);
}

const char *WarningSummary(WarningKind kind) {
  switch (kind) {
    case WarningKind::replaced: return "characters written as U+FFFD";
    case WarningKind::noCharacter: return "bytes in 0x80-0x9F read as no character";
    case WarningKind::unreadSet: return "characters of a set no variant reads, read as Latin-1";
    case WarningKind::invalidUtf8: return "bytes not UTF-8 in UTF-8 decks, read as Latin-1";
    case WarningKind::cutValue: return "values cut at the filter's limit";
    case WarningKind::changed: return "decks changed while they were read";
  }
  return "warnings";
}

std::string Explain(const ConvertReport &report) {
  std::string line = Explain(report.detection);
  if (report.invalidUtf8 > 0)
    line += "; " + std::to_string(report.invalidUtf8) +
            " bytes were not valid UTF-8 and were read as Latin-1/Windows-1252";
  return line;
}

std::string Explain(const Detection &d) {
  std::string line = "format " + FormatLabel(d.format) + ", " +
                     (d.evidence == Evidence::given ? std::string("") : std::string("detected: ")) +
                     d.detail;
  return line;
}

std::unique_ptr<wmlhost::Library> LoadFilter(const std::string &path, std::string *why) {
  if (!path.empty()) return wmlhost::Library::open(path, why);
  // $WMLFILTER_LIBRARY, else the installed name through the run path.
  std::string first;
  if (std::unique_ptr<wmlhost::Library> lib = wmlhost::Library::openDefault(&first)) return lib;
  if (const char *env = std::getenv("WMLFILTER_LIBRARY"); env != nullptr && *env != '\0') {
    if (why != nullptr) *why = first;
    return nullptr;
  }
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string dir;
  if (n > 0) {
    const std::string exe(buf, static_cast<size_t>(n));
    dir = exe.substr(0, exe.rfind('/') + 1);
  }
  for (const std::string &candidate : {dir + "../libwmlfilter.so", dir + "libwmlfilter.so"})
    if (::access(candidate.c_str(), R_OK) == 0) return wmlhost::Library::open(candidate, why);
  if (why != nullptr) *why = first;
  return nullptr;
}

}  // namespace wmlconv
