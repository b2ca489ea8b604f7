// Hostile decks through the in-process filter with the fast host memory and
// no trace kept: seconds per MB and the peak of host memory for each
// pattern at each size, so that work growing faster than the deck shows as
// a rising s/MB column.
//
//   build/default/bench/bench_hostile                       # every pattern, 1 4 16 64 MB
//   build/default/bench/bench_hostile -p tables-bare -s 1,2,4
//   build/default/bench/bench_hostile --stops               # save and restore at every break
//   build/default/bench/bench_hostile --write DIR -s 1      # only write the decks
//
// The last column compares s/MB at the largest size with s/MB at the
// smallest; a pattern in linear time stays near 1 (small sizes carry the
// fixed cost of a run, so the ratio can fall below 1).
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_decks.h"
#include "wmlhost.h"

namespace {

struct Figures {
  double seconds = 0;
  uint64_t peakBytes = 0;
  uint32_t reads = 0;
  size_t chars = 0;
  std::string problem;
};

Figures Run(const std::string &deck, uint16_t format, bool navigation, bool stops) {
  wmlhost::RunOptions o;
  if (stops) {
    o.stop.all = true;
    o.resume = wmlhost::Resume::roundtrip;
  }
  o.format = format;
  o.navigation = navigation;
  o.memory = wmlhost::MemoryMode::fast;
  o.keepTrace = false;
  o.abortOnUnreadErrors = false;
  wmlhost::Session s(deck, o);
  const auto start = std::chrono::steady_clock::now();
  const wmlhost::RunResult r = s.runDocument();
  const auto end = std::chrono::steady_clock::now();
  Figures f;
  f.seconds = std::chrono::duration<double>(end - start).count();
  f.peakBytes = s.host().peakBytes();
  f.reads = r.reads;
  f.chars = s.chars().size();
  if (!r.ok()) f.problem = r.problem;
  s.finish();
  if (!s.memoryErrors().empty()) f.problem += " host memory: " + s.memoryErrors().front();
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Times the hostile deck patterns at several sizes."};
  std::vector<std::string> names;
  std::vector<unsigned> sizes = {1, 4, 16, 64};
  std::string writeDir;
  app.add_option("-p,--pattern", names, "patterns to run (default: all)")->delimiter(',');
  app.add_option("-s,--sizes", sizes, "deck sizes in MB")->delimiter(',')->check(CLI::Range(1u, 1024u));
  app.add_option("--write", writeDir, "write the decks to this folder instead of timing them");
  bool stops = false;
  app.add_flag("--stops", stops, "stop at every break and resume after a save and restore");
  bool list = false;
  app.add_flag("--list", list, "list the patterns");
  CLI11_PARSE(app, argc, argv);

  std::vector<const hostile::Pattern *> chosen;
  if (names.empty()) {
    for (const hostile::Pattern &p : hostile::patterns()) chosen.push_back(&p);
  } else {
    for (const std::string &n : names) {
      const hostile::Pattern *p = hostile::findPattern(n);
      if (p == nullptr) {
        std::fprintf(stderr, "unknown pattern %s (see --list)\n", n.c_str());
        return 2;
      }
      chosen.push_back(p);
    }
  }
  if (list) {
    for (const hostile::Pattern *p : chosen) std::printf("%-16s %s\n", p->name, p->what);
    return 0;
  }

  if (!writeDir.empty()) {
    for (const hostile::Pattern *p : chosen) {
      for (unsigned mb : sizes) {
        const std::string path =
            writeDir + "/" + p->name + "-" + std::to_string(mb) + "mb.wml";
        std::ofstream out(path, std::ios::binary);
        const std::string deck = p->make(size_t{mb} << 20);
        out.write(deck.data(), static_cast<std::streamsize>(deck.size()));
        if (!out) {
          std::fprintf(stderr, "cannot write %s\n", path.c_str());
          return 1;
        }
        std::printf("%s (format %u)\n", path.c_str(), p->format);
      }
    }
    return 0;
  }

  int failures = 0;
  std::printf("%-16s %6s %9s %8s %11s %8s %s\n", "pattern", "MB", "seconds", "s/MB",
              "peak KB", "reads", "s/MB ratio");
  for (const hostile::Pattern *p : chosen) {
    double first = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string deck = p->make(size_t{sizes[i]} << 20);
      const double mb = static_cast<double>(deck.size()) / (1 << 20);
      const Figures f = Run(deck, p->format, p->navigation, stops);
      const double perMb = f.seconds / mb;
      if (i == 0) first = perMb;
      std::printf("%-16s %6.1f %9.3f %8.4f %11.1f %8u", p->name, mb, f.seconds, perMb,
                  static_cast<double>(f.peakBytes) / 1024, f.reads);
      if (i > 0 && first > 0) std::printf(" %8.2f", perMb / first);
      if (!f.problem.empty()) {
        std::printf("  (%s)", f.problem.c_str());
        ++failures;
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return failures == 0 ? 0 : 1;
}
