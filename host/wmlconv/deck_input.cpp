// deck_input.cpp - opening a deck, copying standard input and pipes, and
// reading the deck's bytes back.
#include "deck_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files.h"

namespace wmlconv {

namespace {

std::string Reason(int err) { return std::strerror(err); }

// The most the filter reads of a deck: its file positions have 32 bits.
constexpr uint64_t kMaxDeckBytes = 0xFFFFFFFFu;

// While standard input is copied, this much of the file system is left
// free for others at least (a 20th of it).
bool LeavesRoom(int fd) {
  struct statvfs v;
  if (::fstatvfs(fd, &v) != 0 || v.f_blocks == 0) return true;
  return v.f_bavail > v.f_blocks / 20;
}

// Copies `in` to an unlinked temporary file and answers its descriptor, or
// -1 with the reason.
int Spool(int in, std::string *error) {
  std::string place;
  const int fd = UnlinkedTemporaryFile(&place);
  if (fd < 0) {
    *error = "cannot make a temporary file for standard input: " + Reason(errno);
    return -1;
  }
  char buf[64 * 1024];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason(errno);
      ::close(fd);
      return -1;
    }
    if (total + static_cast<uint64_t>(n) > kMaxDeckBytes) {
      *error = "longer than " + std::to_string(kMaxDeckBytes) +
               " bytes (4 GiB - 1), the most the filter reads of a deck";
      ::close(fd);
      return -1;
    }
    // Every 64 MB: is there room left beside the copy?
    if (total / (64 << 20) != (total + static_cast<uint64_t>(n)) / (64 << 20) && !LeavesRoom(fd)) {
      *error = "cannot copy standard input to " + place + ": less than 5% of its space is left after " +
               std::to_string(total >> 20) + " MB (set TMPDIR to a larger place)";
      ::close(fd);
      return -1;
    }
    total += static_cast<uint64_t>(n);
    if (WriteAll(fd, buf, static_cast<size_t>(n)) < static_cast<size_t>(n)) {
      *error = "cannot copy standard input to " + place + ": " + Reason(errno);
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// What a file that is no regular file is, for the message that refuses it.
const char *FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

}  // namespace

// Only regular files are decks: a pipe or a device could block for ever or
// never end (standard input, "-", is copied instead).  The deck is opened
// once, without waiting (O_NONBLOCK, so that a FIFO put in its place
// meanwhile does not block), and the host file reads that same file.
std::unique_ptr<DeckInput> DeckInput::open(const std::string &path, std::string *error) {
  std::unique_ptr<DeckInput> in(new DeckInput());
  if (path == "-") {
    const int fd = Spool(STDIN_FILENO, error);
    if (fd < 0) return nullptr;
    in->file_ = wmlhost::File::fromPath("/proc/self/fd/" + std::to_string(fd));
    if (!in->file_) {
      ::close(fd);
      *error = "cannot reopen the copy of standard input";
      return nullptr;
    }
    in->fd_ = fd;
    in->size_ = in->file_->size();
    return in;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = Reason(errno);
    return nullptr;
  }
  const auto refuse = [&](const struct stat &s) {
    if (S_ISDIR(s.st_mode)) *error = Reason(EISDIR);
    else *error = std::string(FileKind(s.st_mode)) + ", not a deck file (give - to read standard input)";
  };
  if (!S_ISREG(st.st_mode)) {
    refuse(st);
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = Reason(errno);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0) {
    *error = Reason(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    refuse(st);
    ::close(fd);
    return nullptr;
  }
  in->file_ = wmlhost::File::fromPath("/proc/self/fd/" + std::to_string(fd));
  if (!in->file_) in->file_ = wmlhost::File::fromPath(path);  // no /proc
  if (!in->file_) {
    *error = Reason(errno != 0 ? errno : EIO);
    ::close(fd);
    return nullptr;
  }
  in->fd_ = fd;
  in->size_ = in->file_->size();
  // What the deck was when opened, to tell a deck that changed meanwhile.
  in->watch_ = true;
  in->openedSize_ = st.st_size;
  in->openedSec_ = st.st_mtim.tv_sec;
  in->openedNsec_ = st.st_mtim.tv_nsec;
  return in;
}

std::string DeckInput::changedWhileRead() const {
  struct stat after {};
  if (!watch_ || ::fstat(fd_, &after) != 0) return "";
  if (after.st_size != openedSize_)
    return "the deck changed size while it was read (" + std::to_string(openedSize_) + " bytes, then " +
           std::to_string(after.st_size) + "): the output may be incomplete or mixed";
  if (after.st_mtim.tv_sec != openedSec_ || after.st_mtim.tv_nsec != openedNsec_)
    return "the deck was written to while it was read: the output may be mixed";
  return "";
}

std::unique_ptr<DeckInput> DeckInput::fromBytes(std::string_view bytes) {
  std::unique_ptr<DeckInput> in(new DeckInput());
  in->file_ = wmlhost::File::fromBytes(bytes);
  in->bytes_ = bytes;
  in->inMemory_ = true;
  in->size_ = bytes.size();
  return in;
}

DeckInput::~DeckInput() {
  if (fd_ >= 0) ::close(fd_);
}

bool DeckInput::readPrefix(size_t max, std::string *prefix) {
  if (!file_) return false;
  HostFile h = file_->handle();
  prefix->resize(max);
  size_t have = 0;
  while (have < prefix->size()) {
    uint32_t got = 0;
    if (h->read(h, prefix->data() + have, static_cast<uint32_t>(prefix->size() - have), &got) != 0)
      return false;
    if (got == 0) break;
    have += got;
  }
  prefix->resize(have);
  return h->seek(h, 0, 0) == 0;
}

size_t DeckInput::readAt(uint64_t offset, void *buf, size_t size) const {
  if (inMemory_) {
    if (offset >= bytes_.size()) return 0;
    const size_t k = std::min<size_t>(size, bytes_.size() - offset);
    std::memcpy(buf, bytes_.data() + offset, k);
    return k;
  }
  if (fd_ < 0) return 0;
  return ReadAll(fd_, static_cast<char *>(buf), size, static_cast<off_t>(offset));
}

}  // namespace wmlconv
