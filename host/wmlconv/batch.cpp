// batch.cpp - collecting decks and converting them on a pool of threads.
#include "batch.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "output_file.h"
#include "spill.h"

namespace wmlconv {

namespace fs = std::filesystem;

namespace {

// The path as given, with its root and every '.' and '..' part dropped, so
// that it names a place inside an output folder.
std::string PlaceOf(const std::string &given) {
  fs::path place;
  for (const fs::path &part : fs::path(given).lexically_normal().relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "..") continue;
    place /= part;
  }
  return place.empty() ? std::string("deck") : place.string();
}

// Every folder below `arg` is read on its own, so that one that cannot be
// read is reported ("path: reason") and the walk goes on with the others.
void WalkFolder(const std::string &arg, const std::string &glob, DeckList &list) {
  const fs::path top(arg);
  std::vector<DeckEntry> found;
  std::vector<fs::path> folders = {top};
  while (!folders.empty()) {
    const fs::path dir = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entryEc;
      // Links to folders are not followed (no cycles); links to files are.
      if (it->is_directory(entryEc) && !it->is_symlink(entryEc)) {
        folders.push_back(it->path());
        continue;
      }
      if (!it->is_regular_file(entryEc)) continue;
      const std::string name = it->path().filename().string();
      if (::fnmatch(glob.c_str(), name.c_str(), 0) != 0) continue;
      const uintmax_t size = it->file_size(entryEc);
      found.push_back({it->path().string(), it->path().lexically_relative(top).string(),
                       entryEc ? 0 : static_cast<uint64_t>(size)});
    }
    if (ec) list.errors.push_back(dir.string() + ": " + ec.message());
  }
  std::sort(found.begin(), found.end(),
            [](const DeckEntry &a, const DeckEntry &b) { return a.relative < b.relative; });
  for (DeckEntry &d : found) list.decks.push_back(std::move(d));
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::string Clock(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu", s / 60, s % 60);
  return buf;
}

// Stream output waits for the decks before it, each deck's in a SpillBuf
// (memory up to kSpillMemory, then a temporary file).  Threads pause to let
// the oldest unfinished deck catch up when the finished decks waiting hold
// this much memory per job, or this many temporary files, or 64 decks per
// job wait.
constexpr size_t kPendingBytesPerJob = size_t{4} << 20;
constexpr size_t kMaxPendingFiles = 256;

// Erases the progress line (carriage return, erase to the end of the line).
constexpr const char *kEraseLine = "\r\033[K";

}  // namespace

DeckList CollectDecks(const std::vector<std::string> &args, const std::string &glob) {
  DeckList list;
  for (const std::string &arg : args) {
    if (arg == "-") {
      list.decks.push_back({arg, "stdin", 0});
      continue;
    }
    std::error_code ec;
    const fs::file_status st = fs::status(arg, ec);
    if (ec || !fs::exists(st)) {
      // Still a deck of the list: its conversion fails with the reason, so
      // that it is counted and, in JSON lines, has its line.
      list.decks.push_back({arg, PlaceOf(arg), 0});
      continue;
    }
    if (fs::is_directory(st)) {
      list.sawFolder = true;
      WalkFolder(arg, glob, list);
      continue;
    }
    const uintmax_t size = fs::is_regular_file(st) ? fs::file_size(arg, ec) : 0;
    list.decks.push_back({arg, PlaceOf(arg), ec ? 0 : static_cast<uint64_t>(size)});
  }
  return list;
}

std::vector<std::string> ReadPathList(std::istream &in, char separator, std::string *error) {
  std::vector<std::string> paths;
  for (std::string name; std::getline(in, name, separator);) {
    if (separator == '\n') {
      if (name.find('\0') != std::string::npos) {
        if (error != nullptr)
          *error = "the list holds a NUL byte, which no file name holds (names separated by NUL "
                   "need -0 or --null)";
        return {};
      }
      if (!name.empty() && name.back() == '\r') name.pop_back();
    }
    if (!name.empty()) paths.push_back(std::move(name));
  }
  return paths;
}

std::string OutputPath(const std::string &outDir, const std::string &relative,
                       const std::string &extension) {
  fs::path place(relative);
  place.replace_extension(extension);
  return (fs::path(outDir) / place).string();
}

