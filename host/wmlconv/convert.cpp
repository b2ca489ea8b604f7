// convert.cpp - opening the input, choosing the format, running the filter
// under the reference host, and telling how it went.
#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "convert_host.h"
#include "document.h"
#include "formats.h"
#include "html_output.h"
#include "text_output.h"
#include "trace_output.h"

namespace wmlconv {

namespace {

std::string Reason(int err) { return std::strerror(err); }

// Copies standard input to an unlinked temporary file and opens that: the
// filter seeks, which a pipe cannot.
// A descriptor of the deck for reading card start tags, closed at the end.
struct LookupFd {
  int fd = -1;
  LookupFd() = default;
  LookupFd(const LookupFd &) = delete;
  LookupFd &operator=(const LookupFd &) = delete;
  ~LookupFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The most the filter reads of a deck: its file positions have 32 bits.
constexpr uint64_t kMaxDeckBytes = 0xFFFFFFFFu;

// While standard input is copied, this much of the file system is left
// free for others at least (a 20th of it).
bool LeavesRoom(int fd) {
  struct statvfs v;
  if (::fstatvfs(fd, &v) != 0 || v.f_blocks == 0) return true;
  return v.f_bavail > v.f_blocks / 20;
}

std::unique_ptr<wmlhost::File> SpoolStdin(int in, std::string *error, LookupFd *lookup) {
  // $TMPDIR, else (unset, missing or not writable) /tmp.
  const char *dir = std::getenv("TMPDIR");
  std::string place = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  std::string path = place + "/wmlconv.XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0 && dir != nullptr && *dir != '\0') {
    place = "/tmp";
    path = "/tmp/wmlconv.XXXXXX";
    fd = ::mkstemp(path.data());
  }
  if (fd < 0) {
    *error = "cannot make a temporary file for standard input: " + Reason(errno);
    return nullptr;
  }
  ::unlink(path.c_str());
  char buf[64 * 1024];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason(errno);
      ::close(fd);
      return nullptr;
    }
    if (total + static_cast<uint64_t>(n) > kMaxDeckBytes) {
      *error = "longer than " + std::to_string(kMaxDeckBytes) +
               " bytes (4 GiB - 1), the most the filter reads of a deck";
      ::close(fd);
      return nullptr;
    }
    // Every 64 MB: is there room left beside the copy?
    if (total / (64 << 20) != (total + static_cast<uint64_t>(n)) / (64 << 20) && !LeavesRoom(fd)) {
      *error = "cannot copy standard input to " + place + ": less than 5% of its space is left after " +
               std::to_string(total >> 20) + " MB (set TMPDIR to a larger place)";
      ::close(fd);
      return nullptr;
    }
    total += static_cast<uint64_t>(n);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        *error = "cannot copy standard input to " + place + ": " + Reason(errno);
        ::close(fd);
        return nullptr;
      }
      done += w;
    }
  }
  std::unique_ptr<wmlhost::File> file =
      wmlhost::File::fromPath("/proc/self/fd/" + std::to_string(fd));
  if (file) {
    lookup->fd = fd;
  } else {
    ::close(fd);
    *error = "cannot reopen the copy of standard input";
  }
  return file;
}

