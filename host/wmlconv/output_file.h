// output_file.h - the one way the converter writes an output file: complete
// or not at all, for -o FILE, for each deck of an output folder and for the
// JSON lines of -o FILE alike.
//
//   OutputFile f;
//   if (int e = f.open("out/a.txt", OutputFile::Existing::keep)) fail(e);
//   f.stream() << ...;
//   if (int e = f.commit()) fail(e);   // EEXIST: the target appeared meanwhile
//
// The output is written to a file without a name (O_TMPFILE) in the
// target's folder and linked into place on commit, so that a process killed
// in any way leaves nothing.  Where the file system has no unnamed files,
// and for the moment between naming and renaming when an existing file is
// replaced, the file has a temporary name of the form
//   .wmlconv-PID@HOST-XXXXXX.part
// which is removed on SIGINT, SIGTERM and SIGHUP (RemoveTemporariesOnSignals)
// and, after a SIGKILL or a crash, by a later run that writes into the same
// folder (RemoveStaleTemporaries).  A target that exists and is no regular
// file (/dev/null, /dev/stdout, a pipe) is written to in place.
//
// Errors are errno values; messages name the target, never a temporary.
// Several OutputFiles may be used on several threads at once.
#ifndef WMLCONV_OUTPUT_FILE_H
#define WMLCONV_OUTPUT_FILE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <sys/types.h>

namespace wmlconv {

// An output stream buffer over a file descriptor.  It keeps the errno of
// the first write that failed, and can cut the file back to the end of the
// last whole record (for a regular file), so that a stream of lines never
// ends inside a line.
class FdOutBuf : public std::streambuf {
 public:
  // `own`: close the descriptor on destruction.
  FdOutBuf(int fd, bool own);
  ~FdOutBuf() override;
  FdOutBuf(const FdOutBuf &) = delete;
  FdOutBuf &operator=(const FdOutBuf &) = delete;

  int fd() const { return fd_; }
  // The errno of the first failed write (0: none).
  int error() const { return error_; }
  // Writes out what is buffered; false when a write failed, now or before.
  bool drain();
  // A record starts here: drains, and remembers the file offset.
  bool beginRecord();
  // After a failed write: cuts a regular file back to where the last record
  // began (nothing for a pipe, whose reader has what it read).
  void dropPartialRecord();
  // drain(), then closes; false (error() set) when either failed.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;
  std::streamsize xsputn(const char *s, std::streamsize n) override;

 private:
  bool Write(const char *p, size_t n);

  int fd_;
  bool own_;
  int error_ = 0;
  off_t recordStart_ = -1;
  char buf_[1 << 16];
};

class OutputFile {
 public:
  enum class Existing {
    replace,  // an existing target is replaced
    keep,     // open and commit answer EEXIST when the target exists
  };

  OutputFile() = default;
  ~OutputFile();  // discards what was not committed
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Starts writing `target`, whose folder exists; 0 or an errno.
  int open(const std::string &target, Existing existing);
  std::ostream &stream() { return stream_; }
  FdOutBuf *buffer() { return buf_.get(); }
  // The errno of the first failed write so far (0: none).
  int writeError() const { return buf_ ? buf_->error() : 0; }
  // Puts the complete output in place; 0 or an errno (the output is
  // discarded then).
  int commit();
  // Drops the output; an existing target stays as it was.
  void discard();

 private:
  std::string target_;
  std::string temp_;  // the named temporary, if any
  Existing existing_ = Existing::replace;
  bool direct_ = false;   // writing to the target itself (not a regular file)
  bool unnamed_ = false;  // an O_TMPFILE
  mode_t mode_ = 0;       // the mode the output gets when named
  std::unique_ptr<FdOutBuf> buf_;
  std::ostream stream_{nullptr};
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in the
// threads it starts afterwards) and starts a thread that, on one of them,
// removes every named temporary of the process and ends it by the same
// signal.  Called once by the program, before it starts other threads.
void RemoveTemporariesOnSignals();

// Removes the temporaries in `folder` that this program made on this host
// in a process that is no longer running, owned by this user; answers how
// many.
size_t RemoveStaleTemporaries(const std::string &folder);

// True for a name of the form temporaries have.
bool IsTemporaryName(const std::string &name);

// True for an errno of writing that every other output in the same place
// would meet too (no space, a read-only file system, a quota).
bool FailsEveryOutput(int err);

}  // namespace wmlconv

#endif  // WMLCONV_OUTPUT_FILE_H
