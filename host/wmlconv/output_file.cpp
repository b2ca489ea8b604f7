// output_file.cpp - complete-or-nothing output files and their temporaries.
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "files.h"

namespace wmlconv {

// ---------------------------------------------------------------- FdOutBuf

FdOutBuf::FdOutBuf(int fd, bool own) : fd_(fd), own_(own) { setp(buf_, buf_ + sizeof buf_); }

FdOutBuf::~FdOutBuf() {
  if (own_ && fd_ >= 0) ::close(fd_);
}

bool FdOutBuf::Write(const char *p, size_t n) {
  if (error_ == 0 && WriteAll(fd_, p, n) < n) error_ = errno;
  return error_ == 0;
}

bool FdOutBuf::drain() {
  const bool ok = Write(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buf_, buf_ + sizeof buf_);
  return ok;
}

bool FdOutBuf::beginRecord() {
  if (!drain()) return false;
  struct stat st;
  recordStart_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  return true;
}

void FdOutBuf::dropPartialRecord() {
  setp(buf_, buf_ + sizeof buf_);
  if (recordStart_ >= 0 && ::ftruncate(fd_, recordStart_) == 0) ::lseek(fd_, recordStart_, SEEK_SET);
}

bool FdOutBuf::close() {
  bool ok = drain();
  if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) {
    error_ = errno;
    ok = false;
  }
  fd_ = -1;
  return ok;
}

FdOutBuf::int_type FdOutBuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdOutBuf::sync() { return drain() ? 0 : -1; }

std::streamsize FdOutBuf::xsputn(const char *s, std::streamsize n) {
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Larger than the room left: what is buffered, then the rest at once.
  if (!drain() || !Write(s, static_cast<size_t>(n))) return 0;
  return n;
}

// -------------------------------------------------------------- temporaries

namespace {

constexpr const char *kTempPrefix = ".wmlconv-";
constexpr const char *kTempSuffix = ".part";

// The host name as it appears in temporary names: letters, digits, '.' and
// '-' only, at most 64 characters.
const std::string &HostTag() {
  static const std::string tag = [] {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::string("host");
    std::string t;
    for (const char *p = buf; *p != '\0' && t.size() < 64; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      t += std::isalnum(c) != 0 || c == '.' || c == '-' ? static_cast<char>(c) : '_';
    }
    return t.empty() ? std::string("host") : t;
  }();
  return tag;
}

// The named temporaries of the process, for the signal thread.  This and
// the signal thread are the program's only process-wide state: a signal
// belongs to the process, not to one conversion.
struct TempRegistry {
  std::mutex m;
  std::set<std::string> paths;
};

TempRegistry &Registry() {
  static TempRegistry *r = new TempRegistry;  // never destroyed: the signal thread may outlive main
  return *r;
}

void Register(const std::string &path) {
  TempRegistry &r = Registry();
  std::lock_guard<std::mutex> lock(r.m);
  r.paths.insert(path);
}

void Unregister(const std::string &path) {
  TempRegistry &r = Registry();
  std::lock_guard<std::mutex> lock(r.m);
  r.paths.erase(path);
}

// A fresh name for a temporary in `folder` (the file is not made).
std::string TempName(const std::string &folder) {
  thread_local std::mt19937_64 rng(std::random_device{}() ^
                                   std::hash<std::thread::id>()(std::this_thread::get_id()));
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/" + kTempPrefix + std::to_string(::getpid()) + "@" + HostTag() + "-";
  for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
  return name + kTempSuffix;
}

// The mode a new file gets (0666 less the umask), read without changing the
// umask, which other threads may rely on.  The program never changes its
// umask, so it is read once, at the first output that needs it.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<mode_t>(0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)));
    return static_cast<mode_t>(0644);
  }();
  return mode;
}

