// wmlhost.h - the reference host: host services over checking movable memory,
// the global option, host files, and (below) the session harness that drives
// the filter and records its output as trace lines.
//
// The six host services (SYSNativeAlloc ... UTGetGlobalOption) take no
// context, so they act on the *current* Host of the calling thread.  A Host
// becomes current when it is constructed and stops being current when it is
// destroyed (the one current before it is current again); Host::Scope makes
// another Host current for a while.  Calling a host service with no current
// Host is a programming error: it is reported on stderr and aborts.
//
// Checking memory (the default):
//   - a handle names a block in a table; handles are never reused;
//   - a block has an address only while locked; locks nest, and the block
//     moves to a new address when its last lock is released; the old bytes
//     are poisoned (and, under AddressSanitizer, made unaddressable);
//   - SYSNativeReAlloc answers a new handle; the old one is dead;
//   - new blocks and the grown part of a resized block hold 0xA5 bytes;
//   - every misuse is recorded as a line of errors(): lock, unlock, free or
//     realloc of an unknown or freed handle, unlock of an unlocked block,
//     realloc or free of a locked block, a write past the end of a block, a
//     write into a block after it was unlocked or freed; checkLeaks() adds one
//     line per block never freed.
// Fast memory: no moves and no poison, resizes in place with amortised
// growth, freed handles are reused; misuse of live handles and leaks are
// still recorded (a stale handle may name a newer block).
//
// Fault injection counts calls from the Host's construction on: the N-th
// SYSNativeAlloc (or SYSNativeLock, SYSNativeReAlloc) call fails, answering 0
// (or null) without doing anything else.
#ifndef WMLHOST_H
#define WMLHOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmlfilter.h"

namespace wmlhost {

enum class MemoryMode { checking, fast };

// Calls of each host service since the Host was constructed (failed calls
// included).
struct ServiceCounts {
  uint64_t alloc = 0;
  uint64_t lock = 0;
  uint64_t unlock = 0;
  uint64_t realloc = 0;
  uint64_t free = 0;
  uint64_t option = 0;
};

class Host {
 public:
  explicit Host(MemoryMode mode = MemoryMode::checking);
  ~Host();  // releases every block still held; reports nothing
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // The current Host of this thread, or null.
  static Host *current();

  // Makes a Host current until the end of the scope.
  class Scope {
   public:
    explicit Scope(Host &h);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

   private:
    Host *previous_;
  };

  MemoryMode mode() const { return mode_; }

  // Fault injection: the n-th call (counted from 1 since construction)
  // fails; 0 means never.
  void failAllocAt(uint64_t n) { failAlloc_ = n; }
  void failLockAt(uint64_t n) { failLock_ = n; }
  void failReAllocAt(uint64_t n) { failReAlloc_ = n; }

  // Global option 112 (input buffer size in kilobytes).  Unset: the option
  // call answers nonzero and writes nothing.
  void setBufferKb(std::optional<uint32_t> kb) { bufferKb_ = kb; }
  std::optional<uint32_t> bufferKb() const { return bufferKb_; }
  // Global option WML_OPTION_NAVIGATION: on, it answers 1; off (the
  // default), the option call answers nonzero and writes nothing.
  void setNavigation(bool on) { navigation_ = on ? std::optional<uint32_t>(1) : std::nullopt; }
  // For tests: the option answers this value (unset: it fails).
  void setNavigationAnswer(std::optional<uint32_t> value) { navigation_ = value; }
  std::optional<uint32_t> navigation() const { return navigation_; }

  const ServiceCounts &counts() const { return counts_; }
  // Bytes of the blocks allocated and not freed (their sizes as asked for),
  // now and at most since construction.
  uint64_t bytesInUse() const { return bytesInUse_; }
  uint64_t peakBytes() const { return peakBytes_; }

  // Misuse found so far, one line each.  ok() is errors().empty().
  const std::vector<std::string> &errors() const { return errors_; }
  bool ok() const { return errors_.empty(); }
  void clearErrors() { errors_.clear(); }
  // Adds one error per block still allocated (each block once) and checks
  // the poison of every moved-away copy.  Answers ok().
  bool checkLeaks();

  // Inspection for tests.
  size_t liveBlocks() const;                // allocated and not freed
  bool isLive(uint64_t handle) const;       // allocated and not freed
  int lockCount(uint64_t handle) const;     // -1 for an unknown or dead handle
  uint32_t blockSize(uint64_t handle) const;  // 0 for an unknown or dead handle
  void *address(uint64_t handle) const;     // current address while locked, else null

