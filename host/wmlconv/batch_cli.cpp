// batch_cli.cpp - many decks from the command line.
//
// RunBatchCli goes through stages, each one job: the paths given and
// listed (ListArguments); where the outputs go and what each deck's job is
// (OpenLineSink and LineJob for JSON lines, UseOutputFolder and FileJob for
// a folder); the decks of the paths (ListDecks), fed with the members of
// archives (ArchiveFeed); the run (RunBatch); the end of the stream of
// lines (CloseLineSink); and the summary and exit status (Report).  A stage
// that stops the batch has written why and answers the exit status.
#include "batch_cli.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "archive_reader.h"
#include "batch.h"
#include "files.h"
#include "jsonl.h"
#include "output_file.h"

namespace wmlconv {

namespace fs = std::filesystem;

namespace {

// The cores this process may run on (fewer than the machine's in a
// container or under taskset).
unsigned DefaultJobs() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool IsFolder(const std::string &path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsArchive(const std::string &path) {
  const std::string_view p = path;
  const bool deckName = p.size() >= 4 && (p.substr(p.size() - 4) == ".wml" || p.substr(p.size() - 4) == ".WML");
  return path != "-" && !deckName && LooksLikeArchive(path);
}

// "64M", "512K", "2G", "1000": bytes.
bool ParseSize(const std::string &word, uint64_t *bytes) {
  if (word.empty()) return false;
  size_t used = 0;
  unsigned long long n = 0;
  try {
    n = std::stoull(word, &used);
  } catch (...) {
    return false;
  }
  std::string unit = word.substr(used);
  if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.pop_back();
  if (!unit.empty() && (unit.back() == 'i')) unit.pop_back();
  int shift = 0;
  if (unit == "K" || unit == "k") shift = 10;
  else if (unit == "M" || unit == "m") shift = 20;
  else if (unit == "G" || unit == "g") shift = 30;
  else if (!unit.empty()) return false;
  if (n == 0 || n > (UINT64_MAX >> shift)) return false;
  *bytes = static_cast<uint64_t>(n) << shift;
  return true;
}

// What tells where an archive member came from, in its JSON line.
Json OriginJson(const ArchiveMember &m) {
  Json o = Json::object();
  o["archive"] = m.archive;
  if (m.uri) {
    o["uri"] = m.name;
    o["date"] = m.date.empty() ? Json(nullptr) : Json(m.date);
    o["record"] = m.recordId.empty() ? Json(nullptr) : Json(m.recordId);
  } else {
    o["member"] = m.name;
  }
  return o;
}

HeldDeck InputOf(const DeckEntry &deck) {
  HeldDeck in;
  in.name = deck.path;
  const ArchiveMember &m = *deck.member;
  if (m.data->fd() < 0) {
    in.inMemory = true;
    in.bytes = m.data->bytes();
  } else {
    in.path = m.data->path();
  }
  in.transportCharset = m.httpCharset;
  return in;
}

}  // namespace

bool WouldReplace(const std::string &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void AddBatchOptions(CLI::App &app, BatchSettings &b) {
  const char *kMany = "Many decks";
  app.add_option("--files-from", b.filesFrom,
                 "Also convert the decks listed in FILE (- for standard input), one\n"
                 "path a line")
      ->type_name("FILE")
      ->group(kMany);
  app.add_option("--glob", b.glob, "The files of a folder that are decks (by file name)")
      ->type_name("PATTERN")
      ->capture_default_str()
      ->group(kMany);
  app.add_option("-j,--jobs", b.jobs,
                 "Decks converted at once, each by its own filter instance on its own\n"
                 "thread (default: the number of cores)")
      ->type_name("N")
      ->check(CLI::Range(1u, 4096u))
      ->group(kMany);
  app.add_flag("-0,--null", b.nullSeparated,
               "The names of --files-from end with a NUL byte (as find -print0\n"
               "writes them), not with a line end")
      ->group(kMany);
  CLI::Option *force =
      app.add_flag("--force", b.force,
                   "Replace output files that exist in an output folder (otherwise\nsuch decks fail)")
          ->group(kMany);
  app.add_flag("--skip-existing", b.skipExisting,
               "Keep output files that exist and count their decks as skipped\n"
               "(to finish an interrupted run)")
      ->excludes(force)
      ->group(kMany);
  app.add_option("--max-member-size", b.maxMemberSize,
                 "The largest archive member (inflated) or decoded compiled deck read;\n"
                 "a larger one fails, the others go on (K, M, G suffixes)")
      ->type_name("SIZE")
      ->capture_default_str()
      ->group(kMany);
  app.add_flag("-q,--quiet", b.quiet,
               "Only failures on standard error: no progress, summary or warnings")
      ->group(kMany);
  app.add_flag("--verbose", b.verbose,
               "Each deck's warnings, rather than their sums after the summary;\n"
               "and each deck an output failure left unconverted")
      ->group(kMany);
}

std::string BatchHelp() {
  return "Converting many decks:\n"
         "  wmlconv -o OUT/ decks/ more.wml       every deck under decks/ (recursively,\n"
         "                                        *.wml) and more.wml, to OUT/PLACE.txt\n"
         "  wmlconv --to html --jobs 8 -o site/ decks/\n"
         "  find . -name '*.wml' | wmlconv --to jsonl --files-from - > decks.jsonl\n"
         "  A deck's place under OUT is its path inside the folder given, or its path\n"
         "  as given (made relative) for a file. Existing outputs are kept unless\n"
         "  --force. A deck that fails is reported and the others go on; a summary\n"
         "  line follows, and a progress line is shown while stderr is a terminal.\n"
         "  --to jsonl writes one JSON object per deck per line: path, variant,\n"
         "  document (the model of --to json, or null) and errors.\n"
         "  Every deck named or listed is counted as converted, failed or skipped\n"
         "  (--skip-existing), and a failed one is named with the reason; in JSON\n"
         "  lines it has its line. An output that fails for a reason every output\n"
         "  would meet (no space, a read-only file system) stops the batch with one\n"
         "  message. Warnings are summed after the summary (--verbose: each).\n"
         "  Exit status of a batch: 0 when every deck converted or was skipped, 3\n"
         "  when an output failure stopped it, else that of the first deck (in list\n"
         "  order) that failed.\n";
}

bool ApplyBatchSettings(const BatchSettings &b, ConvertOptions *o, std::string *error) {
  if (!ParseSize(b.maxMemberSize, &o->maxInflated)) {
    *error = "--max-member-size: not a size: " + b.maxMemberSize;
    return false;
  }
  return true;
}

bool WantsBatch(const CliSettings &s, const BatchSettings &b) {
  if (s.inputs.size() > 1 || !b.filesFrom.empty()) return true;
  // -o OUT/ (or an existing folder) names an output folder even for one deck.
  if (!s.output.empty() && s.output != "-" && (s.output.back() == '/' || IsFolder(s.output)))
    return true;
  return std::any_of(s.inputs.begin(), s.inputs.end(), [](const std::string &p) {
    return p != "-" && (IsFolder(p) || IsArchive(p));
  });
}

namespace {

// The warnings of a batch's decks, summed by kind (for the line after the
// summary).  Jobs add to it from several threads.
class WarningSums {
 public:
  void add(const ConvertReport &r) {
    std::lock_guard<std::mutex> lock(m_);
    std::set<WarningKind> seen;
    for (const WarningCount &c : r.counts) {
      Sum &sum = sums_[c.kind];
      sum.count += c.count;
      if (seen.insert(c.kind).second) ++sum.decks;
    }
  }
  // "wmlconv: warnings (--verbose shows each): 340 characters written as
  // U+FFFD in 12 decks; ..."; "" when there were none.
  std::string line() const {
    std::string out;
    for (const auto &[kind, sum] : sums_) {
      out += out.empty() ? "wmlconv: warnings (--verbose shows each deck's): " : "; ";
      out += std::to_string(sum.count) + " " + WarningSummary(kind);
      if (kind != WarningKind::changed)
        out += " in " + std::to_string(sum.decks) + (sum.decks == 1 ? " deck" : " decks");
    }
    return out;
  }

 private:
  struct Sum {
    uint64_t count = 0;
    uint64_t decks = 0;
  };
  mutable std::mutex m_;
  std::map<WarningKind, Sum> sums_;
};

// Answered by a stage when the batch goes on (any other value is the exit
// status to stop with, its message written).
constexpr int kGoOn = -1;

// The paths to convert: the arguments, then the paths --files-from lists.
// Stops on a list that cannot be read or parsed, and on no path at all
// without a list (an empty list is no error: a pipeline may hand over an
// empty part).
int ListArguments(const CliSettings &s, const BatchSettings &b, std::vector<std::string> *args) {
  *args = s.inputs;
  if (!b.filesFrom.empty()) {
    std::vector<std::string> listed;
    std::string why;
    const char separator = b.nullSeparated ? '\0' : '\n';
    if (b.filesFrom == "-") {
      if (std::find(args->begin(), args->end(), "-") != args->end()) {
        std::cerr << "wmlconv: standard input cannot be both a deck and --files-from\n";
        return kExitUsage;
      }
      listed = ReadPathList(std::cin, separator, &why);
    } else {
      std::ifstream list(b.filesFrom, std::ios::binary);
      if (!list) {
        std::cerr << "wmlconv: " << b.filesFrom << ": " << std::strerror(errno) << "\n";
        return kExitUnreadable;
      }
      listed = ReadPathList(list, separator, &why);
    }
    if (!why.empty()) {
      std::cerr << "wmlconv: " << (b.filesFrom == "-" ? "standard input" : b.filesFrom) << ": "
                << why << "\n";
      return kExitUsage;
    }
    args->insert(args->end(), listed.begin(), listed.end());
  }
  if (args->empty() && b.filesFrom.empty()) {
    std::cerr << "wmlconv: no deck given\nRun with --help for more information.\n";
    return kExitUsage;
  }
  return kGoOn;
}

// How the runner goes about the decks, from the batch options and the
// terminal (the progress line only while stderr is one).
BatchOptions RunnerOptions(const BatchSettings &b) {
  BatchOptions bo;
  bo.jobs = b.jobs != 0 ? b.jobs : DefaultJobs();
  bo.force = b.force;
  bo.skipExisting = b.skipExisting;
  bo.verbose = b.verbose;
  bo.progress = !b.quiet && ::isatty(STDERR_FILENO) == 1;
  bo.writeFailure = kExitUnreadable;
  return bo;
}

// Where the JSON lines of a batch go: standard output, or a file that is
// complete or not there (a temporary that replaces it once every line is
// written).  Unused for an output folder.
struct LineSink {
  FdOutBuf stdoutBuf{STDOUT_FILENO, false};
  std::ostream stdoutStream{&stdoutBuf};
  OutputFile file;
  std::ostream *stream = nullptr;  // the lines' stream once opened
};

// Opens the stream of JSON lines (-o FILE, else standard output) and names
// it in `bo`; stops when --skip-existing asks for files, when -o names a
// file that exists without --force, or when it cannot be made.
int OpenLineSink(const CliSettings &s, const BatchSettings &b, LineSink &sink, BatchOptions &bo) {
  if (b.skipExisting) {
    std::cerr << "wmlconv: --skip-existing keeps the files of an output folder; JSON lines "
                 "make one stream\n";
    return kExitUsage;
  }
  sink.stream = &sink.stdoutStream;
  if (s.output.empty() || s.output == "-") return kGoOn;
  if (!b.force && WouldReplace(s.output)) {
    std::cerr << "wmlconv: " << s.output << ": exists (--force replaces it)\n";
    return kExitUnreadable;
  }
  RemoveStaleTemporaries(FolderOf(s.output));
  if (const int e = sink.file.open(s.output, b.force ? OutputFile::Existing::replace
                                                         : OutputFile::Existing::keep); e != 0) {
    std::cerr << "wmlconv: " << s.output << ": " << std::strerror(e) << "\n";
    return kExitUnreadable;
  }
  sink.stream = &sink.file.stream();
  bo.streamName = s.output;
  return kGoOn;
}

// Checks that -o names an output folder (one there, or a name that can
// become one) and sets the folder and the outputs' extension in `bo`.
int UseOutputFolder(const CliSettings &s, const ConvertOptions &o, BatchOptions &bo) {
  if (s.output.empty() || s.output == "-") {
    std::cerr << "wmlconv: several decks or a folder need -o OUTDIR (or --to jsonl)\n"
              << "Run with --help for more information.\n";
    return kExitUsage;
  }
  std::error_code ec;
  if (fs::exists(s.output, ec) && !IsFolder(s.output)) {
    std::cerr << "wmlconv: " << s.output << ": not a folder (several decks need -o OUTDIR)\n";
    return kExitUsage;
  }
  // A folder that is not there yet is made; but a name ending in an
  // output kind's extension ("x.txt") was meant as one file.
  if (!fs::exists(s.output, ec) && s.output.back() != '/') {
    const std::string name = fs::path(s.output).filename().string();
    for (const OutputKind &kind : OutputKinds()) {
      const std::string e = kind.extension;
      if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
        std::cerr << "wmlconv: " << s.output << ": several decks need an output folder, and this "
                  << "names a file (write " << s.output << "/ to make it a folder)\n";
        return kExitUsage;
      }
    }
  }
  bo.outDir = s.output;
  bo.extension = o.to->extension;
  return kGoOn;
}

// What every deck's job adds to its notes and to the sums once converted:
// the detection (--explain), its warnings (--verbose).
struct DeckReporting {
  WarningSums &sums;
  bool explain;
  bool verbose;

  void add(const DeckEntry &deck, const ConvertReport &report,
           std::vector<std::string> &notes) const {
    if (explain && !report.detection.detail.empty())
      notes.push_back(deck.path + ": " + Explain(report));
    if (verbose) notes.insert(notes.end(), report.warnings.begin(), report.warnings.end());
    sums.add(report);
  }
};

// One deck to its JSON line; an archive member that could not be read
// still gets its line, with the reason in its errors.
DeckJob LineJob(const ConvertOptions &o, DeckReporting reporting) {
  return [&o, reporting](const DeckEntry &deck, std::ostream &out, std::string &error,
                         std::vector<std::string> &notes) {
    ConvertReport report;
    int status;
    if (!deck.member) {
      status = WriteJsonLine(o, deck.path, out, error, &report);
    } else {
      const ArchiveMember &m = *deck.member;
      for (const std::string &n : m.notes) notes.push_back(deck.path + ": " + n);
      if (!m.data) {
        error = deck.path + ": " + m.problem;
        Json line = Json::object();
        line["path"] = deck.path;
        const Json origin = OriginJson(m);
        for (const auto &[key, value] : origin.items()) line[key] = value;
        line["variant"] = nullptr;
        line["document"] = nullptr;
        line["errors"] = Json::array({error});
        line["warnings"] = Json::array();
        out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
        return static_cast<int>(kExitUnreadable);
      }
      status = WriteJsonLine(o, InputOf(deck), OriginJson(m), out, error, &report);
    }
    reporting.add(deck, report, notes);
    return status;
  };
}

// One deck to its output file (the runner opens it); an archive member
// that could not be read fails with the reason.
DeckJob FileJob(const ConvertOptions &o, DeckReporting reporting) {
  return [&o, reporting](const DeckEntry &deck, std::ostream &out, std::string &error,
                         std::vector<std::string> &notes) {
    if (deck.member) {
      for (const std::string &n : deck.member->notes) notes.push_back(deck.path + ": " + n);
      if (!deck.member->data) {
        error = deck.path + ": " + deck.member->problem;
        return static_cast<int>(kExitUnreadable);
      }
    }
    ConvertReport report;
    const int status = deck.member ? ConvertInput(o, InputOf(deck), out, report)
                                   : ConvertDeck(o, deck.path, out, report);
    reporting.add(deck, report, notes);
    error = report.error;
    return status;
  };
}

// The decks of the paths: files as they are, folders walked for --glob.
// Each path that gave nothing is reported; stops when nothing at all was
// found among arguments alone.
int ListDecks(const std::vector<std::string> &args, const BatchSettings &b, DeckList *list) {
  *list = CollectDecks(args, b.glob);
  for (const std::string &e : list->errors) std::cerr << "wmlconv: " << e << "\n";
  if (list->decks.empty() && list->errors.empty() && b.filesFrom.empty()) {
    std::cerr << "wmlconv: no decks found (--glob " << b.glob << ")\n";
    return kExitUnreadable;
  }
  return kGoOn;
}

// Ends the stream of JSON lines after the run: drained and committed, or
// the run is stopped with the reason.  A stopped run leaves no output file
// (none of its lines is kept), and then counts every deck it did not skip
// as failed and lost.
void CloseLineSink(const CliSettings &s, const BatchOptions &bo, LineSink &sink, BatchResult &r) {
  if (sink.stream != nullptr && r.stopped.empty()) {
    FdOutBuf *buf = sink.stream == &sink.stdoutStream ? &sink.stdoutBuf : sink.file.buffer();
    sink.stream->flush();
    int e = buf != nullptr && !buf->drain() ? buf->error() : 0;
    if (e == 0 && sink.file.buffer() != nullptr) e = sink.file.commit();
    if (e != 0) {
      r.stopped = "wmlconv: " + bo.streamName + ": " + std::strerror(e) +
                  "; the batch stopped";
    }
  }
  if (!r.stopped.empty() && sink.file.buffer() != nullptr) {
    sink.file.discard();
    const size_t cut = r.stopped.find("; the batch stopped");
    if (cut != std::string::npos)
      r.stopped = r.stopped.substr(0, cut) + "; the batch stopped and " + s.output +
                  " was not written: the lines of all " + std::to_string(r.decks) +
                  " decks were lost";
    r.failed = r.decks - r.skipped;
    r.lost = r.failed;
  }
}

// Writes why the batch stopped, then (unless --quiet, and only for more
// than one plain deck) the summary, the archives' line and the warnings'
// sums; answers the batch's exit status.
int Report(const BatchSettings &b, const BatchResult &r, const DeckList &list, size_t listed,
           const std::string &archives, const WarningSums &sums) {
  int status = r.status;
  if (!r.stopped.empty()) {
    std::cerr << r.stopped << "\n";
    status = kExitUnreadable;
  }
  if (!b.quiet && (listed != 1 || list.sawFolder || !b.filesFrom.empty() || !archives.empty())) {
    std::cerr << SummaryLine(r) << "\n";
    if (!archives.empty()) std::cerr << "wmlconv: " << archives << "\n";
    if (!b.verbose) {
      const std::string w = sums.line();
      if (!w.empty()) std::cerr << w << "\n";
    }
  }
  if (status == kExitOk && !list.errors.empty()) status = kExitUnreadable;
  return status;
}

}  // namespace

int RunBatchCli(const CliSettings &s, const BatchSettings &b, const ConvertOptions &o,
                bool jsonl) {
  std::vector<std::string> args;
  if (const int stop = ListArguments(s, b, &args); stop != kGoOn) return stop;

  BatchOptions bo = RunnerOptions(b);
  LineSink sink;
  WarningSums sums;
  const DeckReporting reporting{sums, s.explain, b.verbose && !b.quiet};
  DeckJob job;
  if (jsonl) {
    if (const int stop = OpenLineSink(s, b, sink, bo); stop != kGoOn) return stop;
    job = LineJob(o, reporting);
  } else {
    if (const int stop = UseOutputFolder(s, o, bo); stop != kGoOn) return stop;
    job = FileJob(o, reporting);
  }

  DeckList list;
  if (const int stop = ListDecks(args, b, &list); stop != kGoOn) return stop;
  const size_t listed = list.decks.size();
  ArchiveOptions ao;
  ao.glob = b.glob;
  ao.maxInflated = o.maxInflated;
  ArchiveFeed feed(std::move(list.decks), ao, bo.outDir, bo.extension);

  BatchResult r = RunBatch(feed, bo, job, sink.stream, std::cerr);
  CloseLineSink(s, bo, sink, r);
  return Report(b, r, list, listed, feed.summary(), sums);
}

}  // namespace wmlconv
