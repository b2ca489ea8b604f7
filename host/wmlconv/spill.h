// spill.h - output that must wait (for the decks before it, or until it is
// known to be complete) without being held in memory whole.
//
// SpillBuf is a stream buffer that keeps what is written in memory up to a
// cap and past it moves everything to an unlinked temporary file ($TMPDIR,
// else /tmp), so that a waiting output costs at most the cap in memory, and
// a file descriptor once it is larger.  When no temporary file can be made
// or written, it goes on in memory (the output is never lost for it).
//
//   SpillBuf buf(1 << 20);
//   std::ostream out(&buf);
//   out << ...;
//   const uint64_t mark = buf.size();
//   out << ...;
//   buf.truncate(mark);          // drops what came after the mark
//   buf.copyTo(std::cout);       // everything kept, in order
//
// Not thread-safe: one writer at a time.
#ifndef WMLCONV_SPILL_H
#define WMLCONV_SPILL_H

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace wmlconv {

// Memory a waiting output may hold before it goes to a temporary file.
constexpr size_t kSpillMemory = size_t{1} << 20;

class SpillBuf : public std::streambuf {
 public:
  explicit SpillBuf(size_t memoryCap = kSpillMemory);
  ~SpillBuf() override;
  SpillBuf(const SpillBuf &) = delete;
  SpillBuf &operator=(const SpillBuf &) = delete;

  // Bytes written so far (less any truncated).
  uint64_t size() const;
  // Whether the bytes are in a temporary file.
  bool spilled() const { return fd_ >= 0; }
  // Bytes held in memory now.
  size_t memoryBytes() const { return mem_.capacity(); }
  // Drops the bytes from `at` on (at <= size()).
  void truncate(uint64_t at);
  // Writes every byte kept to `out`; false when reading the temporary file
  // failed.  The buffer is unchanged and can be written to further.
  bool copyTo(std::ostream &out);
  // Up to `n` bytes from `offset` into `dest`; answers how many (0 at the
  // end, or when the temporary file cannot be read).
  size_t read(uint64_t offset, char *dest, size_t n);
  // Frees the memory of a spilled buffer that will not grow (the bytes
  // stay in the file).
  void settle();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int sync() override;

 private:
  bool spill();       // moves the memory to a new temporary file
  bool flushFile();   // writes the memory to the file
  void resetPut();

  size_t cap_;
  std::string mem_;       // memory bytes (all of them, or those not yet in the file)
  size_t used_ = 0;       // of mem_
  int fd_ = -1;
  uint64_t fileBytes_ = 0;
  bool fileFailed_ = false;
};

// Reads the bytes of a SpillBuf from `offset` to `end` in order, a chunk
// at a time; the buffer is not written to meanwhile.
class SpillReader {
 public:
  SpillReader(SpillBuf &buf, uint64_t offset, uint64_t end) : buf_(&buf), offset_(offset), end_(end) {}
  // `n` bytes into `dest`; false past the end (or a read that failed).
  bool read(char *dest, size_t n);
  bool read(std::string &s, size_t n) {
    s.resize(n);
    return read(s.data(), n);
  }

 private:
  SpillBuf *buf_;
  uint64_t offset_;  // of the chunk's first byte
  uint64_t end_;
  std::string chunk_;
  size_t at_ = 0;  // in chunk_
};

}  // namespace wmlconv

#endif  // WMLCONV_SPILL_H