std::string SummaryLine(const BatchResult &r) {
  const double s = std::max(r.seconds, 1e-6);
  char skipped[64] = "";
  if (r.skipped > 0)
    std::snprintf(skipped, sizeof skipped, ", %llu skipped", static_cast<unsigned long long>(r.skipped));
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "wmlconv: %llu decks, %llu converted, %llu failed%s, %.1f MB in %.2f s "
                "(%.1f decks/s, %.1f MB/s, %u jobs)",
                static_cast<unsigned long long>(r.decks),
                static_cast<unsigned long long>(r.decks - r.failed - r.skipped),
                static_cast<unsigned long long>(r.failed), skipped, Mb(r.bytes), r.seconds,
                static_cast<double>(r.decks) / s, Mb(r.bytes) / s, r.jobs);
  return buf;
}

std::string ProgressLine(uint64_t done, uint64_t total, uint64_t bytes, uint64_t totalBytes,
                         uint64_t failed, double seconds) {
  const double rate = seconds > 0 ? Mb(bytes) / seconds : 0;
  // The time left, from the bytes still to read at the rate so far (from the
  // decks left when their sizes are unknown).
  std::string eta = "-:--";
  if (totalBytes > 0 && bytes > 0)
    eta = Clock(seconds * static_cast<double>(totalBytes - std::min(bytes, totalBytes)) /
                static_cast<double>(bytes));
  else if (done > 0)
    eta = Clock(seconds * static_cast<double>(total - done) / static_cast<double>(done));
  char buf[200];
  std::snprintf(buf, sizeof buf, "%llu/%llu decks  %.1f/%.1f MB  %.1f MB/s  %llu failed  ETA %s",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                Mb(bytes), Mb(totalBytes), rate, static_cast<unsigned long long>(failed),
                eta.c_str());
  return buf;
}

namespace {

using Clk = std::chrono::steady_clock;

// What became of a deck.
enum class Outcome { pending, converted, failed, skipped, lost };

class Runner {
 public:
  Runner(DeckFeed &feed, const BatchOptions &o, const DeckJob &job, std::ostream *stream,
         std::ostream &log)
      : feed_(feed), o_(o), job_(job), stream_(stream), log_(log),
        jobs_(static_cast<unsigned>(std::clamp<uint64_t>(
            o.jobs, 1, feed.mayGrow() ? o.jobs : std::max<uint64_t>(1, feed.known())))),
        window_(size_t{64} * jobs_), maxPendingBytes_(kPendingBytesPerJob * jobs_),
        start_(Clk::now()) {
    if (stream_ != nullptr) streamBuf_ = dynamic_cast<FdOutBuf *>(stream_->rdbuf());
    streamOnTerminal_ = streamBuf_ != nullptr && ::isatty(streamBuf_->fd()) == 1;
  }

  BatchResult run() {
    std::thread ticker;
    if (o_.progress) ticker = std::thread([this] { Tick(); });
    if (jobs_ == 1) {
      Work();
    } else {
      std::vector<std::thread> pool;
      for (unsigned i = 0; i < jobs_; ++i) pool.emplace_back([this] { Work(); });
      for (std::thread &t : pool) t.join();
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      finished_ = true;
    }
    cv_.notify_all();
    if (ticker.joinable()) ticker.join();
    if (o_.progress && shown_) log_ << kEraseLine << std::flush;

    BatchResult r;
    r.decks = next_;
    r.bytes = bytesDone_;
    r.jobs = jobs_;
    r.seconds = std::chrono::duration<double>(Clk::now() - start_).count();
    r.skipped = skipped_;
    r.lost = lost_;
    r.failed = failed_;
    r.status = firstFailure_;
    if (!stopReason_.empty()) {
      r.stopped = "wmlconv: " + stopReason_ + "; the batch stopped: " + std::to_string(r.lost) +
                  (stream_ != nullptr && o_.outDir.empty() ? " decks' output not written"
                                                            : " decks not converted");
      if (!firstLost_.empty())
        r.stopped += " (" + std::string(r.lost > 1 ? "the first: " : "") + firstLost_ +
                     (r.lost > 1 && !o_.verbose ? "; --verbose names each" : "") + ")";
    }
    return r;
  }

 private:

  bool Stopped() {
    std::lock_guard<std::mutex> lock(m_);
    return !stopReason_.empty();
  }

  // The batch stops: every further output would fail for the same reason.
  void Stop(const std::string &reason) {
    std::lock_guard<std::mutex> lock(m_);
    if (stopReason_.empty()) stopReason_ = reason;
  }

