// batch.h - many decks at once: which decks the command line names (files,
// folders walked recursively, lists of paths), where the output of each one
// goes, and a pool of threads that converts them, one filter instance per
// deck, with a progress line and a report of every deck that failed.
//
//   DeckList list = CollectDecks({"archive/", "one.wml"}, "*.wml");
//   BatchOptions o;  o.jobs = 8;  o.outDir = "out";  o.extension = ".txt";
//   BatchResult r = RunBatch(list.decks, o, job, nullptr, std::cerr);
//   std::cerr << SummaryLine(r) << "\n";
//
// Threads: RunBatch calls `job` from o.jobs threads at once, each call for a
// different deck and with its own output stream; the job must share no
// mutable state between calls (the converter's ConvertDeck does not).
// Everything else here runs on the calling thread or under RunBatch's lock.
//
// Determinism: the bytes of every output file, and of the stream output
// (written in the order of the deck list whatever order the threads finish
// in), are those of a run with one job.  Only the order of the failure lines
// on the log may differ.
#ifndef WMLCONV_BATCH_H
#define WMLCONV_BATCH_H

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace wmlconv {

struct ArchiveMember;

struct DeckEntry {
  DeckEntry() = default;
  DeckEntry(std::string p, std::string r, uint64_t b = 0)
      : path(std::move(p)), relative(std::move(r)), bytes(b) {}
  std::string path;      // the file to read: as given, or the folder joined with its place
  std::string relative;  // its place under an output folder (see CollectDecks)
  uint64_t bytes = 0;    // its size when collected
  // An archive member: its bytes and where it came from (path is then
  // the member's name in messages, "archive:member").
  std::shared_ptr<ArchiveMember> member;
  // Another deck of the list has the same output place (its path).
  std::string sameOutputAs;
};

// Decks handed out one at a time, for lists that grow as they are read
// (the members of archives).  next() is called by one thread at a time.
class DeckFeed {
 public:
  virtual ~DeckFeed() = default;
  // The next deck; false when there is none.
  virtual bool next(DeckEntry &deck) = 0;
  // Decks known so far (handed out or still to come), for progress.
  virtual uint64_t known() const = 0;
  // Their bytes, for progress.
  virtual uint64_t knownBytes() const = 0;
  // More decks may become known than known() says now.
  virtual bool mayGrow() const { return false; }
};

// The decks of a list, in order, with the decks that share an output place
// under `outDir` marked (all but the first of them).
class ListFeed : public DeckFeed {
 public:
  ListFeed(std::vector<DeckEntry> decks, const std::string &outDir, const std::string &extension);
  bool next(DeckEntry &deck) override;
  uint64_t known() const override { return decks_.size(); }
  uint64_t knownBytes() const override { return bytes_; }

 private:
  std::vector<DeckEntry> decks_;
  size_t next_ = 0;
  uint64_t bytes_ = 0;
};

struct DeckList {
  std::vector<DeckEntry> decks;
  std::vector<std::string> errors;  // "path: reason", one per argument that gave nothing
  bool sawFolder = false;           // a folder was among the arguments
};

// The decks of a command line, in argument order.  A file is taken as
// given, whatever its name; its place under an output folder is its path
// as given, made relative (leading '/', '.' and '..' parts dropped).  A
// folder is walked recursively (symbolic links to folders are not
// followed), in name order, for regular files whose name matches `glob`
// (fnmatch(3) against the file name, not the path); each one's place is its
// path inside the folder.  A missing or unreadable argument is an error
// line; a folder with no match is not.
DeckList CollectDecks(const std::vector<std::string> &args, const std::string &glob);

// A list of paths (--files-from): one a line, blank lines skipped and a
// trailing carriage return dropped; or, with `separator` '\0', separated by
// NUL bytes (as find -print0 writes them), taken as they are.  A line list
// that holds a NUL byte is refused (a NUL ends every name the system takes,
// so the list was meant for -0): the result is empty and *error says why.
std::vector<std::string> ReadPathList(std::istream &in, char separator = '\n',
                                      std::string *error = nullptr);

// outDir/relative with the last extension of `relative` (if any) replaced
// by `extension` ("a/b.wml" -> "out/a/b.txt").
std::string OutputPath(const std::string &outDir, const std::string &relative,
                       const std::string &extension);

// One deck's work: writes its output to `out`; answers 0 when converted,
// else an exit status with the reason in `error` ("path: reason").  Lines
// put in `notes` (warnings, explanations) go to the log either way.
using DeckJob = std::function<int(const DeckEntry &deck, std::ostream &out, std::string &error,
                                  std::vector<std::string> &notes)>;

struct BatchOptions {
  unsigned jobs = 1;      // threads, each converting one deck at a time (0 is taken as 1)
  std::string outDir;     // non-empty: one file per deck, at OutputPath(outDir, ...)
  std::string extension;  // of those files, with its dot
  bool force = false;     // replace output files that exist; otherwise such a deck fails
  bool skipExisting = false;  // a deck whose output file exists is skipped, not failed
  bool verbose = false;   // name each deck the batch did not reach after it stopped
  std::string streamName = "standard output";  // names the stream in messages
  bool progress = false;  // a live progress line on the log, a few times a second
  int writeFailure = 3;   // the status of a deck whose output cannot be written
};

struct BatchResult {
  uint64_t decks = 0;    // decks listed: converted + failed + skipped
  uint64_t failed = 0;   // of which failed (lost included)
  uint64_t skipped = 0;  // of which skipped, their output being there already
  uint64_t lost = 0;     // of the failed, those not converted or not written because an
                         // output failed in a way every output would (see `stopped`)
  std::string stopped;   // "" or the one line that says why the batch stopped
  uint64_t bytes = 0;   // bytes of the decks attempted
  double seconds = 0;   // wall time
  unsigned jobs = 1;
  int status = 0;       // 0, or the status of the first failed deck in list order
};

// Converts every deck of the list.  With an output folder each deck's output
// is written by an OutputFile (output_file.h) and put in place when the deck
// converted (a failed deck leaves no file); without one, each deck's output
// goes to `stream` (required then), whole, in list order; over an FdOutBuf a
// deck's output that could not be written whole is cut off again.
// Each failure is reported on `log` as one line "wmlconv: REASON" when it
// happens (after the deck's notes, each as "wmlconv: NOTE"); the other
// decks go on.  An output that fails for a reason every output would meet
// (no space, a read-only file system, a quota, no permission on the output
// folder itself; for `stream`, any write error) stops the batch instead:
// the decks not converted or not written are counted as lost and failed,
// and one line, r.stopped, names the output and the reason.
BatchResult RunBatch(const std::vector<DeckEntry> &decks, const BatchOptions &options,
                     const DeckJob &job, std::ostream *stream, std::ostream &log);

// The same over decks that come from a feed, in the feed's order.
BatchResult RunBatch(DeckFeed &feed, const BatchOptions &options, const DeckJob &job,
                     std::ostream *stream, std::ostream &log);

// "wmlconv: 273 decks, 271 converted, 2 failed, 3.4 MB in 1.2 s (227.5 decks/s, 2.8 MB/s, 8 jobs)"
// (", N skipped" after the failed ones when there were any).
std::string SummaryLine(const BatchResult &r);

// The live line: "  120/273 decks  1.5/3.4 MB  2.8 MB/s  1 failed  ETA 0:01"
std::string ProgressLine(uint64_t done, uint64_t total, uint64_t bytes, uint64_t totalBytes,
                         uint64_t failed, double seconds);

}  // namespace wmlconv

#endif  // WMLCONV_BATCH_H
