// The filter beside its peers: one run over the same bytes of every deck
// that bench/make_decks.py wrote, then a table of throughput and ratios and
// one of peak resident memory.
//
//   cmake --build --preset default --target peer-bench        (1 and 16 MB)
//   cmake --build --preset default --target peer-bench-large  (and 256 MB)
//
// or by hand: bench/make_decks.py DIR, then
//   build/default/bench/bench_peers --decks DIR [--no-rss] [--benchmark_...]
//
// The targets run three repetitions of each benchmark and the table shows
// the best, which is the least disturbed by other work on the machine.
//
// Engines, each over a memory copy of the deck (wmlconv over the file):
//   filter    the plug-in through the reference host's fast memory, with
//             output routines that only count; no stops
//   general   the same with the plug-in built without its fast paths
//   conv-KIND `wmlconv --to KIND` (text, html, json, markdown) to /dev/null,
//             a process per run (process start and plug-in load included)
//   w3m       `w3m -dump -T text/html` on the deck file, a process per run
//   html2text `html2text` on the deck file, a process per run
//   push-sax  libxml2's HTML push parser, 64 KB chunks, SAX callbacks that
//             count characters and elements
//   html-tree libxml2's htmlReadMemory and a walk of the tree
//   gumbo     gumbo's parse and a walk of the tree
//   loop      a loop that reads every byte once and counts '<'; kept scalar
//             (one byte per step, as a reader that looks at each byte does)
//
// Peak RSS comes from a fresh process per engine and deck (this program
// again, with --rss-child), so no engine pays for another one's memory.  In
// that process the filter and the push parser read the deck from its file
// as a stream; the tree builders and the loop hold it in memory as they must.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deck_bench.h"
#include "routine_shapes.h"
#include "wmlhost.h"

extern char **environ;