  void Work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(m_);
        // Stream output is kept in list order: a thread runs ahead of the
        // first unwritten deck by a bounded window only, so that what
        // finished decks hold while they wait stays bounded.
        if (stream_ != nullptr && o_.outDir.empty())
          cv_.wait(lock, [this] {
            return feedDone_ || (next_ < written_ + window_ && pendingBytes_ < maxPendingBytes_ &&
                                 pendingFiles_ < kMaxPendingFiles);
          });
        if (feedDone_) return;
      }
      // The feed hands decks out in list order; reading the next one (an
      // archive member) keeps the other threads converting.
      DeckEntry deck;
      {
        std::lock_guard<std::mutex> feedLock(feedM_);
        const bool more = feed_.next(deck);
        std::lock_guard<std::mutex> lock(m_);
        if (!more) {
          feedDone_ = true;
          cv_.notify_all();
          return;
        }
        i = next_++;
      }
      std::string error;
      std::unique_ptr<SpillBuf> output;
      std::vector<std::string> notes;
      int status;
      if (Stopped()) {
        status = kLost;
      } else {
        try {
          status = o_.outDir.empty() ? ToStream(deck, output, error, notes)
                                     : ToFile(deck, error, notes);
        } catch (const std::exception &e) {
          status = o_.writeFailure;
          error = deck.path + ": " + e.what();
          if (output) output = std::make_unique<SpillBuf>();  // nothing of it goes out
        }
      }
      if (!output) output = std::make_unique<SpillBuf>();
      const uint64_t bytes = deck.bytes;
      std::string path = std::move(deck.path);
      deck = DeckEntry{};  // an archive member's bytes go before the next is read
      Finish(i, path, bytes, status, error, notes, std::move(output));
    }
  }

  int ToStream(const DeckEntry &deck, std::unique_ptr<SpillBuf> &output, std::string &error,
               std::vector<std::string> &notes) {
    output = std::make_unique<SpillBuf>();
    std::ostream buf(output.get());
    const int status = job_(deck, buf, error, notes);
    buf.flush();
    return status;
  }

  // Statuses of ToFile beside those of the job.
  static constexpr int kSkipped = -1;  // the output is there and is kept
  static constexpr int kLost = -2;     // not converted: the batch stopped
  static constexpr int kOutputFailed = -3;  // the output could not be written

  // An output file is always complete and a failed deck leaves none (see
  // OutputFile); without --force an output that exists, or that appears
  // meanwhile, is never replaced.
  int ToFile(const DeckEntry &deck, std::string &error, std::vector<std::string> &notes) {
    const fs::path target = OutputPath(o_.outDir, deck.relative, o_.extension);
    if (!deck.sameOutputAs.empty()) {
      error = deck.path + ": same output file " + target.string() + " as " + deck.sameOutputAs;
      return o_.writeFailure;
    }
    const std::string exists = target.string() + ": exists (--force replaces it, --skip-existing keeps it)";
    struct stat st;
    if (!o_.force && ::lstat(target.c_str(), &st) == 0) {
      if (o_.skipExisting) return kSkipped;
      error = exists;
      return o_.writeFailure;
    }
    const fs::path folder = target.parent_path();
    if (!EnsureFolder(folder, error)) return kOutputFailed;

    OutputFile file;
    int e = file.open(target.string(), o_.force ? OutputFile::Existing::replace
                                                : OutputFile::Existing::keep);
    if (e != 0) return OutputFailed(target, e, exists, error);
    int status = job_(deck, file.stream(), error, notes);
    if (file.writeError() != 0) return OutputFailed(target, file.writeError(), exists, error);
    if (status != 0) return status;
    e = file.commit();
    if (e != 0) return OutputFailed(target, e, exists, error);
    return 0;
  }

  int OutputFailed(const fs::path &target, int e, const std::string &exists, std::string &error) {
    error = e == EEXIST ? exists : target.string() + ": " + std::strerror(e);
    if (FailsEveryOutput(e) || ((e == EACCES || e == EPERM) && !OutputRootWritable()))
      Stop(o_.outDir + ": " + std::strerror(e));
    return kOutputFailed;
  }

  bool OutputRootWritable() const { return ::access(o_.outDir.c_str(), W_OK | X_OK) == 0; }

  // Creates an output folder once per run, and removes the temporaries an
  // earlier run that was killed left there.
  bool EnsureFolder(const fs::path &dir, std::string &error) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (folders_.count(dir.string()) != 0) return true;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      error = dir.string() + ": " + ec.message();
      const int e = ec.value();
      if (FailsEveryOutput(e) || ((e == EACCES || e == EPERM) && !OutputRootWritable()))
        Stop(o_.outDir + ": " + ec.message());
      return false;
    }
    RemoveStaleTemporaries(dir.string());
    std::lock_guard<std::mutex> lock(m_);
    folders_.insert(dir.string());
    return true;
  }

  // Writes one deck's output to the stream as a whole, or not at all where
  // the stream can be cut back; "" or why the stream failed.  Called by the
  // one thread that writes (see WriteReady).
  std::string WriteRecord(SpillBuf &bytes) {
    if (streamBuf_ != nullptr) {
      if (streamBuf_->beginRecord()) {
        const bool read = bytes.copyTo(*stream_);
        stream_->flush();
        if (read && streamBuf_->drain() && *stream_) return "";
      }
      streamBuf_->dropPartialRecord();
      return o_.streamName + ": " +
             std::strerror(streamBuf_->error() != 0 ? streamBuf_->error() : EIO);
    }
    if (!bytes.copyTo(*stream_)) stream_->setstate(std::ios::badbit);
    return *stream_ ? "" : o_.streamName + ": " + std::strerror(EIO);
  }

 private:
  // A deck's outcome in the counts, and the first failure in list order.
  // Called with m_ held.
  void Count(size_t i, const std::string &path, Outcome outcome, int status) {
    if (outcome == Outcome::skipped) ++skipped_;
    if (outcome == Outcome::failed || outcome == Outcome::lost) ++failed_;
    if (outcome == Outcome::lost) {
      ++lost_;
      if (firstLost_.empty() || i < firstLostAt_) {
        firstLost_ = path;
        firstLostAt_ = i;
      }
      if (o_.verbose)
        log_ << "wmlconv: " << path
             << (stream_ != nullptr && o_.outDir.empty() ? ": its output was not written"
                                                          : ": not converted")
             << " (the batch stopped)\n";
    }
    if (status != 0 && (firstFailure_ == 0 || i < firstFailureAt_)) {
      firstFailure_ = status;
      firstFailureAt_ = i;
    }
  }

  void Finish(size_t i, const std::string &path, uint64_t bytes, int status,
              const std::string &error, const std::vector<std::string> &notes,
              std::unique_ptr<SpillBuf> output) {
    std::unique_lock<std::mutex> lock(m_);
    ++done_;
    bytesDone_ += bytes;
    Outcome outcome = Outcome::converted;
    if (status == kSkipped) {
      outcome = Outcome::skipped;
      status = 0;
    } else if (status == kLost || (status == kOutputFailed && !stopReason_.empty())) {
      // An output failure that stopped the batch is told once, for all.
      outcome = Outcome::lost;
      status = o_.writeFailure;
    } else if (status == kOutputFailed) {
      outcome = Outcome::failed;
      status = o_.writeFailure;
    } else if (status != 0) {
      outcome = Outcome::failed;
    }
    // A stream output is counted once it is written (or lost), below.
    const bool toStream = stream_ != nullptr && o_.outDir.empty();
    if (!toStream) Count(i, path, outcome, status);
    if (outcome == Outcome::failed || (!notes.empty() && outcome != Outcome::lost)) {
      if (shown_) log_ << kEraseLine;
      for (const std::string &note : notes) log_ << "wmlconv: " << note << "\n";
      if (outcome == Outcome::failed)
        log_ << "wmlconv: "
             << (error.empty() ? path + ": failed (status " + std::to_string(status) + ")" : error)
             << "\n";
      if (shown_) DrawProgress();
      log_.flush();
    }
    if (toStream) {
      const bool waits = i != written_;
      if (waits) {
        // Waits for the decks before it: a spilled one keeps only its file.
        output->settle();
        pendingBytes_ += output->memoryBytes();
        pendingFiles_ += output->spilled() ? 1 : 0;
      }
      pending_.emplace(i, Pending{std::move(output), path, outcome, status, waits});
      if (!writing_) WriteReady(lock);
    }
  }

  // Writes the outputs whose turn it is, in list order, until the next one
  // has not finished: the decks that finish meanwhile are written by the
  // same call.  m_ is released while a deck's bytes go out, so that the
  // other threads finish their decks meanwhile (a slow reader of a pipe
  // holds up only the writing thread); one thread at a time writes
  // (writing_), so the order stays the list's.  On a terminal, which the
  // progress line and the messages share, m_ stays held, so that none of
  // them lands inside a line.  Called with m_ held.
  void WriteReady(std::unique_lock<std::mutex> &lock) {
    writing_ = true;
    while (!pending_.empty() && pending_.begin()->first == written_) {
      Pending &p = pending_.begin()->second;
      if (p.counted) {
        pendingBytes_ -= p.output->memoryBytes();
        pendingFiles_ -= p.output->spilled() ? 1 : 0;
      }
      if (p.outcome != Outcome::lost) {
        if (stopReason_.empty()) {
          if (!streamOnTerminal_) lock.unlock();
          const std::string failure = WriteRecord(*p.output);
          if (!streamOnTerminal_) lock.lock();
          if (stopReason_.empty()) stopReason_ = failure;
          if (!failure.empty()) p.outcome = Outcome::lost;
        } else {
          p.outcome = Outcome::lost;
        }
        // Its line is lost: a deck that converted has failed after all.
        if (p.outcome == Outcome::lost) p.status = o_.writeFailure;
      }
      Count(written_, p.path, p.outcome, p.status);
      pending_.erase(pending_.begin());
      ++written_;
      cv_.notify_all();
    }
    writing_ = false;
  }

  // Called with m_ held.
  void DrawProgress() {
    const double s = std::chrono::duration<double>(Clk::now() - start_).count();
    const uint64_t total = std::max<uint64_t>(feed_.known(), next_);
    log_ << kEraseLine
         << ProgressLine(done_, total, bytesDone_, std::max(feed_.knownBytes(), bytesDone_), failed_, s)
         << std::flush;
    shown_ = true;
  }

  void Tick() {
    std::unique_lock<std::mutex> lock(m_);
    DrawProgress();
    while (!finished_) {
      if (cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return finished_; })) break;
      DrawProgress();
    }
  }

  DeckFeed &feed_;
  const BatchOptions &o_;
  const DeckJob &job_;
  std::ostream *stream_;
  FdOutBuf *streamBuf_ = nullptr;
  bool streamOnTerminal_ = false;
  std::ostream &log_;
  const unsigned jobs_;
  const size_t window_;
  const size_t maxPendingBytes_;
  const Clk::time_point start_;

  // A finished deck's stream output waiting for the decks before it.
  struct Pending {
    std::unique_ptr<SpillBuf> output;
    std::string path;
    Outcome outcome;
    int status;
    bool counted;  // in pendingBytes_ and pendingFiles_
  };

  std::mutex feedM_;  // guards feed_ (taken before m_)
  std::mutex m_;  // guards everything below, and writes to log_ (stream_: see WriteReady)
  std::condition_variable cv_;
  size_t next_ = 0;
  size_t written_ = 0;
  std::unordered_set<std::string> folders_;  // output folders made so far
  std::map<size_t, Pending> pending_;  // finished decks waiting for their turn
  bool writing_ = false;  // a thread is in WriteReady
  size_t pendingBytes_ = 0;   // memory they hold
  size_t pendingFiles_ = 0;   // temporary files they hold
  uint64_t done_ = 0;
  uint64_t failed_ = 0;
  uint64_t skipped_ = 0;
  uint64_t lost_ = 0;
  uint64_t bytesDone_ = 0;
  int firstFailure_ = 0;  // the status of the failed deck first in list order
  size_t firstFailureAt_ = 0;
  std::string firstLost_;
  size_t firstLostAt_ = 0;
  bool feedDone_ = false;
  std::string stopReason_;
  bool finished_ = false;
  bool shown_ = false;
};

}  // namespace

