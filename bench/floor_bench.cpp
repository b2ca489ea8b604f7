// The floor under the filter: what any filter that makes this filter's host
// calls must spend, beside what the filter spends.  Per deck:
//
//   routines  the deck's output-routine calls, recorded once from the filter
//             and replayed in the same order with the same integer
//             arguments through empty functions in a shared library of
//             their own (libwmlfloor_routines.so)
//   memory    as many host-memory calls of each kind as the filter made
//             (allocate, lock, unlock, free in rounds, then the lone locks,
//             unlocks and resizes), through the same fast host memory
//   loop      a loop that reads every byte once (scalar)
//   floor     their sum; filter, the plug-in on the same bytes through the
//             same host memory, with routines that do no more than the
//             filter needs of them; filter/floor, the ratio
//   push-sax  libxml2's HTML push parser fed 64 KB chunks, for scale
//
//   cmake --build --preset default --target floor-bench
//
// or by hand: bench/make_decks.py DIR, then
//   build/default/bench/bench_floor --decks DIR [--rounds N] [--only NAME]
//        [--filter PATH] [--large] [--profile | --profile-floor]
//
// --profile runs only the filter, N times per deck, and prints nothing else:
// a run to give to perf or valgrind --tool=callgrind (--toggle-collect=
// '*RunFilter*'); --profile-floor runs only the floor's parts, for the same
// tools (--toggle-collect='*FloorParts*'), so that instruction counts of
// the two compare where times are too disturbed to.
//
// Each figure is the fastest of N rounds (default 9); within a round the
// parts run one after the other, so that a disturbance of the machine hits
// them alike.  Pin the program to one core (taskset -c 3 ...) on a busy
// machine.  Decks past 64 MB are left out unless --large.
#include <dlfcn.h>
#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deck_bench.h"
#include "routine_shapes.h"
#include "wmlhost.h"

namespace {

using wmlbench::CountOpen;
using wmlbench::Deck;
using wmlbench::ReadDeckList;
using wmlhost::shapes::ArgCount;
using wmlhost::shapes::ArgType;
using wmlhost::shapes::kRoutineCount;
using wmlhost::shapes::kRoutines;

constexpr int kEmitChar = WML_ID_SOEmitChar;
constexpr int kEmitBreak = WML_ID_SOEmitBreak;

constexpr int IndexOf(int id) {
  for (int i = 0; i < kRoutineCount; ++i)
    if (kRoutines[i].id == id) return i;
  return -1;
}
constexpr int kEmitCharIndex = IndexOf(kEmitChar);
static_assert(kEmitCharIndex >= 0);

// ---------------------------------------------------------------------------
// The filter's output routines.  They do only what the filter needs of a
// host (string ids and references are numbered, breaks answer 0, the end of
// the document is noted), so that the filter's time holds no more of the
// host's work than the floor's empty routines do.  While `record` is set
// they also append each call to it: the routine's index, then its integer
// arguments.  Pointer arguments are not kept; the empty routines never read
// them.
struct Context {
  uint64_t calls = 0;
  uint64_t ids = 0;
  bool ended = false;
  std::vector<uint32_t> *record = nullptr;
};

template <bool Record, int Index, typename Seq> struct Routine;
template <bool Record, int Index, size_t... I>
struct Routine<Record, Index, std::index_sequence<I...>> {
  static constexpr const char *kShape = kRoutines[Index].shape;

  static void Arg(Context &c, uint32_t v) {
    if constexpr (Record) c.record->push_back(v);
  }
  static void Arg(Context &, const void *) {}
  static void Arg(Context &c, uint32_t *out) {
    if (out != nullptr) *out = static_cast<uint32_t>(++c.ids);
  }