namespace {

using wmlbench::CountOpen;
using wmlbench::Deck;
using wmlbench::IsShiftJis;
using wmlbench::PushParseMemory;
using wmlbench::ReadDeckList;
using wmlbench::XmlCounts;

// ---------------------------------------------------------------------------
const std::string &Bytes(Deck &d) {
  if (d.bytes.empty()) {
    if (auto b = wmlhost::readFile(d.path)) d.bytes = std::move(*b);
  }
  return d.bytes;
}

// ---------------------------------------------------------------------------
// Output routines that only count.  One function per routine of
// wmlroutines.def, with that routine's argument types; user1 points at the
// counters.  Breaks answer 0 (go on), string ids and references are numbered.
struct Counts {
  uint64_t calls = 0;
  uint64_t chars = 0;
  uint64_t ids = 0;
  bool ended = false;
};

using wmlhost::shapes::ArgCount;
using wmlhost::shapes::ArgType;
using wmlhost::shapes::kRoutineCount;
using wmlhost::shapes::kRoutines;
constexpr int kEmitChar = WML_ID_SOEmitChar;
constexpr int kEmitBreak = WML_ID_SOEmitBreak;

struct Count {
  Counts &c;
  void operator()(uint32_t) {}
  void operator()(const void *) {}
  void operator()(uint32_t *out) {
    if (out != nullptr) *out = static_cast<uint32_t>(++c.ids);
  }
};

template <int Index, typename Seq> struct Counter;
template <int Index, size_t... I> struct Counter<Index, std::index_sequence<I...>> {
  static constexpr const char *kShape = kRoutines[Index].shape;
  static int32_t fn(typename ArgType<kShape[I]>::type... args, uint64_t user1, uint64_t) {
    Counts &c = *reinterpret_cast<Counts *>(user1);
    ++c.calls;
    if constexpr (kRoutines[Index].id == kEmitChar) {
      ++c.chars;
    } else if constexpr (kRoutines[Index].id == kEmitBreak) {
      const uint32_t v[] = {static_cast<uint32_t>(args)...};
      if (v[0] == WML_BREAK_END) c.ended = true;
    } else {
      Count count{c};
      (count(args), ...);
    }
    return 0;
  }
};

template <int Index>
WmlRoutine CounterFn() {
  using C = Counter<Index, std::make_index_sequence<ArgCount(kRoutines[Index].shape)>>;
  return reinterpret_cast<WmlRoutine>(&C::fn);
}
template <size_t... I>
constexpr auto MakeCounterFns(std::index_sequence<I...>) {
  return std::array<WmlRoutine (*)(), sizeof...(I)>{&CounterFn<static_cast<int>(I)>...};
}
const auto kCounterFns = MakeCounterFns(std::make_index_sequence<kRoutineCount>{});

bool RunFilter(const wmlhost::FilterApi &api, wmlhost::File &file, uint16_t format,
               Counts &counts) {
  return wmlbench::RunFilter(api, file, format, kCounterFns, counts);
}

struct Plugin {
  std::unique_ptr<wmlhost::Library> lib;
  std::string why;
};

Plugin &LoadPlugin(const std::string &path) {
  static std::map<std::string, Plugin> loaded;
  Plugin &pl = loaded[path];
  if (!pl.lib && pl.why.empty()) {
    pl.lib = wmlhost::Library::open(path, &pl.why);
    if (!pl.lib && pl.why.empty()) pl.why = "cannot load " + path;
  }
  return pl;
}

// ---------------------------------------------------------------------------
// libxml2's tree builder, over the options of the push parser.
using wmlbench::kHtmlOptions;

XmlCounts HtmlTree(const std::string &bytes, uint16_t format) {
  XmlCounts counts;
  htmlDocPtr doc = htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                  IsShiftJis(format) ? "Shift_JIS" : nullptr, kHtmlOptions);
  if (doc == nullptr) return counts;
  // Depth first without recursion: children, then the next sibling, else
  // back up.
  xmlNode *root = xmlDocGetRootElement(doc);
  for (xmlNode *n = root; n != nullptr;) {
    if (n->type == XML_ELEMENT_NODE) ++counts.elements;
    if (n->type == XML_TEXT_NODE && n->content != nullptr)
      counts.chars += std::strlen(reinterpret_cast<const char *>(n->content));
    if (n->children != nullptr) {
      n = n->children;
      continue;
    }
    while (n != nullptr && n != root && n->next == nullptr) n = n->parent;
    n = (n == nullptr || n == root) ? nullptr : n->next;
  }
  xmlFreeDoc(doc);
  return counts;
}

XmlCounts Gumbo(const std::string &bytes) {
  XmlCounts counts;
  GumboOutput *out = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.data(), bytes.size());
  std::vector<const GumboNode *> stack{out->root};
  while (!stack.empty()) {
    const GumboNode *n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_ELEMENT) {
      ++counts.elements;
      const GumboVector &kids = n->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i)
        stack.push_back(static_cast<const GumboNode *>(kids.data[i]));
    } else if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
      counts.chars += std::strlen(n->v.text.text);
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return counts;
}

// ---------------------------------------------------------------------------
// A program over a deck, as a process with its output to /dev/null.
// Answers its exit status; *rssKb gets its peak RSS.
int RunProcess(const std::vector<std::string> &args, long *rssKb) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  *rssKb = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// wmlconv writing one output kind.
int RunConv(const std::string &conv, const std::string &kind, const Deck &d, long *rssKb) {
  return RunProcess({conv, "--to", kind, "--format", std::to_string(d.format), d.path}, rssKb);
}

// The text browsers over the same bytes, read as HTML.
int RunTool(const std::string &tool, const Deck &d, long *rssKb) {
  if (tool == "w3m") return RunProcess({"w3m", "-dump", "-T", "text/html", d.path}, rssKb);
  return RunProcess({"html2text", d.path}, rssKb);
}

// ---------------------------------------------------------------------------
std::string g_convPath = WML_CONV_PATH;
std::string g_filterPath = WML_FILTER_PATH;
std::string g_generalPath = WML_FILTER_GENERAL_PATH;

