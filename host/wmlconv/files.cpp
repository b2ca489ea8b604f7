// files.cpp - temporary files, writing whole buffers, folders of paths.
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace wmlconv {

namespace {

// Tries an unnamed file first. Any failure there, not only missing support for it, leads on to a
// named one, so the errno a caller sees after -1 is the one mkostemp set.
int TemporaryFileIn(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp writes the chosen name over the X's in place, and unlink needs that finished name.
  std::string path = folder + "/wmlconv.XXXXXX";
  const int named = ::mkostemp(path.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(path.c_str());
  return named;
}

}  // namespace

int UnlinkedTemporaryFile(std::string *folder) {
  const char *dir = std::getenv("TMPDIR");
  std::string place = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = TemporaryFileIn(place);
  if (fd < 0 && place != "/tmp") {
    place = "/tmp";
    fd = TemporaryFileIn(place);
  }
  // Assigning the string may allocate and change errno, so it is kept across that.
  const int e = errno;
  if (folder != nullptr) *folder = place;
  errno = e;
  return fd;
}

size_t WriteAll(int fd, const char *p, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    // Only pwrite needs the offset moved on by `done`; write goes on from the descriptor's own
    // position.
    const ssize_t w = at < 0 ? ::write(fd, p + done, n - done)
                             : ::pwrite(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return done;
}

size_t ReadAll(int fd, char *p, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, p + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of the file and sets no errno, so a short count alone does not tell it from
    // a failure.
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a.wml" the part before the slash is empty, so the root is answered by itself.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace wmlconv
