// spill.cpp - a stream buffer that moves to a temporary file past a cap.
#include "spill.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "files.h"

namespace wmlconv {

namespace {

// The write buffer of a spilled output.
constexpr size_t kFileChunk = size_t{64} << 10;

}  // namespace

// A cap of 0 becomes 1, so that the first overflow(), with nothing written yet, does not make a
// file for no bytes.
SpillBuf::SpillBuf(size_t memoryCap) : cap_(std::max<size_t>(memoryCap, 1)) {}

SpillBuf::~SpillBuf() {
  if (fd_ >= 0) ::close(fd_);
}

// setp() puts the write position back at the start, so it is moved on past the used_ bytes. Needed
// after a change to mem_, whose bytes may have moved.
void SpillBuf::resetPut() {
  char *base = mem_.data();
  setp(base, base + mem_.size());
  // pbump takes an int: a buffer held in memory past 2 GB moves in steps.
  for (size_t left = used_; left > 0;) {
    const size_t k = std::min<size_t>(left, size_t{1} << 30);
    pbump(static_cast<int>(k));
    left -= k;
  }
}

uint64_t SpillBuf::size() const {
  const size_t used = pbase() != nullptr ? static_cast<size_t>(pptr() - pbase()) : used_;
  return fileBytes_ + used;
}

// Writes nothing to the file: it only brings used_ up to date with the put pointer, so methods
// that work from used_ call it first.
int SpillBuf::sync() {
  if (pbase() != nullptr) used_ = static_cast<size_t>(pptr() - pbase());
  return 0;
}

bool SpillBuf::flushFile() {
  if (fileFailed_) return false;
  // Written at fileBytes_, not at the file's end, so that bytes a failed ftruncate left behind are
  // overwritten.
  const size_t done = WriteAll(fd_, mem_.data(), used_, static_cast<off_t>(fileBytes_));
  fileBytes_ += done;
  if (done < used_) fileFailed_ = true;  // the rest stays in memory from now on
  if (done > 0) {
    // After a short write the rest moves to the front, so memory still begins where fileBytes_
    // ends.
    mem_.erase(0, done);
    used_ -= done;
  }
  return !fileFailed_;
}

bool SpillBuf::spill() {
  fd_ = UnlinkedTemporaryFile();
  if (fd_ < 0) {
    fileFailed_ = true;
    return false;
  }
  if (!flushFile()) return false;
  mem_.resize(kFileChunk);
  mem_.shrink_to_fit();
  return true;
}

SpillBuf::int_type SpillBuf::overflow(int_type c) {
  sync();
  if (fd_ < 0 && !fileFailed_ && used_ >= cap_) spill();
  if (fd_ >= 0 && !fileFailed_ && used_ >= mem_.size()) flushFile();
  if (used_ >= mem_.size()) {
    // Grow: in memory up to the cap (or further once no file can take it).
    size_t grown = std::max<size_t>(mem_.size() * 2, 4096);
    // With a cap of 5000, a full 4096-byte buffer grows to 5000 rather than 8192, and the next
    // overflow spills.
    if (fd_ < 0 && !fileFailed_) grown = std::min(grown, std::max(cap_, used_ + 1));
    mem_.resize(std::max(grown, used_ + 1));
  }
  resetPut();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  // Not eof even when c is: xsputn() passes eof just to get room, and at least one byte is free by
  // now.
  return traits_type::not_eof(c);
}

std::streamsize SpillBuf::xsputn(const char *s, std::streamsize n) {
  std::streamsize left = n;
  while (left > 0) {
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    if (room == 0) {
      overflow(traits_type::eof());
      continue;
    }
    const std::streamsize k = std::min({room, left, std::streamsize{1} << 30});
    std::memcpy(pptr(), s, static_cast<size_t>(k));
    pbump(static_cast<int>(k));
    s += k;
    left -= k;
  }
  return n;
}

void SpillBuf::truncate(uint64_t at) {
  sync();
  // With 100 bytes in the file and 50 in memory, truncate(120) keeps 20 of those in memory;
  // truncate(80) drops them all, since they follow the file's.
  if (at >= fileBytes_) {
    used_ = std::min<size_t>(used_, static_cast<size_t>(at - fileBytes_));
  } else {
    if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) {
      // The file keeps its length; only fileBytes_ counts.
    }
    fileBytes_ = at;
    used_ = 0;
  }
  if (pbase() != nullptr) resetPut();
}

bool SpillBuf::copyTo(std::ostream &out) {
  sync();
  bool ok = true;
  if (fd_ >= 0 && fileBytes_ > 0) {
    std::vector<char> chunk(kFileChunk);
    uint64_t at = 0;
    while (at < fileBytes_) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), fileBytes_ - at));
      const size_t r = ReadAll(fd_, chunk.data(), want, static_cast<off_t>(at));
      out.write(chunk.data(), static_cast<std::streamsize>(r));
      at += r;
      if (r < want) {
        ok = false;
        break;
      }
    }
  }
  out.write(mem_.data(), static_cast<std::streamsize>(used_));
  return ok;
}

size_t SpillBuf::read(uint64_t offset, char *dest, size_t n) {
  sync();
  if (offset < fileBytes_) {
    // Stops where the file's bytes end even if memory holds more: with 100 in the file, 50 asked
    // for at offset 80 give 20.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, fileBytes_ - offset));
    return ReadAll(fd_, dest, want, static_cast<off_t>(offset));
  }
  const uint64_t at = offset - fileBytes_;
  if (at >= used_) return 0;
  const size_t k = std::min<size_t>(n, used_ - static_cast<size_t>(at));
  std::memcpy(dest, mem_.data() + at, k);
  return k;
}

void SpillBuf::settle() {
  sync();
  // Without a file, or after a failed write, memory may hold the only copy of some bytes and must
  // stay.
  if (fd_ < 0 || fileFailed_) return;
  if (!flushFile()) return;
  mem_ = std::string();
  used_ = 0;
  setp(nullptr, nullptr);
}

bool SpillReader::read(char *dest, size_t n) {
  while (n > 0) {
    if (at_ == chunk_.size()) {
      offset_ += chunk_.size();
      if (offset_ >= end_) return false;
      chunk_.resize(static_cast<size_t>(std::min<uint64_t>(kFileChunk, end_ - offset_)));
      // Cut to what came back, which can be shorter where the file's bytes end and memory's begin;
      // the next round moves offset_ on by just that much.
      chunk_.resize(buf_->read(offset_, chunk_.data(), chunk_.size()));
      at_ = 0;
      if (chunk_.empty()) return false;
    }
    const size_t k = std::min(n, chunk_.size() - at_);
    std::memcpy(dest, chunk_.data() + at_, k);
    at_ += k;
    dest += k;
    n -= k;
  }
  return true;
}

}  // namespace wmlconv