const char *const kEngines[] = {"filter", "general", "conv-text", "push-sax", "html-tree", "gumbo",
                                "loop"};
// The converter's output kinds measured, and the text browsers beside them.
const char *const kConvKinds[] = {"text", "html", "json", "markdown"};
const char *const kTools[] = {"w3m", "html2text"};

void SetBytes(benchmark::State &state, const Deck &d) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size));
}

void BenchPlugin(benchmark::State &state, Deck *d, const std::string &path) {
  Plugin &pl = LoadPlugin(path);
  if (!pl.lib) {
    state.SkipWithError(pl.why.c_str());
    return;
  }
  wmlhost::Host host(wmlhost::MemoryMode::fast);
  std::unique_ptr<wmlhost::File> file = wmlhost::File::fromBytes(Bytes(*d));
  Counts counts;
  for (auto _ : state) {
    if (!RunFilter(pl.lib->api(), *file, d->format, counts)) {
      state.SkipWithError("the document did not end");
      return;
    }
  }
  SetBytes(state, *d);
  state.counters["calls"] = static_cast<double>(counts.calls) / static_cast<double>(state.iterations());
  state.counters["chars"] = static_cast<double>(counts.chars) / static_cast<double>(state.iterations());
}

// A process per run (`run` answers its exit status and peak RSS).
template <typename Run>
void BenchProcess(benchmark::State &state, Deck *d, const std::string &what, Run run) {
  long rss = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    long r = 0;
    const int status = run(&r);
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError((what + " exit status " + std::to_string(status)).c_str());
      return;
    }
    rss = std::max(rss, r);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  SetBytes(state, *d);
  state.counters["rss_kb"] = static_cast<double>(rss);
}

void BenchEngine(benchmark::State &state, Deck *d, int engine) {
  const std::string &bytes = Bytes(*d);
  XmlCounts c;
  for (auto _ : state) {
    switch (engine) {
      case 3: c = PushParseMemory(bytes, d->format); break;
      case 4: c = HtmlTree(bytes, d->format); break;
      case 5: c = Gumbo(bytes); break;
      default: c.elements = CountOpen(bytes.data(), bytes.size()); break;
    }
    benchmark::DoNotOptimize(c);
  }
  SetBytes(state, *d);
  // What each engine saw, to tell a parse that gave up early.
  state.counters["elements"] = static_cast<double>(c.elements);
  state.counters["chars"] = static_cast<double>(c.chars);
}

// ---------------------------------------------------------------------------
// Peak RSS of one engine on one deck, in a process of its own, which prints
// it in kB.  The peak of a process is its memory's high-water mark
// (VmHWM); for the converter it is what wait4 reports, which also counts this small
// process's own memory at the spawn (a few MB of shared libraries).
long HighWaterKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int RssRun(const std::string &engine, const Deck &d) {
  if (engine.rfind("conv-", 0) == 0) {
    long rss = 0;
    return RunConv(g_convPath, engine.substr(5), d, &rss) == 0 ? static_cast<int>(rss) : -1;
  }
  if (engine == "filter" || engine == "general") {
    Plugin &pl = LoadPlugin(engine == "filter" ? g_filterPath : g_generalPath);
    if (!pl.lib) return -1;
    wmlhost::Host host(wmlhost::MemoryMode::fast);
    std::unique_ptr<wmlhost::File> file = wmlhost::File::fromPath(d.path);
    if (!file) return -1;
    Counts counts;
    if (!RunFilter(pl.lib->api(), *file, d.format, counts)) return -1;
  } else if (engine == "push-sax") {
    FILE *f = std::fopen(d.path.c_str(), "rb");
    if (f == nullptr) return -1;
    wmlbench::PushParse(
        d.format,
        [](void *source, char *buf, size_t cap) { return std::fread(buf, 1, cap, static_cast<FILE *>(source)); },
        f);
    std::fclose(f);
  } else {
    auto bytes = wmlhost::readFile(d.path);
    if (!bytes) return -1;
    if (engine == "html-tree") HtmlTree(*bytes, d.format);
    else if (engine == "gumbo") Gumbo(*bytes);
    else benchmark::DoNotOptimize(CountOpen(bytes->data(), bytes->size()));
  }
  return static_cast<int>(HighWaterKb());
}