bool LinkUnnamed(int fd, const std::string &to) {
  // linkat(2) through /proc names an unnamed file without privileges.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// rename(2) that fails (EEXIST) when `to` exists: renameat2's
// RENAME_NOREPLACE, or where the file system lacks it, link(2) and unlink(2).
bool MoveNoReplace(const std::string &from, const std::string &to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

bool IsTemporaryName(const std::string &name) {
  const size_t pre = std::strlen(kTempPrefix), suf = std::strlen(kTempSuffix);
  return name.size() > pre + suf && name.compare(0, pre, kTempPrefix) == 0 &&
         name.compare(name.size() - suf, suf, kTempSuffix) == 0 && name.find('@') != std::string::npos;
}

size_t RemoveStaleTemporaries(const std::string &folder) {
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  size_t removed = 0;
  const std::string host = "@" + HostTag() + "-";
  const pid_t self = ::getpid();
  while (const dirent *e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!IsTemporaryName(name)) continue;
    // .wmlconv-PID@HOST-XXXXXX.part, made on this host by a process that is gone.
    const size_t at = name.find('@');
    const std::string pidText = name.substr(std::strlen(kTempPrefix), at - std::strlen(kTempPrefix));
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name.compare(at, host.size(), host) != 0) continue;
    if (name.size() != at + host.size() + 6 + std::strlen(kTempSuffix)) continue;
    const long pid = std::strtol(pidText.c_str(), nullptr, 10);
    if (pid <= 0 || pid == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

bool FailsEveryOutput(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS; }

void RemoveTemporariesOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread([set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    TempRegistry &r = Registry();
    r.m.lock();  // held to the end: no temporary is named after this
    for (const std::string &p : r.paths) ::unlink(p.c_str());
    // End the process as the signal would have.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
}

// --------------------------------------------------------------- OutputFile

OutputFile::~OutputFile() { discard(); }

int OutputFile::open(const std::string &target, Existing existing) {
  discard();
  target_ = target;
  existing_ = existing;
  direct_ = unnamed_ = false;
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  int fd = -1;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe is written to as it is.
    fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    direct_ = true;
  } else {
    if (exists && existing == Existing::keep) return EEXIST;
    mode_ = exists ? st.st_mode & 07777 : 0;
    const std::string folder = FolderOf(target);
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      unnamed_ = true;
      if (exists) ::fchmod(fd, mode_);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      // No unnamed files here: a named temporary, removed on a signal.
      if (!exists) mode_ = NewFileMode();
      for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        const std::string temp = TempName(folder);
        Register(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
          temp_ = temp;
          ::fchmod(fd, mode_);
        } else {
          const int e = errno;
          Unregister(temp);
          if (e != EEXIST) return e;
        }
      }
      if (fd < 0) return EEXIST;
    } else {
      return errno;
    }
  }
  buf_ = std::make_unique<FdOutBuf>(fd, true);
  stream_.rdbuf(buf_.get());
  stream_.clear();
  return 0;
}

int OutputFile::commit() {
  if (!buf_) return EBADF;
  stream_.flush();
  if (!buf_->drain()) {
    const int e = buf_->error();
    discard();
    return e;
  }
  int e = 0;
  if (direct_) {
    if (!buf_->close()) e = buf_->error();
  } else if (unnamed_) {
    if (existing_ == Existing::keep) {
      if (!LinkUnnamed(buf_->fd(), target_)) e = errno;
    } else {
      // Named for a moment, then renamed over the target.
      std::string temp;
      for (int attempt = 0; attempt < 100; ++attempt) {
        temp = TempName(FolderOf(target_));
        Register(temp);
        if (LinkUnnamed(buf_->fd(), temp)) break;
        e = errno;
        Unregister(temp);
        temp.clear();
        if (e != EEXIST) break;
      }
      if (!temp.empty()) {
        e = ::rename(temp.c_str(), target_.c_str()) == 0 ? 0 : errno;
        if (e != 0) ::unlink(temp.c_str());
        Unregister(temp);
      }
    }
    if (e == 0 && !buf_->close()) e = buf_->error();
  } else {
    if (!buf_->close()) e = buf_->error();
    if (e == 0) {
      const bool moved = existing_ == Existing::keep ? MoveNoReplace(temp_, target_)
                                                     : ::rename(temp_.c_str(), target_.c_str()) == 0;
      if (!moved) e = errno;
    }
    if (e != 0) ::unlink(temp_.c_str());
    Unregister(temp_);
    temp_.clear();
  }
  stream_.rdbuf(nullptr);
  buf_.reset();
  return e;
}

void OutputFile::discard() {
  stream_.rdbuf(nullptr);
  buf_.reset();  // closes; an unnamed file is gone with it
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    Unregister(temp_);
    temp_.clear();
  }
}

}  // namespace wmlconv