  // The services, as the extern "C" entry points call them.
  uint64_t alloc(uint32_t size);
  void *lock(uint64_t handle);
  void unlock(uint64_t handle);
  uint64_t reAlloc(uint64_t handle, uint32_t size);
  void free(uint64_t handle);
  int32_t option(uint32_t id, void *value, uint32_t *size);

  // Poison and fill patterns of checking memory.
  static constexpr uint8_t kFreshByte = 0xA5;
  static constexpr uint8_t kPoisonByte = 0xDD;

  // Opaque per-Host data of the session layer (the trace recorder).
  void *sessionData = nullptr;

 private:
  struct Block;
  struct Retired;
  Block *find(uint64_t handle, const char *op);
  [[gnu::cold]] void badHandle(uint64_t handle, const char *op);  // reports a handle find refused
  const Block *findQuiet(uint64_t handle) const;
  void error(std::string text);
  // Block storage, from malloc so that a large block can grow in place.
  struct FreeBytes {
    void operator()(uint8_t *p) const;
  };
  using Bytes = std::unique_ptr<uint8_t[], FreeBytes>;
  static Bytes NewBytes(size_t n);  // null when out of memory
  void retire(Bytes data, uint32_t size, uint64_t handle);
  void checkRetired(Retired &r);
  void checkGuard(const Block &b, uint64_t handle, const char *op);
  void account(uint64_t added, uint64_t removed);

  MemoryMode mode_;
  Host *previous_;
  ServiceCounts counts_;
  uint64_t bytesInUse_ = 0;
  uint64_t peakBytes_ = 0;
  uint64_t failAlloc_ = 0;
  uint64_t failLock_ = 0;
  uint64_t failReAlloc_ = 0;
  std::optional<uint32_t> bufferKb_;
  std::optional<uint32_t> navigation_;
  std::vector<std::string> errors_;
  std::vector<Block> blocks_;      // index = handle - kHandleBase
  std::vector<size_t> freeSlots_;  // fast mode: entries free for reuse
  std::vector<Retired> retired_;   // moved-away copies, oldest first
  size_t retiredBytes_ = 0;
  size_t retiredHead_ = 0;
};

// ---------------------------------------------------------------------------
// Host files.  A File is what the filter receives as HostFile: its first
// member is the operation table.  Backed by a copy of a byte buffer, by an
// open file descriptor, or by nothing at all (a virtual file of any size
// whose bytes are computed from their offset).  Supports read, seek (mode 0 from the start, 1 from
// the current position, 2 from the end), tell, get-info 24 and the 64-bit
// pair; positions 0, 2 and 6 are null.
struct FileCounts {
  uint64_t reads = 0;
  uint64_t bytesRead = 0;
  uint64_t seeks = 0;    // 32-bit seeks
  uint64_t seeks64 = 0;
  uint64_t tells = 0;
  uint64_t tells64 = 0;
  uint64_t infos = 0;    // get-info calls
  uint64_t furthest = 0; // the highest offset a read has reached
};

class File {
 public:
  static std::unique_ptr<File> fromBytes(std::string_view bytes);
  // Null when the file cannot be opened.
  static std::unique_ptr<File> fromPath(const std::string &path);
  // A virtual file of `size` bytes: `head`, then `unit` over and over to the
  // end (a byte past the head is unit[(offset - head size) % unit size]).
  // Nothing is stored, so it may be larger than memory; `unit` must not be
  // empty when the file is longer than its head.
  static std::unique_ptr<File> virtualFile(uint64_t size, std::string head, std::string unit);
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  HostFile handle() { return &ops_; }
  static File *fromHandle(HostFile h) { return reinterpret_cast<File *>(h); }

  // 32: get-info 24 fails (the 64-bit pointers are still present).
  // 64: get-info 24 answers 0, both 64-bit operations present.
  void setApi(int bits);
  int api() const;

  uint64_t size() const;
  uint64_t position() const;
  // Moves the file position behind the filter's back (not counted).
  void setPosition(uint64_t pos);

  const FileCounts &counts() const;
  void resetCounts();
  // The n-th read call (counted from 1 since construction or resetCounts)
  // fails with a nonzero answer; 0 means never.
  void failReadAt(uint64_t n);

 private:
  struct Impl;
  explicit File(Impl *impl);
  static int32_t opRead(HostFile f, void *buf, uint32_t count, uint32_t *bytesRead);
  static int32_t opSeek(HostFile f, uint16_t mode, uint32_t pos);
  static int32_t opTell(HostFile f, uint32_t *pos);
  static int32_t opGetInfo(HostFile f, uint32_t infoId, void *data);
  static int32_t opSeek64(HostFile f, uint16_t mode, uint64_t pos);
  static int32_t opTell64(HostFile f, uint64_t *pos);