int RssChild(const std::string &engine, const std::string &path, uint16_t format) {
  xmlInitParser();
  Deck d;
  d.path = path;
  d.format = format;
  std::printf("%d\n", RssRun(engine, d));
  return 0;
}

long MeasureRss(const std::string &engine, const Deck &d) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  const std::string cmd = std::string("'") + exe + "' --rss-child " + engine + " '" + d.path +
                          "' " + std::to_string(d.format);
  FILE *f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return -1;
  long kb = -1;
  if (std::fscanf(f, "%ld", &kb) != 1) kb = -1;
  ::pclose(f);
  return kb;
}

// ---------------------------------------------------------------------------
// Collects bytes per second by engine and deck while printing as usual.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> mbps;  // deck -> engine -> MB/s

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.benchmark_name();
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string engine = name.substr(0, slash);
      std::string deck = name.substr(slash + 1);
      deck = deck.substr(0, deck.find('/'));  // drop "/manual_time"
      // With repetitions, the best one: the others lost time to whatever
      // else the machine was doing.
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) {
        double &best = mbps[deck][engine];
        best = std::max(best, it->second.value / 1e6);
      }
    }
  }

  // The best MB/s of an engine on a deck, 0 where it did not run.
  double rate(const std::string &deck, const std::string &engine) const {
    auto d = mbps.find(deck);
    if (d == mbps.end()) return 0.0;
    auto e = d->second.find(engine);
    return e == d->second.end() ? 0.0 : e->second;
  }
};

// a / b, 0 where either is missing.
double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

std::string Fixed(double v, int digits) {
  if (v <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

void PrintTable(const std::vector<Deck> &decks, const TableReporter &rep) {
  std::printf("\nThroughput in MB/s (10^6 bytes of deck per second, the best repetition) "
              "and ratios\n\n");
  std::printf("| deck | MB | filter | general | wmlconv | push-sax | html-tree | gumbo | loop "
              "| filter/push | filter/tree | filter/gumbo | filter/loop | wmlconv/push |\n");
  std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Deck &d : decks) {
    if (rep.mbps.find(d.name) == rep.mbps.end()) continue;
    auto get = [&](const std::string &e) { return rep.rate(d.name, e); };
    const double f = get("filter");
    std::printf("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                d.name.c_str(), static_cast<double>(d.size) / 1e6, Fixed(f, 0).c_str(),
                Fixed(get("general"), 0).c_str(), Fixed(get("conv-text"), 0).c_str(),
                Fixed(get("push-sax"), 0).c_str(), Fixed(get("html-tree"), 0).c_str(),
                Fixed(get("gumbo"), 0).c_str(), Fixed(get("loop"), 0).c_str(),
                Fixed(Ratio(f, get("push-sax")), 2).c_str(), Fixed(Ratio(f, get("html-tree")), 2).c_str(),
                Fixed(Ratio(f, get("gumbo")), 2).c_str(), Fixed(Ratio(f, get("loop")), 3).c_str(),
                Fixed(Ratio(get("conv-text"), get("push-sax")), 2).c_str());
  }
  std::printf("\nThe converter beside the filter alone and beside text browsers over the same "
              "bytes: MB/s, and each output kind's share of the filter's throughput\n\n");
  std::printf("| deck | MB | filter | text | html | json | markdown | w3m | html2text "
              "| text/filter | html/filter | json/filter | markdown/filter | text/w3m | text/html2text |\n");
  std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Deck &d : decks) {
    if (rep.mbps.find(d.name) == rep.mbps.end()) continue;
    auto get = [&](const std::string &e) { return rep.rate(d.name, e); };
    const double f = get("filter");
    std::printf("| %s | %.1f | %s", d.name.c_str(), static_cast<double>(d.size) / 1e6, Fixed(f, 0).c_str());
    for (const char *k : kConvKinds) std::printf(" | %s", Fixed(get(std::string("conv-") + k), 0).c_str());
    for (const char *t : kTools) std::printf(" | %s", Fixed(get(t), 0).c_str());
    for (const char *k : kConvKinds)
      std::printf(" | %s", Fixed(Ratio(get(std::string("conv-") + k), f), 2).c_str());
    for (const char *t : kTools) std::printf(" | %s", Fixed(Ratio(get("conv-text"), get(t)), 2).c_str());
    std::printf(" |\n");
  }
}

