// spool.h - bytes held for a deck that has no file of its own: an archive
// member, or the text decoded from a compiled deck.
//
// The filter seeks back within a deck, so such bytes are kept whole while
// it runs: in memory up to a cap, past it in an unlinked temporary file
// ($TMPDIR, else /tmp).  A spool also refuses to grow past a limit (the
// largest member or decoded deck a run accepts), so that an archive member
// that inflates without end costs neither memory nor disk.
//
// A spool belongs to one thread at a time.
#ifndef WMLCONV_SPOOL_H
#define WMLCONV_SPOOL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace wmlconv {

// Bytes a spool keeps in memory before it moves to a temporary file.
constexpr uint64_t kSpoolMemory = uint64_t{4} << 20;

class Spool {
 public:
  explicit Spool(uint64_t limit, uint64_t inMemory = kSpoolMemory)
      : limit_(limit), inMemory_(inMemory) {}
  ~Spool();
  Spool(const Spool &) = delete;
  Spool &operator=(const Spool &) = delete;

  // Appends; false when the limit would be passed (nothing is appended
  // then, and overLimit() tells) or the temporary file cannot be written
  // (error() says why).
  bool append(std::string_view bytes);

  uint64_t size() const { return size_; }
  bool overLimit() const { return overLimit_; }
  const std::string &error() const { return error_; }

  // The bytes, when they are in memory (fd() < 0).
  std::string_view bytes() const { return memory_; }
  // The temporary file once the bytes moved there, else -1.
  int fd() const { return fd_; }
  // A path that opens the temporary file ("/proc/self/fd/N"), or "".
  std::string path() const;

  // Up to `size` bytes at `offset` (from memory or the file); the count read.
  size_t readAt(uint64_t offset, char *buf, size_t size) const;

 private:
  bool MoveToFile();
  bool ToFile(std::string_view bytes);  // appends to the file; false with error_ set

  uint64_t limit_;
  uint64_t inMemory_;
  uint64_t size_ = 0;
  std::string memory_;
  int fd_ = -1;
  bool overLimit_ = false;
  std::string error_;
};

// "64 MiB", "512 KiB", "1000 bytes": a size for messages.
std::string SizeWords(uint64_t bytes);

}  // namespace wmlconv

#endif  // WMLCONV_SPOOL_H