  WmlHostFileOps ops_;  // must stay the first member
  Impl *impl_;
};

// Reads a whole file; nullopt when it cannot be read (or is a directory).
std::optional<std::string> readFile(const std::string &path);

// The shared sample decks that tests and benchmarks run over: the folder
// named by WML_CORPUS_DIR, else shared/corpus beside the source tree (or
// beside the folder of work trees that holds it).  Real decks are read at
// format 1151, transcoded ones at the format id their SOURCES.tsv gives.
struct SampleDeck {
  std::string path;
  std::string group;  // "real" or "transcoded"
  uint16_t format = WML_FORMAT_INTERNET;
};
// The corpus folder, or an empty string when there is none.
std::string corpusDir(const std::string &sourceDir);
// Every sample deck, by group and then by file name; empty without a corpus.
std::vector<SampleDeck> sampleDecks(const std::string &sourceDir);

// ---------------------------------------------------------------------------
// The filter's entry points as a host sees them: taken from the entry table
// that VwGetRtns fills, like a real host.
struct FilterApi {
  using GetRtnsFn = void (*)(void **, uint16_t);
  GetRtnsFn getRtns = nullptr;
  int32_t (*streamOpen)(WmlInput *, uint16_t, uint32_t, void *, WmlProc *) = nullptr;
  int32_t (*streamSection)(WmlInput *, WmlProc *) = nullptr;
  int32_t (*streamRead)(WmlInput *, WmlProc *) = nullptr;
  int32_t (*streamTell)(WmlInput *, void *) = nullptr;
  int32_t (*streamSeek)(WmlInput *, void *) = nullptr;
  uint16_t (*getInfo)(void *, uint16_t) = nullptr;
  void (*getData)(void *, WmlProc *) = nullptr;
  void (*setData)(void *, WmlProc *) = nullptr;
  void (*localUp)(HostFile, WmlInput **, WmlProc *) = nullptr;
  void (*localDown)(WmlInput *, HostFile *) = nullptr;
  WmlProc *(*allocProc)() = nullptr;
  void (*freeProc)(WmlProc *) = nullptr;
  void (*setUser)(uint64_t, uint64_t, WmlProc *) = nullptr;
  void (*setSoRtn)(int16_t, WmlRoutine, WmlProc *) = nullptr;
  void (*streamClose)(WmlInput *, WmlProc *) = nullptr;
  const uint8_t *overlay = nullptr;  // WmlOverlayId when known (shared library)

  // Fills the entry points from VwGetRtns (level 30).  False when an entry
  // the host needs is missing.
  bool load(GetRtnsFn getRtns);
};

// The filter linked into this program (the static core).  Inline so that
// only programs that use it need the core's symbols.
inline FilterApi inProcessFilter() {
  FilterApi api;
  api.load(&VwGetRtns);
  return api;
}

// The filter as a shared library, loaded with dlopen and VwGetRtns found by
// dlsym.  The host services resolve against the loading executable.
class Library {
 public:
  // Null (with the reason in *why) when the library cannot be loaded.
  static std::unique_ptr<Library> open(const std::string &path, std::string *why = nullptr);
  // The plug-in a converter uses when given none: the file that
  // $WMLFILTER_LIBRARY names when it is set, else the library by its SONAME
  // (kInstalledName), which the dynamic loader looks for in the program's run
  // path (the build folder, or ../lib beside an installed program), then
  // LD_LIBRARY_PATH and the system's library folders.
  static std::unique_ptr<Library> openDefault(std::string *why = nullptr);
  static const char *const kInstalledName;
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  const FilterApi &api() const { return api_; }
  void *symbol(const char *name) const;

 private:
  Library() = default;
  void *dl_ = nullptr;
  FilterApi api_;
};

// ---------------------------------------------------------------------------
// One output-routine call, as the recording host saw it.  Pointers are valid
// only during the call (Sink::onCall).
struct RoutineCall {
  int id = 0;
  const char *name = nullptr;
  const char *shape = nullptr;  // as in wmlroutines.def
  uint32_t recordSize = 0;
  uint32_t ints[4] = {};        // the 'u' arguments in order
  int intCount = 0;
  const char *text8 = nullptr;       // 's'
  const uint16_t *text16 = nullptr;  // 'w'
  const uint8_t *record = nullptr;   // 'p'
  bool hasResult = false;  // the shape has '>', 'i' or 'r'
  uint32_t result = 0;     // the answer, the id stored, the reference stored
};

// The trace line of a call, and the text formats it is made of.
std::string traceLine(const RoutineCall &c);
std::string hex(uint64_t v);                      // 0x1cd
std::string quote8(const char *s);                // "..." with \xHH
std::string quote16(const uint16_t *s);           // u"..." with \uHHHH
std::string recordWords(const uint8_t *rec, uint32_t size);  // {w0,w1,...}

// Receives the run as it happens (besides the trace the session keeps).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void onCall(const RoutineCall &) {}
  virtual void onAction(const std::string & /*line*/) {}  // "> VwStreamRead" etc.
};