void PrintRss(const std::vector<Deck> &decks) {
  std::printf("\nPeak RSS in MB (a process per engine and deck)\n\n");
  std::printf("| deck | MB | filter | general | wmlconv | push-sax | html-tree | gumbo | loop |\n");
  std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Deck &d : decks) {
    if (d.kind != "mix" && d.kind != "corpus") continue;
    std::printf("| %s | %.1f |", d.name.c_str(), static_cast<double>(d.size) / 1e6);
    for (const char *e : kEngines) {
      const long kb = MeasureRss(e, d);
      std::printf(" %s |", kb < 0 ? "-" : Fixed(static_cast<double>(kb) / 1024.0, 1).c_str());
      std::fflush(stdout);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "--rss-child") == 0)
    return RssChild(argv[2], argv[3], static_cast<uint16_t>(std::atoi(argv[4])));

  std::string deckDir = WML_BENCH_DECK_DIR;
  bool rss = true;
  std::vector<char *> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--decks") == 0 && i + 1 < argc) deckDir = argv[++i];
    else if (std::strcmp(argv[i], "--no-rss") == 0) rss = false;
    else args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

  static std::vector<Deck> decks = ReadDeckList(deckDir);
  if (decks.empty()) {
    std::fprintf(stderr, "bench_peers: no decks in %s (run bench/make_decks.py %s)\n",
                 deckDir.c_str(), deckDir.c_str());
    return 3;
  }
  xmlInitParser();
  for (Deck &d : decks) {
    Deck *dp = &d;
    const auto unit = d.size > (64u << 20) ? benchmark::kSecond : benchmark::kMillisecond;
    benchmark::RegisterBenchmark(("filter/" + d.name).c_str(),
                                 [dp](benchmark::State &s) { BenchPlugin(s, dp, g_filterPath); })
        ->Unit(unit);
    benchmark::RegisterBenchmark(("general/" + d.name).c_str(),
                                 [dp](benchmark::State &s) { BenchPlugin(s, dp, g_generalPath); })
        ->Unit(unit);
    for (const char *kind : kConvKinds)
      benchmark::RegisterBenchmark((std::string("conv-") + kind + "/" + d.name).c_str(),
                                   [dp, kind](benchmark::State &s) {
                                     BenchProcess(s, dp, std::string("wmlconv --to ") + kind,
                                                  [&](long *rss) { return RunConv(g_convPath, kind, *dp, rss); });
                                   })
          ->UseManualTime()
          ->Unit(unit);
    for (const char *tool : kTools)
      benchmark::RegisterBenchmark((std::string(tool) + "/" + d.name).c_str(),
                                   [dp, tool](benchmark::State &s) {
                                     BenchProcess(s, dp, tool, [&](long *rss) { return RunTool(tool, *dp, rss); });
                                   })
          ->UseManualTime()
          ->Unit(unit);
    for (int e = 3; e <= 6; ++e)
      benchmark::RegisterBenchmark((std::string(kEngines[e]) + "/" + d.name).c_str(),
                                   [dp, e](benchmark::State &s) { BenchEngine(s, dp, e); })
          ->Unit(unit);
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (Deck &d : decks) std::string().swap(d.bytes);  // free before the RSS children run
  PrintTable(decks, reporter);
  if (rss) PrintRss(decks);
  benchmark::Shutdown();
  return 0;
}
