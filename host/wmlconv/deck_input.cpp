// deck_input.cpp - opening a deck, copying standard input and pipes, and
// reading the deck's bytes back.
#include "deck_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wmlconv {

namespace {

std::string Reason(int err) { return std::strerror(err); }

// Copies `in` to an unlinked temporary file and answers its descriptor, or
// -1 with the reason.
int Spool(int in, std::string *error) {
  // $TMPDIR, else (unset, missing or not writable) /tmp.
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/wmlconv.XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0 && dir != nullptr && *dir != '\0') {
    path = "/tmp/wmlconv.XXXXXX";
    fd = ::mkstemp(path.data());
  }
  if (fd < 0) {
    *error = "cannot make a temporary file for standard input: " + Reason(errno);
    return -1;
  }
  ::unlink(path.c_str());
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason(errno);
      ::close(fd);
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        *error = "cannot spool standard input: " + Reason(errno);
        ::close(fd);
        return -1;
      }
      done += w;
    }
  }
  return fd;
}

}  // namespace

std::unique_ptr<DeckInput> DeckInput::open(const std::string &path, std::string *error) {
  std::unique_ptr<DeckInput> in(new DeckInput());
  int fd = -1;
  bool copy = path == "-";
  if (!copy) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = Reason(errno);
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      *error = Reason(errno);
      ::close(fd);
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = Reason(EISDIR);
      ::close(fd);
      return nullptr;
    }
    // A pipe or a device: copied like standard input.
    copy = !S_ISREG(st.st_mode);
  }
  if (copy) {
    const int from = fd >= 0 ? fd : STDIN_FILENO;
    const int spooled = Spool(from, error);
    if (fd >= 0) ::close(fd);
    if (spooled < 0) return nullptr;
    fd = spooled;
    in->file_ = wmlhost::File::fromPath("/proc/self/fd/" + std::to_string(fd));
    if (!in->file_) {
      ::close(fd);
      *error = "cannot reopen the copy of standard input";
      return nullptr;
    }
  } else {
    in->file_ = wmlhost::File::fromPath(path);
    if (!in->file_) {
      *error = Reason(errno != 0 ? errno : EIO);
      ::close(fd);
      return nullptr;
    }
  }
  in->fd_ = fd;
  in->size_ = in->file_->size();
  return in;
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
  for (;;) {
    const ssize_t k = ::pread(fd_, buf, size, static_cast<off_t>(offset));
    if (k < 0 && errno == EINTR) continue;
    return k > 0 ? static_cast<size_t>(k) : 0;
  }
}

}  // namespace wmlconv