// ---------------------------------------------------------------------------
// How the host answers breaks and resumes after a stop.
struct StopPolicy {
  bool all = false;
  std::vector<uint32_t> breaks;  // 1-based numbers of the kind 1/19 breaks
  bool stopsAt(uint32_t n) const;
  bool never() const { return !all && breaks.empty(); }
};
// "all" or "K[,K...]" (K >= 1); nullopt when malformed.
std::optional<StopPolicy> parseStop(std::string_view text);

// The host's answers to SOEmitBreak, and what the current read has seen:
// it counts the paragraph and row breaks and says which ones stop the read.
struct BreakAnswers {
  const StopPolicy *policy = nullptr;  // null: never stop
  bool counting = false;               // from the section on
  uint32_t count = 0;                  // kinds 1 and 19 counted so far
  uint32_t stops = 0;                  // breaks answered 1
  bool stopInRead = false;
  bool endInRead = false;

  int32_t answer(uint32_t kind) {
    if (kind == WML_BREAK_END) endInRead = true;
    if (!counting || (kind != WML_BREAK_PARA && kind != WML_BREAK_ROW)) return 0;
    ++count;
    if (policy == nullptr || policy->never() || !policy->stopsAt(count)) return 0;
    ++stops;
    stopInRead = true;
    return 1;
  }
};

enum class Resume { continueReading, roundtrip, replay };
std::optional<Resume> parseResume(std::string_view text);

struct RunOptions {
  uint16_t format = WML_FORMAT_INTERNET;
  StopPolicy stop;
  Resume resume = Resume::continueReading;
  std::optional<uint32_t> bufferKb;  // option 112; unset: the option fails
  bool navigation = false;           // WML_OPTION_NAVIGATION answers 1; off: it fails
  int fileApi = 32;                  // 32 or 64
  uint64_t failAlloc = 0;            // the N-th SYSNativeAlloc fails (0 never)
  uint64_t failLock = 0;             // the N-th SYSNativeLock fails (0 never)
  MemoryMode memory = MemoryMode::checking;
  bool keepTrace = true;   // keep trace lines (Session::trace)
  bool keepChars = true;   // keep the SOEmitChar codes (Session::chars); off for long runs
  uint32_t maxReads = 0;   // cap on VwStreamRead calls per pass; 0: from the deck size
  Sink *sink = nullptr;    // optional observer, not owned
  // The destructor reports errors nobody read (memoryErrors) on stderr and
  // aborts, so a leak cannot pass unnoticed in a test.
  bool abortOnUnreadErrors = true;
};

struct RunResult {
  bool completed = false;      // ended by the end-of-document break or a read without stop
  bool sawEnd = false;         // an SOEmitBreak of kind 2 was seen
  bool userWordsOk = true;
  bool allocProcFailed = false;
  uint32_t reads = 0;          // VwStreamRead calls
  uint32_t stops = 0;          // breaks answered 1
  std::string problem;         // why the run is not ok (empty when it is)
  bool ok() const { return completed && userWordsOk && problem.empty(); }
};

// What every host of the filter does around an instance, for the session
// here and for the converter's own host.
//
// The host services as `options` ask (buffer size, navigation, planned
// host-memory failures) and the file's API; an empty memory file when
// `file` is null.
void ApplyRunOptions(const RunOptions &options, Host &host, std::unique_ptr<File> &file);
// The filter's instance over `file`: VwAllocProc, VwLocalUp, VwSetSoRtn for
// every routine of wmlroutines.def (`routines` holds one per routine, in
// that order) and VwSetUser.  `proc` stays null when the filter has no
// VwAllocProc or it answered null; `input` when VwLocalUp gave none.
void StartInstance(const FilterApi &api, File &file, const WmlRoutine *routines, uint64_t user1,
                   uint64_t user2, WmlProc *&proc, WmlInput *&input);
// VwLocalDown (when there is an input) and VwFreeProc; both left null.
void EndInstance(const FilterApi &api, WmlProc *&proc, WmlInput *&input);

