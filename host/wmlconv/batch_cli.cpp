// batch_cli.cpp - many decks from the command line.
#include "batch_cli.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "archive_reader.h"
#include "batch.h"
#include "jsonl.h"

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

const char *Extension(OutputKind k) {
  switch (k) {
    case OutputKind::text: return ".txt";
    case OutputKind::html: return ".html";
    case OutputKind::json: return ".json";
    case OutputKind::trace: return ".trace";
  }
  return ".out";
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

DeckInput InputOf(const DeckEntry &deck) {
  DeckInput in;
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
  app.add_flag("--force", b.force, "Replace output files that exist in an output folder (otherwise\nsuch decks fail)")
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
         "  Exit status of a batch: 0 when every deck converted, else that of the\n"
         "  first deck (in list order) that failed.\n";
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

int RunBatchCli(const CliSettings &s, const BatchSettings &b, const ConvertOptions &o,
                bool jsonl) {
  std::vector<std::string> args = s.inputs;
  if (!b.filesFrom.empty()) {
    std::vector<std::string> listed;
    if (b.filesFrom == "-") {
      if (std::find(args.begin(), args.end(), "-") != args.end()) {
        std::cerr << "wmlconv: standard input cannot be both a deck and --files-from\n";
        return kExitUsage;
      }
      listed = ReadPathList(std::cin);
    } else {
      std::ifstream list(b.filesFrom);
      if (!list) {
        std::cerr << "wmlconv: " << b.filesFrom << ": " << std::strerror(errno) << "\n";
        return kExitUnreadable;
      }
      listed = ReadPathList(list);
    }
    args.insert(args.end(), listed.begin(), listed.end());
  }

  // An empty list is no error: a pipeline may hand over an empty part.
  if (args.empty() && b.filesFrom.empty()) {
    std::cerr << "wmlconv: no deck given\nRun with --help for more information.\n";
    return kExitUsage;
  }

  BatchOptions bo;
  bo.jobs = b.jobs != 0 ? b.jobs : DefaultJobs();
  bo.force = b.force;
  bo.progress = !b.quiet && ::isatty(STDERR_FILENO) == 1;
  bo.writeFailure = kExitUnreadable;

  std::ofstream file;
  std::ostream *stream = nullptr;
  DeckJob job;
  if (jsonl) {
    stream = &std::cout;
    if (!s.output.empty() && s.output != "-") {
      if (!b.force && WouldReplace(s.output)) {
        std::cerr << "wmlconv: " << s.output << ": exists (--force replaces it)\n";
        return kExitUnreadable;
      }
      file.open(s.output, std::ios::binary | std::ios::trunc);
      if (!file) {
        std::cerr << "wmlconv: " << s.output << ": " << std::strerror(errno) << "\n";
        return kExitUnreadable;
      }
      stream = &file;
    }
    job = [&o](const DeckEntry &deck, std::ostream &out, std::string &error,
               std::vector<std::string> &notes) {
      if (!deck.member) return WriteJsonLine(o, deck.path, out, error);
      const ArchiveMember &m = *deck.member;
      for (const std::string &n : m.notes) notes.push_back(deck.path + ": " + n);
      if (m.data) return WriteJsonLine(o, InputOf(deck), OriginJson(m), out, error);
      // A member that could not be read still has its line.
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
    };
  } else {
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
      for (const char *ext : {".txt", ".html", ".json", ".jsonl", ".trace"}) {
        const std::string e = ext;
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
          std::cerr << "wmlconv: " << s.output << ": several decks need an output folder, and this "
                    << "names a file (write " << s.output << "/ to make it a folder)\n";
          return kExitUsage;
        }
      }
    }
    bo.outDir = s.output;
    bo.extension = Extension(o.to);
    const bool explain = s.explain, warn = !b.quiet;
    job = [&o, explain, warn](const DeckEntry &deck, std::ostream &out, std::string &error,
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
      if (explain && !report.detection.detail.empty()) notes.push_back(deck.path + ": " + Explain(report.detection));
      if (warn) notes.insert(notes.end(), report.warnings.begin(), report.warnings.end());
      error = report.error;
      return status;
    };
  }

  DeckList list = CollectDecks(args, b.glob);
  for (const std::string &e : list.errors) std::cerr << "wmlconv: " << e << "\n";
  if (list.decks.empty() && list.errors.empty() && b.filesFrom.empty()) {
    std::cerr << "wmlconv: no decks found (--glob " << b.glob << ")\n";
    return kExitUnreadable;
  }
  const size_t listed = list.decks.size();
  ArchiveOptions ao;
  ao.glob = b.glob;
  ao.maxInflated = o.maxInflated;
  ArchiveFeed feed(std::move(list.decks), ao, bo.outDir, bo.extension);
  const BatchResult r = RunBatch(feed, bo, job, stream, std::cerr);
  int status = r.status;
  if (stream != nullptr) {
    stream->flush();
    if (!*stream) {
      std::cerr << "wmlconv: " << (file.is_open() ? s.output : "standard output")
                << ": write failed\n";
      if (status == kExitOk) status = kExitUnreadable;
    }
  }
  const std::string archives = feed.summary();
  if (!b.quiet && (listed != 1 || list.sawFolder || !b.filesFrom.empty() || !archives.empty())) {
    std::cerr << SummaryLine(r) << "\n";
    if (!archives.empty()) std::cerr << "wmlconv: " << archives << "\n";
  }
  if (status == kExitOk && !list.errors.empty()) status = kExitUnreadable;
  return status;
}

}  // namespace wmlconv