// What a file that is no regular file is, for the message that refuses it.
const char *FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// The deck as a host file, or null with the reason.  Only regular files are
// decks: a pipe or a device could block for ever or never end (standard
// input, "-", is copied instead).  The deck is opened once, without waiting
// (O_NONBLOCK, so that a FIFO put in its place meanwhile does not block),
// and the host file reads that same file.
std::unique_ptr<wmlhost::File> OpenInput(const std::string &path, std::string *error,
                                         LookupFd *lookup) {
  if (path == "-") return SpoolStdin(STDIN_FILENO, error, lookup);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = Reason(errno);
    return nullptr;
  }
  const auto refuse = [&](const struct stat &s) {
    if (S_ISDIR(s.st_mode)) *error = Reason(EISDIR);
    else *error = std::string(FileKind(s.st_mode)) + ", not a deck file (give - to read standard input)";
  };
  if (!S_ISREG(st.st_mode)) {
    refuse(st);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = Reason(errno);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0) {
    *error = Reason(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    refuse(st);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<wmlhost::File> file = wmlhost::File::fromPath("/proc/self/fd/" + std::to_string(fd));
  if (!file) file = wmlhost::File::fromPath(path);  // no /proc
  if (!file) {
    *error = Reason(errno != 0 ? errno : EIO);
    ::close(fd);
  } else {
    lookup->fd = fd;
  }
  return file;
}

// The first bytes, read through the host file's own operations; the file is
// left at its start.
bool ReadPrefix(wmlhost::File &file, std::string *prefix) {
  HostFile h = file.handle();
  prefix->resize(kDetectPrefix);
  size_t have = 0;
  while (have < prefix->size()) {
    uint32_t got = 0;
    if (h->read(h, prefix->data() + have, static_cast<uint32_t>(prefix->size() - have), &got) != 0)
      return false;
    if (got == 0) break;
    have += got;
  }
  prefix->resize(have);
  return h->seek(h, 0, 0) == 0;
}

std::string FormatLabel(uint16_t format) {
  const Variant *v = FindVariant(format);
  return std::to_string(format) + (v != nullptr ? std::string(" (") + v->description + ")" : "");
}

int Finish(const std::string &path, const std::vector<std::string> &errors, bool userWordsOk,
           const wmlhost::RunResult &r, bool aborted, uint16_t format, ConvertReport &report,
           bool openAbort) {
  for (const std::string &e : errors) report.warnings.push_back(path + ": host memory: " + e);
  if (!userWordsOk) {
    report.error = path + ": the filter passed wrong user words to a routine";
    return report.status = kExitHostCheck;
  }
  if (!errors.empty()) {
    report.error = path + ": the filter misused host memory (" + errors.front() + ")";
    return report.status = kExitHostCheck;
  }
  if (aborted) {
    if (openAbort)
      report.error = path + ": the filter does not serve format " + std::to_string(format) +
                     " (valid: " + ValidFormatWords() + ")";
    else
      report.error = path + ": the filter gave up on the deck (host memory exhausted)";
    return report.status = kExitFailed;
  }
  if (!r.ok()) {
    report.error = path + ": " + (r.problem.empty() ? "the document did not end" : r.problem);
    return report.status = kExitFailed;
  }
  return report.status = kExitOk;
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

// Bytes of a deck read as Internet WML that are no part of a valid UTF-8
// sequence: the filter takes them as Latin-1 (0x80-0x9F as Windows-1252),
// and gives no character at all for some of 0x80-0x9F.
struct LatinBytes {
  uint64_t high = 0;     // bytes above 0x7F read as single bytes
  uint64_t dropped = 0;  // of those, the ones that give no character
};

bool GivesNoCharacter(uint8_t b) {
  return b == 0x80 || b == 0x81 || b == 0x8D || b == 0x8E || b == 0x8F || b == 0x90 ||
         b == 0x9D || b == 0x9E;
}

// `read(offset, buf, size)` answers the bytes read (0 at the end).
template <typename Read>
LatinBytes CountLatinBytes(Read read) {
  LatinBytes n;
  std::vector<uint8_t> buf(64 * 1024 + 4);
  size_t carry = 0;  // bytes of a sequence cut by the chunk's end
  uint64_t offset = 0;
  for (;;) {
    const size_t got = read(offset, buf.data() + carry, buf.size() - carry - 4);
    offset += got;
    const bool last = got == 0;
    const auto length = static_cast<int32_t>(carry + got);
    int32_t i = 0;
    while (i < length) {
      if (buf[static_cast<size_t>(i)] < 0x80) {
        ++i;
        continue;
      }
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(buf.data(), i, length, c);
      if (c >= 0) continue;
      if (!last && i == length && length - start < 4) {  // perhaps cut: wait for more
        i = start;
        break;
      }
      const uint8_t b = buf[static_cast<size_t>(start)];
      ++n.high;
      n.dropped += GivesNoCharacter(b) ? 1 : 0;
      i = start + 1;
    }
    // The loop stops at or before `length`; what is left of a cut sequence
    // moves to the front for the next read.
    carry = i < length ? static_cast<size_t>(length - i) : 0;
    if (carry > 0) std::memmove(buf.data(), buf.data() + i, carry);
    if (last) break;
  }
  return n;
}

// A reader for CountLatinBytes over bytes in memory.
auto FromBytes(std::string_view bytes) {
  return [bytes](uint64_t offset, uint8_t *buf, size_t size) -> size_t {
    if (offset >= bytes.size()) return 0;
    const size_t k = std::min<size_t>(size, bytes.size() - offset);
    std::memcpy(buf, bytes.data() + offset, k);
    return k;
  };
}

// How a run went, whichever host ran it.
struct RunOutcome {
  bool noInstance = false;  // VwAllocProc answered null
  wmlhost::RunResult result;
  std::vector<std::string> memoryErrors;
  bool userWordsOk = true;
  bool aborted = false;
  bool abortedAtOpen = false;
};

// Where a deck comes from: a path (opened here) or bytes in memory.
struct Source {
  std::string path;             // "-" for standard input; the name otherwise
  const std::string_view *bytes = nullptr;
  std::string name() const { return path == "-" ? std::string("(standard input)") : path; }
};

// Opens, detects and runs; `makeSink` gives the output for the detection.
template <typename MakeSink>
int Convert(const ConvertOptions &options, const Source &source, bool trace,
            ConvertReport &report, MakeSink makeSink) {
  report = ConvertReport{};
  const std::string name = source.name();
  if (options.filter == nullptr) {
    report.error = name + ": no filter loaded";
    return report.status = kExitUnreadable;
  }
  std::string why;
  LookupFd lookupFd;
  std::unique_ptr<wmlhost::File> file = source.bytes != nullptr
                                            ? wmlhost::File::fromBytes(*source.bytes)
                                            : OpenInput(source.path, &why, &lookupFd);
  if (!file) {
    report.error = name + ": " + why;
    return report.status = kExitUnreadable;
  }
  report.bytes = file->size();
  // What the deck was when opened, to tell a deck that changed meanwhile.
  struct stat opened {};
  const bool watchChange = lookupFd.fd >= 0 && source.path != "-" && ::fstat(lookupFd.fd, &opened) == 0;
  std::string prefix;
  if (!ReadPrefix(*file, &prefix)) {
    report.error = name + ": " + Reason(EIO);
    return report.status = kExitUnreadable;
  }
  const bool complete = prefix.size() == report.bytes;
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
    d = DetectVariant(prefix, complete, options.statistician);
  }
  // Read as Internet WML without a META switch: the bytes that are not
  // UTF-8 are looked at once the run is over (see LatinBytes).  A deck whose
  // start was found valid UTF-8 is looked at too when that start is not all
  // of it.
  const bool utf8Deck = IsUtf8Deck(d);
  const bool latin = !trace && d.format == WML_FORMAT_INTERNET &&
                     ((d.evidence != Evidence::bom && d.evidence != Evidence::utf8) || !complete) &&
                     FilterMetaSet(FilterSwitchCharset(prefix)) == nullptr;
  // A deck that fits in the prefix is counted from it, without reading it again.
  std::optional<LatinBytes> latinBytes;
  if (latin && complete) latinBytes = CountLatinBytes(FromBytes(prefix));
  prefix.clear();
  prefix.shrink_to_fit();
  // The filter would give up on a format it does not serve, after a garbled
  // start; only a trace, which shows that, runs it.
  if (!trace && FindVariant(d.format) == nullptr) {
    report.error = name + ": the filter does not serve format " + std::to_string(d.format) +
                   " (valid: " + ValidFormatWords() + ")";
    return report.status = kExitFailed;
  }
  if (!trace && !d.notWml.empty()) {
    report.error = name + ": " + d.notWml;
    return report.status = kExitNotWml;
  }

  wmlhost::RunOptions o;
  o.format = d.format;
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

  auto run = makeSink(d);  // an object with setCardIds(), run(...) and finish(report)
  // The bytes before a card's position hold its start tag.
  constexpr uint32_t kTagWindow = 4096;
  run->setCardIds([&](uint32_t position) -> std::string {
    const uint32_t from = position > kTagWindow ? position - kTagWindow : 0;
    if (source.bytes != nullptr) {
      if (position > source.bytes->size()) return "";
      return CardIdBefore(source.bytes->substr(from, position - from));
    }
    if (lookupFd.fd < 0) return "";
    char buf[kTagWindow];
    const ssize_t n = ::pread(lookupFd.fd, buf, position - from, static_cast<off_t>(from));
    if (n != static_cast<ssize_t>(position - from)) return "";
    return CardIdBefore(std::string_view(buf, static_cast<size_t>(n)));
  });
  const RunOutcome outcome = run->run(std::move(file), o, *options.filter);
  if (outcome.noInstance) {
    report.error = name + ": the filter could not allocate its instance";
    return report.status = kExitFailed;
  }
  run->finish(report);
  if (latin && !latinBytes) {
    if (source.bytes != nullptr) {
      latinBytes = CountLatinBytes(FromBytes(*source.bytes));
    } else if (lookupFd.fd >= 0) {
      latinBytes = CountLatinBytes([&](uint64_t offset, uint8_t *buf, size_t size) -> size_t {
        for (;;) {
          const ssize_t k = ::pread(lookupFd.fd, buf, size, static_cast<off_t>(offset));
          if (k < 0 && errno == EINTR) continue;
          return k > 0 ? static_cast<size_t>(k) : 0;
        }
      });
    }
  }
  if (latinBytes) {
    const LatinBytes &n = *latinBytes;
    if (!d.unread.empty() && n.high > 0)
      Warn(report, WarningKind::unreadSet, n.high,
           "the deck declares " + d.unread +
               ", which no variant reads: it was read as Latin-1/Windows-1252, so " +
               std::to_string(n.high) + " characters above 0x7F may be wrong");
    if (utf8Deck && n.high > 0) {
      report.invalidUtf8 = n.high;
      Warn(report, WarningKind::invalidUtf8, n.high,
           std::to_string(n.high) + " bytes are no part of a valid UTF-8 sequence (" +
               (d.evidence == Evidence::utf8 ? "past the start, which was" : "the deck is declared") +
               " UTF-8): they were read as Latin-1/Windows-1252 characters");
    }
    if (n.dropped > 0)
      Warn(report, WarningKind::noCharacter, n.dropped,
           std::to_string(n.dropped) +
               " bytes in 0x80-0x9F that the filter reads as no character (such as "
               "Windows-1252's 0x80 euro sign, 0x8E and 0x9E) were left out");
  }
  struct stat after {};
  if (watchChange && ::fstat(lookupFd.fd, &after) == 0 &&
      (after.st_size != opened.st_size || after.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
       after.st_mtim.tv_nsec != opened.st_mtim.tv_nsec))
    Warn(report, WarningKind::changed, 1,
         after.st_size != opened.st_size
             ? "the deck changed size while it was read (" + std::to_string(opened.st_size) + " bytes, then " +
                   std::to_string(after.st_size) + "): the output may be incomplete or mixed"
             : "the deck was written to while it was read: the output may be mixed");
  return Finish(name, outcome.memoryErrors, outcome.userWordsOk, outcome.result, outcome.aborted,
                d.format, report, outcome.abortedAtOpen);
}

DeckFacts Facts(const Detection &d) {
  DeckFacts f;
  f.format = d.format;
  const Variant *v = FindVariant(d.format);
  // The set the deck was read in: a detector's guess that decided nothing
  // is not it.
  if (d.evidence == Evidence::fallback) f.encoding = "windows-1252";
  else f.encoding = !d.charset.empty() ? d.charset : v != nullptr && v->name != nullptr ? v->name : "";
  f.detection = EvidenceName(d.evidence);
  return f;
}

// A document output behind the reader, on the converter's own host.
template <typename Output>
struct DocumentRun {
  template <typename... Args>
  explicit DocumentRun(Args &&...args) : output(std::forward<Args>(args)...), reader(output) {}
  void setCardIds(CardIdLookup lookup) { reader.setCardIds(std::move(lookup)); }
  RunOutcome run(std::unique_ptr<wmlhost::File> file, const wmlhost::RunOptions &o,
                 const wmlhost::FilterApi &api) {
    RunOutcome out;
    ConvertHost host(std::move(file), o, api, reader);
    if (!host.hasInstance()) {
      out.noInstance = true;
      return out;
    }
    out.result = host.run();
    host.finish();
    out.memoryErrors = host.memoryErrors();
    out.aborted = reader.aborted();
    out.abortedAtOpen = host.abortedAtOpen();
    return out;
  }
  void finish(ConvertReport &report) {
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
  }
  Output output;
  DocumentReader reader;
};

// The trace, on the recording host.
struct TraceRun {
  explicit TraceRun(std::ostream &out) : output(out) {}
  void setCardIds(CardIdLookup) {}
  RunOutcome run(std::unique_ptr<wmlhost::File> file, wmlhost::RunOptions o,
                 const wmlhost::FilterApi &api) {
    RunOutcome out;
    AbortWatch watch(output);
    o.sink = &watch;
    wmlhost::Session s(std::move(file), o, api);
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
  void finish(ConvertReport &) {}
  TraceOutput output;
};

std::string BaseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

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

std::optional<OutputKind> ParseOutputKind(std::string_view word) {
  if (word == "text") return OutputKind::text;
  if (word == "html") return OutputKind::html;
  if (word == "json") return OutputKind::json;
  if (word == "trace") return OutputKind::trace;
  return std::nullopt;
}

const char *OutputKindName(OutputKind k) {
  switch (k) {
    case OutputKind::text: return "text";
    case OutputKind::html: return "html";
    case OutputKind::json: return "json";
    case OutputKind::trace: return "trace";
  }
  return "text";
}

namespace {

int ConvertTo(const ConvertOptions &options, const Source &source, std::ostream &out,
              ConvertReport &report) {
  int status = kExitOk;
  switch (options.to) {
    case OutputKind::trace:
      status = Convert(options, source, true, report,
                       [&](const Detection &) { return std::make_unique<TraceRun>(out); });
      break;
    case OutputKind::text:
      status = Convert(options, source, false, report, [&](const Detection &) {
        return std::make_unique<DocumentRun<TextOutput>>(out, TextOptions{options.width});
      });
      break;
    case OutputKind::html:
      status = Convert(options, source, false, report, [&](const Detection &) {
        HtmlOptions h;
        if (source.path != "-") h.fallbackTitle = BaseName(source.path);
        return std::make_unique<DocumentRun<HtmlOutput>>(out, h);
      });
      break;
    case OutputKind::json:
      status = Convert(options, source, false, report, [&](const Detection &d) {
        if (options.beforeJson) options.beforeJson(d);
        return std::make_unique<DocumentRun<JsonOutput>>(out, Facts(d), !options.beforeJson);
      });
      break;
  }
  // Warnings name the deck too.
  const std::string name = source.name();
  for (std::string &w : report.warnings)
    if (w.rfind(name + ": ", 0) != 0) w = name + ": " + w;
  out.flush();
  if (!out && status == kExitOk) {
    report.error = name + ": cannot write the output";
    report.status = status = kExitUnreadable;
  }
  return status;
}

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

// The model run keeps what it built where the caller wants it.
struct ModelRun : DocumentRun<JsonModel> {
  ModelRun(DeckFacts facts, Json &dest) : DocumentRun<JsonModel>(std::move(facts)), dest(dest) {}
  void finish(ConvertReport &report) {
    DocumentRun<JsonModel>::finish(report);
    dest = output.take();
  }
  Json &dest;
};

}  // namespace

Json DeckModel(const ConvertOptions &options, const std::string &path, ConvertReport &report) {
  Json model;
  const int status = Convert(options, Source{path}, false, report, [&](const Detection &d) {
    return std::make_unique<ModelRun>(Facts(d), model);
  });
  if (status != kExitOk) model = nullptr;
  const std::string name = path == "-" ? std::string("(standard input)") : path;
  for (std::string &w : report.warnings)
    if (w.rfind(name + ": ", 0) != 0) w = name + ": " + w;
  return model;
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