// One document driven through the filter by the recording host.
//
//   wmlhost::Session s(deckBytes, {.format = 1151});
//   s.open(); s.section();
//   WmlProc *p = s.proc();   // call filter internals on p
//   EXPECT_EQ(s.trace(), (std::vector<std::string>{...}));
//   s.clearTrace();
//   ...
//   s.finish();              // close, VwLocalDown, VwFreeProc, leak check
//   EXPECT_TRUE(s.memoryErrors().empty());
//
// or s.runDocument() for the whole host loop (open, section, reads under the
// stop policy and resume mode, close), then s.chars() and s.trace().
//
// The session owns a Host (checking memory by default) that is current
// while a session call runs; between calls it is the thread's current Host
// as long as no later Host was constructed, so filter internals called
// directly on proc() use it.  Construction runs VwAllocProc, VwLocalUp,
// VwSetSoRtn for every routine of wmlroutines.def and VwSetUser; when
// VwAllocProc answers null, ready() is false and proc() null.  The
// destructor finishes the session (see RunOptions::abortOnUnreadErrors).
// Sessions are neither copied nor moved (the filter holds their addresses).
class Session {
 public:
  static constexpr uint64_t kUser1 = 0x1111111111111111ull;
  static constexpr uint64_t kUser2 = 0x2222222222222222ull;

  // The in-process filter over a memory file holding deck.
  Session(std::string_view deck, RunOptions options = {})
      : Session(File::fromBytes(deck), std::move(options), inProcessFilter()) {}
  // Any filter, any file (the converter passes the shared library).
  Session(std::unique_ptr<File> file, RunOptions options, const FilterApi &api);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  bool ready() const { return proc_ != nullptr && input_ != nullptr; }
  WmlProc *proc() { return proc_; }
  WmlInput *input() { return input_; }
  File &file() { return *file_; }
  Host &host() { return host_; }
  const RunOptions &options() const { return options_; }

  // Entry points, each recorded as its host line.
  int32_t open();                  // > VwStreamOpen 0x<format>
  int32_t section();               // > VwStreamSection
  int32_t read();                  // > VwStreamRead
  void getData(void *area);        // > VwGetData (WML_SAVE_SIZE bytes)
  void setData(const void *area);  // > VwSetData
  uint32_t tell();                 // > VwStreamTell 0x<pos>
  int32_t seek(uint32_t pos);      // > VwStreamSeek 0x<pos>
  void close();                    // > VwStreamClose

  // The whole host loop from wherever the session stands: open and section
  // unless done, then reads until the document ends, then close.
  RunResult runDocument();

  // close() if open, then VwLocalDown and VwFreeProc, and the leak check.
  // Idempotent; the destructor calls it.
  void finish();

  // Trace lines so far (when keepTrace).
  const std::vector<std::string> &trace() const { return trace_; }
  void clearTrace() { trace_.clear(); }
  // The SOEmitChar codes so far, in order.
  const std::vector<uint32_t> &chars() const { return chars_; }
  // Positions in chars() at the return of the first read that stopped (where
  // a replay's state is saved) and at the replay's restore (npos when none).
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t charsAtFirstStop() const { return charsAtFirstStop_; }
  size_t charsAtRestore() const { return charsAtRestore_; }
  // Host memory misuse and (after finish) leaks; reading them marks them seen.
  const std::vector<std::string> &memoryErrors();
  bool userWordsOk() const { return userWordsOk_; }
  // Breaks of kinds 1 and 19 counted so far (from the section on; the
  // section itself sends no break, so this is the count from the first read).
  uint32_t breakCount() const { return breaks_.count; }

  // Called by the recording routines.
  int32_t onRoutine(RoutineCall &c, uint64_t user1, uint64_t user2);

  // For the run loop (run_loop.h).
  bool opened() const { return opened_; }
  bool sectioned() const { return sectioned_; }
  void stopped();   // a read returned at a stop
  void restored();  // a replay restored the first stop's state

 private:
  void action(std::string line);

  RunOptions options_;
  Host host_;
  std::unique_ptr<File> file_;
  FilterApi api_;
  WmlProc *proc_ = nullptr;
  WmlInput *input_ = nullptr;
  bool opened_ = false;
  bool sectioned_ = false;
  bool closed_ = false;
  bool finished_ = false;
  bool userWordsOk_ = true;
  BreakAnswers breaks_;
  uint32_t stringIds_ = 0;
  uint32_t linkRefs_ = 0;
  size_t errorsSeen_ = 0;
  size_t charsAtFirstStop_ = npos;
  size_t charsAtRestore_ = npos;
  std::vector<std::string> trace_;
  std::vector<uint32_t> chars_;
};

}  // namespace wmlhost

#endif  // WMLHOST_H
