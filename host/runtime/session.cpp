// session.cpp - the recording host: one routine function per output routine
// of wmlroutines.def, the trace line format, and the document loop.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "routine_shapes.h"
#include "run_loop.h"
#include "wmlhost.h"

namespace wmlhost {

namespace {

// ---------------------------------------------------------------------------
// The routine table, from the one declaration of the routines.
using shapes::ArgCount;
using shapes::ArgType;
using shapes::kRoutineCount;
using shapes::kRoutines;
using shapes::ShapeHas;

// Where each argument lands in the RoutineCall; out-pointers are kept
// aside for the answer.
struct Collect {
  RoutineCall &c;
  uint32_t *out = nullptr;
  void operator()(uint32_t v) {
    // Values past the fourth integer are dropped, while traceLine takes one slot per 'u', so a
    // shape may hold at most four 'u' letters.
    if (c.intCount < 4) c.ints[c.intCount++] = v;
  }
  void operator()(const char *s) { c.text8 = s; }
  void operator()(const uint16_t *s) { c.text16 = s; }
  void operator()(const void *p) { c.record = static_cast<const uint8_t *>(p); }
  // An exact match on uint32_t * wins over the conversion to const void *, which is how an
  // out-pointer stays apart from an input record.
  void operator()(uint32_t *p) { out = p; }
};

int32_t Dispatch(RoutineCall &c, uint32_t *out, uint64_t user1, uint64_t user2);

template <int Index, typename Seq> struct Routine;
// The index sequence turns the shape's argument letters into a parameter pack, so each row of the
// table gets a function with its own signature, followed by the two user words.
template <int Index, size_t... I> struct Routine<Index, std::index_sequence<I...>> {
  static constexpr const char *kShape = kRoutines[Index].shape;
  // The letters without '>', which only ever comes last.
  static int32_t fn(typename ArgType<kShape[I]>::type... args, uint64_t user1, uint64_t user2) {
    RoutineCall c;
    c.id = kRoutines[Index].id;
    c.name = kRoutines[Index].name;
    c.shape = kShape;
    c.recordSize = kRoutines[Index].recordSize;
    c.hasResult = ShapeHas(kShape, '>') || ShapeHas(kShape, 'i') || ShapeHas(kShape, 'r');
    // The comma fold below runs left to right, so the 'u' arguments fill ints in the order the
    // filter passed them.
    Collect collect{c};
    (collect(args), ...);
    return Dispatch(c, collect.out, user1, user2);
  }
};

template <int Index>
WmlRoutine RoutineFn() {
  using R = Routine<Index, std::make_index_sequence<ArgCount(kRoutines[Index].shape)>>;
  // The cast only gives all routines one type for the table. The caller has to call through the
  // signature that the shape describes.
  return reinterpret_cast<WmlRoutine>(&R::fn);
}

template <size_t... I>
std::array<WmlRoutine, sizeof...(I)> MakeRoutineFns(std::index_sequence<I...>) {
  return {RoutineFn<static_cast<int>(I)>()...};
}
const std::array<WmlRoutine, kRoutineCount> kRecordingRoutines =
    MakeRoutineFns(std::make_index_sequence<kRoutineCount>{});

// Finds the session through the thread's current Host, not through the user words, which onRoutine
// merely compares with the expected ones. A Host's sessionData must be null or a Session, since
// the cast checks nothing.
int32_t Dispatch(RoutineCall &c, uint32_t *out, uint64_t user1, uint64_t user2) {
  Host *h = Host::current();
  auto *s = h != nullptr ? static_cast<Session *>(h->sessionData) : nullptr;
  if (s == nullptr) {
    std::fprintf(stderr, "wmlhost: %s called outside a session\n", c.name);
    return 0;
  }
  try {
    const int32_t answer = s->onRoutine(c, user1, user2);
    // Copied after onRoutine, which is what sets c.result. If onRoutine throws, the filter's
    // variable stays unwritten and the answer is 0.
    if (out != nullptr) *out = c.result;
    return answer;
  } catch (...) {
    // Nothing may unwind into the filter.
    std::fprintf(stderr, "wmlhost: exception while recording %s\n", c.name);
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}

namespace {

// A string as the trace quotes it: `open`, then each unit 0x20-0x7E as
// itself (" and \ with a backslash before them), every other unit as a
// backslash, `letter` and `digits` lowercase hex digits, then a closing
// quote.
template <typename Unit>
std::string Quote(const Unit *s, const char *open, char letter, int digits) {
  if (s == nullptr) return "null";
  std::string out = open;
  for (; *s != 0; ++s) {
    // Plain char may be signed: without this step byte 0xE9 would widen to ffffffe9 in the escape
    // instead of giving \xe9.
    const auto u = static_cast<std::make_unsigned_t<Unit>>(*s);
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u >= 0x20 && u <= 0x7E) {
      out += static_cast<char>(u);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\%c%0*x", letter, digits, static_cast<unsigned>(u));
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

std::string quote8(const char *s) { return Quote(s, "\"", 'x', 2); }

std::string quote16(const uint16_t *s) { return Quote(s, "u\"", 'u', 4); }

std::string recordWords(const uint8_t *rec, uint32_t size) {
  if (rec == nullptr) return "null";
  std::string out = "{";
  // Only whole words are shown: a size of 10 gives the words at offsets 0 and 4 and leaves out the
  // last two bytes.
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    // Built byte by byte, lowest first, so the text depends on neither the machine's byte order
    // nor the record's alignment: cd 01 00 00 gives 0x1cd.
    const uint32_t w = uint32_t{rec[i]} | uint32_t{rec[i + 1]} << 8 | uint32_t{rec[i + 2]} << 16 |
                       uint32_t{rec[i + 3]} << 24;
    if (i != 0) out += ',';
    out += hex(w);
  }
  return out + "}";
}

// Replays the shape letter by letter to put the arguments back in call order. Text and record have
// one field each, so a shape can carry one of each kind. c.result must be final before this runs.
std::string traceLine(const RoutineCall &c) {
  std::string line = c.name;
  int nextInt = 0;
  for (const char *k = c.shape; *k != '\0'; ++k) {
    switch (*k) {
      case 'u': line += ' ' + hex(c.ints[nextInt++]); break;
      case 's': line += ' ' + quote8(c.text8); break;
      case 'w': line += ' ' + quote16(c.text16); break;
      case 'p': line += ' ' + recordWords(c.record, c.recordSize); break;
      default: break;  // 'i', 'r', '>' show in the result
    }
  }
  if (c.hasResult) line += " -> " + hex(c.result);
  return line;
}

// ---------------------------------------------------------------------------
bool StopPolicy::stopsAt(uint32_t n) const {
  if (all) return true;
  // A plain scan, so the list may be unsorted or hold duplicates.
  for (uint32_t k : breaks)
    if (k == n) return true;
  return false;
}

// Also takes "never", which gives the default policy with no stops. "3,7" gives breaks {3, 7};
// "3,", ",3", "3,,7" and "0" give nullopt.
std::optional<StopPolicy> parseStop(std::string_view text) {
  StopPolicy p;
  if (text == "all") {
    p.all = true;
    return p;
  }
  if (text == "never") return p;
  size_t i = 0;
  while (i < text.size()) {
    uint64_t v = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(text[i] - '0');
      // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and
      // cannot overflow 64 bits however long the number is.
      if (v > 0xFFFFFFFFu) return std::nullopt;
      ++i;
      ++digits;
    }
    // Breaks are numbered from 1, so a 0 could never match.
    if (digits == 0 || v == 0) return std::nullopt;
    p.breaks.push_back(static_cast<uint32_t>(v));
    if (i < text.size()) {
      // A comma must have something after it, otherwise the loop would end quietly on "3,".
      if (text[i] != ',' || i + 1 == text.size()) return std::nullopt;
      ++i;
    }
  }
  // Reached with an empty list only when the text itself is empty.
  if (p.breaks.empty()) return std::nullopt;
  return p;
}

std::optional<Resume> parseResume(std::string_view text) {
  if (text == "continue") return Resume::continueReading;
  if (text == "roundtrip") return Resume::roundtrip;
  if (text == "replay") return Resume::replay;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
void ApplyRunOptions(const RunOptions &options, Host &host, std::unique_ptr<File> &file) {
  host.setBufferKb(options.bufferKb);
  host.setNavigation(options.navigation);
  // Calls are counted from the Host's construction, so these numbers also cover calls made while
  // the instance is being set up.
  host.failAllocAt(options.failAlloc);
  host.failLockAt(options.failLock);
  // Replaced in the caller's own pointer, so the caller can dereference it afterwards.
  if (!file) file = File::fromBytes({});
  file->setApi(options.fileApi);
}

// `proc` and `input` must come in null: the early returns leave them untouched, and callers read
// null as failure.
void StartInstance(const FilterApi &api, File &file, const WmlRoutine *routines, uint64_t user1,
                   uint64_t user2, WmlProc *&proc, WmlInput *&input) {
  if (api.allocProc == nullptr) return;
  proc = api.allocProc();
  if (proc == nullptr) return;
  api.localUp(file.handle(), &input, proc);
  // Runs even when VwLocalUp gave no input; the caller has to test `input` itself.
  for (int i = 0; i < kRoutineCount; ++i)
    api.setSoRtn(static_cast<int16_t>(kRoutines[i].id), routines[i], proc);
  api.setUser(user1, user2, proc);
}

// Needs a non-null `proc`. The input goes first, while the instance it was made with still exists.
// The file handle passed back is dropped because the File belongs to the caller.
void EndInstance(const FilterApi &api, WmlProc *&proc, WmlInput *&input) {
  if (input != nullptr) {
    HostFile back = nullptr;
    api.localDown(input, &back);
    input = nullptr;
  }
  api.freeProc(proc);
  proc = nullptr;
}

// ---------------------------------------------------------------------------
Session::Session(std::unique_ptr<File> file, RunOptions options, const FilterApi &api)
    : options_(std::move(options)), host_(options_.memory), file_(std::move(file)), api_(api) {
  // Set before StartInstance, so that a routine called during setup would find its session. No
  // Scope is needed here: constructing host_ has just made it current. breaks_ points into
  // options_, one more reason a Session must stay where it is.
  host_.sessionData = this;
  breaks_.policy = &options_.stop;
  ApplyRunOptions(options_, host_, file_);
  StartInstance(api_, *file_, kRecordingRoutines.data(), kUser1, kUser2, proc_, input_);
}

Session::~Session() {
  // Must come before the error check, because finish() adds the leak lines that the check looks
  // for.
  finish();
  if (options_.abortOnUnreadErrors && host_.errors().size() > errorsSeen_) {
    std::fprintf(stderr, "wmlhost: host memory errors nobody checked:\n");
    for (size_t i = errorsSeen_; i < host_.errors().size(); ++i)
      std::fprintf(stderr, "  %s\n", host_.errors()[i].c_str());
    std::abort();
  }
  host_.sessionData = nullptr;
}

void Session::action(std::string line) {
  // The sink goes first because the next line moves the text away.
  if (options_.sink != nullptr) options_.sink->onAction(line);
  if (options_.keepTrace) trace_.push_back(std::move(line));
}

// Fills in the result before telling the sink and the trace, since both show it. Wrong user words
// are noted, but the call is still handled as usual.
int32_t Session::onRoutine(RoutineCall &c, uint64_t user1, uint64_t user2) {
  if (user1 != kUser1 || user2 != kUser2) {
    userWordsOk_ = false;
    action("! user words");
  }
  int32_t answer = 0;
  // Both counters belong to the session and are incremented before use, so the first string id is
  // 1 and the first reference 0x5e000001, and numbering starts afresh in each session.
  if (ShapeHas(c.shape, 'i')) c.result = ++stringIds_;
  if (ShapeHas(c.shape, 'r')) c.result = 0x5e000000u + ++linkRefs_;
  if (c.id == WML_ID_SOEmitChar && options_.keepChars) chars_.push_back(c.ints[0]);
  if (c.id == WML_ID_SOEmitBreak) {
    answer = breaks_.answer(c.ints[0]);
    c.result = static_cast<uint32_t>(answer);
  }
  if (options_.sink != nullptr) options_.sink->onCall(c);
  if (options_.keepTrace) trace_.push_back(traceLine(c));
  return answer;
}

int32_t Session::open() {
  if (!ready()) return -1;
  Host::Scope use(host_);
  action("> VwStreamOpen " + hex(options_.format));
  uint8_t fileInfo[256] = {};
  // Set before the call, so that close() still runs after an open that failed.
  opened_ = true;
  return api_.streamOpen(input_, options_.format, 0, fileInfo, proc_);
}

int32_t Session::section() {
  if (!ready()) return -1;
  Host::Scope use(host_);
  action("> VwStreamSection");
  const int32_t r = api_.streamSection(input_, proc_);
  sectioned_ = true;
  // Turned on only after the section call has returned, so a break sent during it would not be
  // counted.
  breaks_.counting = true;
  return r;
}

int32_t Session::read() {
  if (!ready()) return -1;
  Host::Scope use(host_);
  breaks_.counting = true;
  action("> VwStreamRead");
  return api_.streamRead(input_, proc_);
}

void Session::getData(void *area) {
  if (!ready()) return;
  Host::Scope use(host_);
  action("> VwGetData");
  api_.getData(area, proc_);
}

void Session::setData(const void *area) {
  if (!ready()) return;
  Host::Scope use(host_);
  action("> VwSetData");
  api_.setData(const_cast<void *>(area), proc_);
}

uint32_t Session::tell() {
  if (!ready()) return 0;
  Host::Scope use(host_);
  // The position record is eight bytes with the 32-bit position at offset 4. The first four bytes
  // are not kept, and seek() sends them as zero.
  uint8_t pos[8] = {};
  api_.streamTell(input_, pos);
  uint32_t v;
  std::memcpy(&v, pos + 4, 4);
  // Logged after the call because the line contains the answer. The other entry points log first,
  // so their line stands above the routine calls they cause.
  action("> VwStreamTell " + hex(v));
  return v;
}

int32_t Session::seek(uint32_t pos) {
  if (!ready()) return -1;
  Host::Scope use(host_);
  action("> VwStreamSeek " + hex(pos));
  uint8_t rec[8] = {};
  std::memcpy(rec + 4, &pos, 4);
  return api_.streamSeek(input_, rec);
}

void Session::close() {
  // Makes close() harmless when repeated, as happens when runDocument() has closed and finish()
  // calls it again.
  if (!ready() || !opened_ || closed_) return;
  Host::Scope use(host_);
  action("> VwStreamClose");
  closed_ = true;
  api_.streamClose(input_, proc_);
}

RunResult Session::runDocument() {
  if (proc_ == nullptr) {
    RunResult r;
    r.allocProcFailed = true;
    r.problem = "VwAllocProc answered null";
    return r;
  }
  if (input_ == nullptr) {
    RunResult r;
    r.problem = "VwLocalUp gave no input";
    return r;
  }
  // With maxReads 0, a 1000-byte file gets a cap of 1000 * 4 + 10000 = 14000 reads per pass.
  RunResult r = RunDocument(*this, breaks_, options_.resume, ReadCap(options_.maxReads, file_->size()));
  r.userWordsOk = userWordsOk_;
  // A problem already reported by the loop is kept, not overwritten.
  if (!userWordsOk_ && r.problem.empty()) r.problem = "user words mismatch";
  return r;
}

void Session::stopped() {
  // The loop calls this at every stop, but only the first one counts, as that is where a replay
  // saves its state.
  if (charsAtFirstStop_ == npos) charsAtFirstStop_ = chars_.size();
}

// chars_ is not cut back at a restore. With a first stop at 40 and a restore at 100, codes 40 to
// 99 are the first pass and those from 100 on are the replay of the same stretch.
void Session::restored() { charsAtRestore_ = chars_.size(); }

void Session::finish() {
  if (finished_) return;
  finished_ = true;
  // Another Host may be current by now, and the filter's frees must reach the Host that made the
  // blocks.
  Host::Scope use(host_);
  if (proc_ != nullptr) {
    close();
    EndInstance(api_, proc_, input_);
  }
  // Comes after EndInstance, or blocks the instance still held would be listed as leaks.
  host_.checkLeaks();
}

const std::vector<std::string> &Session::memoryErrors() {
  // Marks only the errors present now: after reading two, a third found later is still reported by
  // the destructor.
  errorsSeen_ = host_.errors().size();
  return host_.errors();
}

}  // namespace wmlhost