  static int32_t fn(typename ArgType<kShape[I]>::type... args, uint64_t user1, uint64_t) {
    if constexpr (Record || kRoutines[Index].id == kEmitBreak ||
                  wmlhost::shapes::ShapeHas(kShape, 'i') || wmlhost::shapes::ShapeHas(kShape, 'r')) {
      Context &c = *reinterpret_cast<Context *>(user1);
      if constexpr (Record) {
        ++c.calls;
        c.record->push_back(static_cast<uint32_t>(Index));
      }
      (Arg(c, args), ...);
      if constexpr (kRoutines[Index].id == kEmitBreak) {
        const uint32_t v[] = {static_cast<uint32_t>(args)...};
        if (v[0] == WML_BREAK_END) c.ended = true;
      }
    } else {
      (static_cast<void>(args), ...);
      static_cast<void>(user1);
    }
    return 0;
  }
};

template <bool Record, int Index>
WmlRoutine RoutineFn() {
  using R = Routine<Record, Index, std::make_index_sequence<ArgCount(kRoutines[Index].shape)>>;
  return reinterpret_cast<WmlRoutine>(&R::fn);
}
template <bool Record, size_t... I>
constexpr auto MakeRoutineFns(std::index_sequence<I...>) {
  return std::array<WmlRoutine (*)(), sizeof...(I)>{&RoutineFn<Record, static_cast<int>(I)>...};
}
const auto kTimedFns = MakeRoutineFns<false>(std::make_index_sequence<kRoutineCount>{});
const auto kRecordingFns = MakeRoutineFns<true>(std::make_index_sequence<kRoutineCount>{});

const auto &FnsFor(const Context &c) { return c.record != nullptr ? kRecordingFns : kTimedFns; }

// ---------------------------------------------------------------------------
// Replay of a recorded call sequence through the empty routines.
using FloorFn = int32_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

struct Scratch {
  alignas(8) uint8_t bytes[256] = {};
  uint32_t word = 0;
};

template <char C>
uint64_t ReplayArg(const uint32_t *&p, Scratch &s) {
  if constexpr (C == 'u') return *p++;
  else if constexpr (C == 'i' || C == 'r') return reinterpret_cast<uint64_t>(&s.word);
  else return reinterpret_cast<uint64_t>(s.bytes);
}

template <int Index, size_t... I>
const uint32_t *ReplayCall(const uint32_t *p, FloorFn fn, uint64_t user1, Scratch &s,
                           std::index_sequence<I...>) {
  constexpr const char *kShape = kRoutines[Index].shape;
  uint64_t a[6] = {};
  ((a[I] = ReplayArg<kShape[I]>(p, s)), ...);
  a[sizeof...(I)] = user1;
  fn(a[0], a[1], a[2], a[3], a[4], a[5]);
  return p;
}

template <int Index>
const uint32_t *ReplayOne(const uint32_t *p, FloorFn fn, uint64_t user1, Scratch &s) {
  return ReplayCall<Index>(p, fn, user1, s,
                           std::make_index_sequence<ArgCount(kRoutines[Index].shape)>{});
}

using ReplayFn = const uint32_t *(*)(const uint32_t *, FloorFn, uint64_t, Scratch &);
template <size_t... I>
constexpr auto MakeReplayFns(std::index_sequence<I...>) {
  return std::array<ReplayFn, sizeof...(I)>{&ReplayOne<static_cast<int>(I)>...};
}
constexpr auto kReplayFns = MakeReplayFns(std::make_index_sequence<kRoutineCount>{});

// Characters, most of the calls, go straight to their routine.
[[gnu::noinline]] void Replay(const std::vector<uint32_t> &rec, const FloorFn *fns,
                              uint64_t user1) {
  Scratch s;
  const uint32_t *p = rec.data();
  const uint32_t *end = p + rec.size();
  const FloorFn emitChar = fns[kEmitCharIndex];
  while (p < end) {
    const uint32_t index = *p++;
    if (index == static_cast<uint32_t>(kEmitCharIndex)) {
      emitChar(*p++, user1, 0, 0, 0, 0);
      continue;
    }
    p = kReplayFns[index](p, fns[index], user1, s);
  }
}

// Host-memory rounds: as many calls of each service as the filter made.
[[gnu::noinline]] void MemoryRounds(const wmlhost::ServiceCounts &n) {
  constexpr uint32_t kBlock = 256;
  uint64_t rounds = std::min({n.alloc, n.lock, n.unlock, n.free});
  for (uint64_t i = 0; i < rounds; ++i) {
    const uint64_t h = SYSNativeAlloc(kBlock);
    void *q = SYSNativeLock(h);
    asm volatile("" ::"r"(q) : "memory");
    SYSNativeUnlock(h);
    SYSNativeFree(h);
  }
  const uint64_t keep = SYSNativeAlloc(kBlock);
  for (uint64_t i = rounds; i < n.alloc; ++i) SYSNativeFree(SYSNativeAlloc(kBlock));
  const uint64_t locks = std::min(n.lock, n.unlock) - std::min(rounds, std::min(n.lock, n.unlock));
  for (uint64_t i = 0; i < locks; ++i) {
    void *q = SYSNativeLock(keep);
    asm volatile("" ::"r"(q) : "memory");
    SYSNativeUnlock(keep);
  }
  uint64_t h = keep;
  for (uint64_t i = 0; i < n.realloc; ++i) {
    const uint64_t g = SYSNativeReAlloc(h, (i & 1) != 0 ? kBlock : 2 * kBlock);
    if (g != 0) h = g;
  }
  SYSNativeFree(h);
}

// The three parts of the floor once, for a profiler.
[[gnu::noinline]] void FloorParts(const std::vector<uint32_t> &record, const FloorFn *fns,
                                  Context &sink, const wmlhost::ServiceCounts &services,
                                  const std::string &bytes) {
  Replay(record, fns, reinterpret_cast<uint64_t>(&sink));
  MemoryRounds(services);
  const uint64_t opens = CountOpen(bytes.data(), bytes.size());
  asm volatile("" ::"r"(opens));
}

template <typename F>
double Millis(F &&f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Figures {
  uint64_t calls = 0;
  uint64_t memoryCalls = 0;
  double routines = 1e30, memory = 1e30, loop = 1e30, filter = 1e30, push = 1e30;
};

}  // namespace

int main(int argc, char **argv) {
  std::string deckDir = WML_BENCH_DECK_DIR;
  std::string filterPath = WML_FILTER_PATH;
  std::string only;
  int rounds = 9;
  bool large = false;
  bool profile = false;
  bool profileFloor = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--decks" && i + 1 < argc) deckDir = argv[++i];
    else if (a == "--filter" && i + 1 < argc) filterPath = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--large") large = true;
    else if (a == "--profile") profile = true;
    else if (a == "--profile-floor") profileFloor = true;
    else {
      std::fprintf(stderr,
                   "usage: bench_floor [--decks DIR] [--filter PATH] [--only NAME] "
                   "[--rounds N] [--large] [--profile | --profile-floor]\n");
      return 2;
    }
  }
  std::vector<Deck> decks = ReadDeckList(deckDir);
  if (decks.empty()) {
    std::fprintf(stderr, "bench_floor: no decks in %s (run bench/make_decks.py %s)\n",
                 deckDir.c_str(), deckDir.c_str());
    return 3;
  }
  std::string why;
  std::unique_ptr<wmlhost::Library> lib = wmlhost::Library::open(filterPath, &why);
  if (!lib) {
    std::fprintf(stderr, "bench_floor: %s\n", why.empty() ? filterPath.c_str() : why.c_str());
    return 3;
  }
  void *floorLib = dlopen(WML_FLOOR_ROUTINES_PATH, RTLD_NOW | RTLD_LOCAL);
  using TableFn = const FloorFn *(*)(int *);
  auto table = floorLib != nullptr
                   ? reinterpret_cast<TableFn>(dlsym(floorLib, "WmlFloorRoutines"))
                   : nullptr;
  int floorCount = 0;
  const FloorFn *floorFns = table != nullptr ? table(&floorCount) : nullptr;
  if (floorFns == nullptr || floorCount != kRoutineCount) {
    std::fprintf(stderr, "bench_floor: cannot use %s\n", WML_FLOOR_ROUTINES_PATH);
    return 3;
  }
  xmlInitParser();

