// spool.cpp - memory first, then an unlinked temporary file.
#include "spool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files.h"

namespace wmlconv {

// Collects appended bytes and serves them back by offset. append() checks the limit first, then
// moves what is held to the file before adding bytes that would pass the memory cap, so the
// contents are not split between the two. A failed file operation sets error_, which stops later
// appends.
Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

bool Spool::append(std::string_view bytes) {
  if (!error_.empty()) return false;
  // Compared with the room left, so that no sum can overflow: with a limit of 100 and 90 held, 10
  // more fit and 11 do not.
  if (bytes.size() > limit_ - std::min(limit_, size_)) {
    overLimit_ = true;
    return false;
  }
  if (fd_ < 0 && size_ + bytes.size() > inMemory_ && !MoveToFile()) return false;
  if (fd_ < 0) {
    memory_.append(bytes);
  } else if (!ToFile(bytes)) {
    return false;
  }
  size_ += bytes.size();
  return true;
}

bool Spool::MoveToFile() {
  const int fd = UnlinkedTemporaryFile();
  if (fd < 0) {
    error_ = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  const std::string held = std::move(memory_);
  memory_ = std::string();
  return ToFile(held);
}

bool Spool::ToFile(std::string_view bytes) {
  if (WriteAll(fd_, bytes.data(), bytes.size()) == bytes.size()) return true;
  error_ = std::string("cannot write a temporary file: ") + std::strerror(errno);
  return false;
}

std::string Spool::path() const {
  return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_);
}

size_t Spool::readAt(uint64_t offset, char *buf, size_t size) const {
  if (offset >= size_) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
  if (fd_ < 0) {
    std::memcpy(buf, memory_.data() + offset, size);
    return size;
  }
  return ReadAll(fd_, buf, size, static_cast<off_t>(offset));
}

// A unit is used only when it divides the size exactly, so nothing is rounded: 1572864 gives "1536
// KiB", 1536 gives "1536 bytes".
std::string SizeWords(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace wmlconv