ListFeed::ListFeed(std::vector<DeckEntry> decks, const std::string &outDir,
                   const std::string &extension)
    : decks_(std::move(decks)) {
  for (const DeckEntry &d : decks_) bytes_ += d.bytes;
  if (outDir.empty()) return;
  // Two decks with the same output file: the later ones fail, so that no
  // output is silently replaced by another deck's.
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < decks_.size(); ++i) {
    const auto [it, fresh] = first.emplace(OutputPath(outDir, decks_[i].relative, extension), i);
    if (!fresh) decks_[i].sameOutputAs = decks_[it->second].path;
  }
}

bool ListFeed::next(DeckEntry &deck) {
  if (next_ >= decks_.size()) return false;
  deck = std::move(decks_[next_++]);
  return true;
}

BatchResult RunBatch(const std::vector<DeckEntry> &decks, const BatchOptions &options,
                     const DeckJob &job, std::ostream *stream, std::ostream &log) {
  ListFeed feed(decks, options.outDir, options.extension);
  return RunBatch(feed, options, job, stream, log);
}

BatchResult RunBatch(DeckFeed &feed, const BatchOptions &options, const DeckJob &job,
                     std::ostream *stream, std::ostream &log) {
  return Runner(feed, options, job, stream, log).run();
}

}  // namespace wmlconv