  const bool printTable = !profile && !profileFloor;
  if (printTable)
    std::printf("| deck | MB | routine calls | memory calls | routines ms | memory ms | loop ms "
              "| floor ms | filter ms | filter/floor | push-sax ms | filter/push |\n");
  if (printTable) std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Deck &d : decks) {
    if (!only.empty() && d.name != only && d.kind != only) continue;
    if (!large && d.size > (64u << 20)) continue;
    auto bytes = wmlhost::readFile(d.path);
    if (!bytes) {
      std::fprintf(stderr, "bench_floor: cannot read %s\n", d.path.c_str());
      continue;
    }
    std::unique_ptr<wmlhost::File> file = wmlhost::File::fromBytes(*bytes);
    if (profile) {
      for (int r = 0; r < rounds; ++r) {
        wmlhost::Host host(wmlhost::MemoryMode::fast);
        Context c;
        if (!wmlbench::RunFilter(lib->api(), *file, d.format, FnsFor(c), c))
          std::fprintf(stderr, "bench_floor: %s: the document did not end\n", d.name.c_str());
      }
      continue;
    }
    Figures fig;
    std::vector<uint32_t> record;
    wmlhost::ServiceCounts services;
    {
      wmlhost::Host host(wmlhost::MemoryMode::fast);
      Context c;
      c.record = &record;
      if (!wmlbench::RunFilter(lib->api(), *file, d.format, FnsFor(c), c)) {
        std::fprintf(stderr, "bench_floor: %s: the document did not end\n", d.name.c_str());
        continue;
      }
      services = host.counts();
      fig.calls = c.calls;
    }
    if (profileFloor) {
      Context sink;
      for (int r = 0; r < rounds; ++r) {
        wmlhost::Host host(wmlhost::MemoryMode::fast);
        FloorParts(record, floorFns, sink, services, *bytes);
      }
      continue;
    }
    fig.memoryCalls = services.alloc + services.lock + services.unlock + services.realloc +
                      services.free;
    Context sink;
    for (int r = 0; r < rounds; ++r) {
      {
        wmlhost::Host host(wmlhost::MemoryMode::fast);
        Context c;
        fig.filter = std::min(fig.filter, Millis([&] {
          wmlbench::RunFilter(lib->api(), *file, d.format, FnsFor(c), c);
        }));
      }
      fig.routines = std::min(fig.routines, Millis([&] {
        Replay(record, floorFns, reinterpret_cast<uint64_t>(&sink));
      }));
      {
        wmlhost::Host host(wmlhost::MemoryMode::fast);
        fig.memory = std::min(fig.memory, Millis([&] { MemoryRounds(services); }));
      }
      uint64_t opens = 0;
      fig.loop = std::min(fig.loop, Millis([&] { opens = CountOpen(bytes->data(), bytes->size()); }));
      asm volatile("" ::"r"(opens));
      fig.push = std::min(fig.push, Millis([&] { wmlbench::PushParseMemory(*bytes, d.format); }));
    }
    const double floor = fig.routines + fig.memory + fig.loop;
    std::printf("| %s | %.1f | %llu | %llu | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.1f | %.2f |\n",
                d.name.c_str(), static_cast<double>(d.size) / 1e6,
                static_cast<unsigned long long>(fig.calls),
                static_cast<unsigned long long>(fig.memoryCalls), fig.routines, fig.memory,
                fig.loop, floor, fig.filter, fig.filter / floor, fig.push, fig.push / fig.filter);
    std::fflush(stdout);
  }
  return 0;
}
