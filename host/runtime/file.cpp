// file.cpp - host files over a byte buffer or an open file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <type_traits>

#include "wmlhost.h"

namespace wmlhost {

// Serves the host file operations from three kinds of backing: bytes in memory, a generated
// virtual file, or a file descriptor. The factories fill an Impl, the constructor puts the static
// op functions into the operation table, and each op gets back to its File through fromHandle.
// Reads and seeks share one position, kept in pos or, for a descriptor that is not a regular file,
// by the kernel. Each op counts its call first, even one that fails, and answers 0 or -1.
struct File::Impl {
  std::string bytes;  // memory backing; the head of a virtual file
  int fd = -1;        // file backing when >= 0
  bool isVirtual = false;
  uint64_t virtualSize = 0;
  std::string unit;   // virtual file: repeated after the head
  uint64_t pos = 0;   // memory, virtual and regular-file backing; another descriptor keeps its own
  // A regular file is read at pos, a chunk ahead: ahead holds its bytes
  // from aheadAt.
  bool regular = false;
  std::string ahead;
  uint64_t aheadAt = 0;
  int api = 32;
  // Number of the read, counted from 1, that is made to fail; 0 turns this off. It is compared
  // with counts.reads, so resetCounts restarts the numbering.
  uint64_t failReadAt = 0;
  FileCounts counts;
};

// A pointer to a standard-layout object converts to one to its first member and back; a virtual
// function in File would break that.
static_assert(std::is_standard_layout_v<File>, "File must start with its operation table");

File::File(Impl *impl) : impl_(impl) {
  std::memset(&ops_, 0, sizeof ops_);
  ops_.read = &File::opRead;
  ops_.seek = &File::opSeek;
  ops_.tell = &File::opTell;
  ops_.getInfo = &File::opGetInfo;
  ops_.seek64 = &File::opSeek64;
  ops_.tell64 = &File::opTell64;
}

File::~File() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  delete impl_;
}

std::unique_ptr<File> File::fromBytes(std::string_view bytes) {
  auto *impl = new Impl;
  impl->bytes.assign(bytes.data(), bytes.size());
  return std::unique_ptr<File>(new File(impl));
}

// The size includes the head: with size 10, a 4-byte head and the unit "ab", reads give the head
// and then "ababab".
std::unique_ptr<File> File::virtualFile(uint64_t size, std::string head, std::string unit) {
  auto *impl = new Impl;
  impl->isVirtual = true;
  impl->virtualSize = size;
  impl->bytes = std::move(head);
  // An empty unit becomes one zero byte, because opRead takes an offset modulo the unit's length.
  impl->unit = unit.empty() ? std::string(1, '\0') : std::move(unit);
  return std::unique_ptr<File>(new File(impl));
}

std::unique_ptr<File> File::fromPath(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto *impl = new Impl;
  impl->fd = fd;
  impl->regular = S_ISREG(st.st_mode);
  return std::unique_ptr<File>(new File(impl));
}

void File::setApi(int bits) { impl_->api = bits == 64 ? 64 : 32; }
int File::api() const { return impl_->api; }

uint64_t File::size() const {
  if (impl_->isVirtual) return impl_->virtualSize;
  if (impl_->fd < 0) return impl_->bytes.size();
  if (impl_->regular) {
    struct stat st;
    return ::fstat(impl_->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  // The kernel's offset is this file's position, so it is put back after the seek to the end. A
  // pipe cannot seek and gets size 0.
  const off_t here = ::lseek(impl_->fd, 0, SEEK_CUR);
  const off_t end = ::lseek(impl_->fd, 0, SEEK_END);
  ::lseek(impl_->fd, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

uint64_t File::position() const {
  if (impl_->fd < 0 || impl_->regular) return impl_->pos;
  const off_t here = ::lseek(impl_->fd, 0, SEEK_CUR);
  return here < 0 ? 0 : static_cast<uint64_t>(here);
}

void File::setPosition(uint64_t pos) {
  if (impl_->fd < 0 || impl_->regular) impl_->pos = pos;
  else ::lseek(impl_->fd, static_cast<off_t>(pos), SEEK_SET);
}

const FileCounts &File::counts() const { return impl_->counts; }
void File::resetCounts() { impl_->counts = FileCounts{}; }
void File::failReadAt(uint64_t n) { impl_->failReadAt = n; }

int32_t File::opRead(HostFile f, void *buf, uint32_t count, uint32_t *bytesRead) {
  Impl &m = *fromHandle(f)->impl_;
  ++m.counts.reads;
  if (bytesRead != nullptr) *bytesRead = 0;
  // Fails before any data moves, so the position stays where it was.
  if (m.failReadAt != 0 && m.counts.reads == m.failReadAt) return -1;
  uint64_t got = 0;
  if (m.isVirtual) {
    if (m.pos < m.virtualSize) {
      got = std::min<uint64_t>(count, m.virtualSize - m.pos);
      auto *out = static_cast<uint8_t *>(buf);
      const uint64_t head = m.bytes.size();
      for (uint64_t i = 0; i < got; ++i) {
        const uint64_t at = m.pos + i;
        // Each byte depends on its offset alone, so a read can start anywhere. With a 4-byte head
        // and a 3-byte unit, offset 9 gives unit[(9 - 4) % 3], which is unit[2].
        out[i] = static_cast<uint8_t>(at < head ? m.bytes[at] : m.unit[(at - head) % m.unit.size()]);
      }
      m.pos += got;
    }
  } else if (m.fd < 0) {
    if (m.pos < m.bytes.size()) {
      got = std::min<uint64_t>(count, m.bytes.size() - m.pos);
      std::memcpy(buf, m.bytes.data() + m.pos, got);
      m.pos += got;
    }
  } else if (m.regular) {
    constexpr size_t kAhead = 64 * 1024;
    auto *out = static_cast<uint8_t *>(buf);
    while (got < count) {
      const uint64_t at = m.pos + got;
      // An empty chunk covers no offset, so the first read refills.
      if (at < m.aheadAt || at >= m.aheadAt + m.ahead.size()) {
        // Refill from `at`: the whole read when it is larger than a chunk.
        m.ahead.resize(std::max<size_t>(kAhead, count - got));
        size_t have = 0;
        while (have < m.ahead.size()) {
          const ssize_t r = ::pread(m.fd, m.ahead.data() + have, m.ahead.size() - have,
                                    static_cast<off_t>(at + have));
          if (r < 0) {
            // The chunk may be partly overwritten while aheadAt still names its old start, so it
            // must not be used again. pos has not moved yet.
            m.ahead.clear();
            return -1;
          }
          if (r == 0) break;
          have += static_cast<size_t>(r);
        }
        m.ahead.resize(have);
        m.aheadAt = at;
        // End of file: the read still succeeds, with a short or zero count.
        if (have == 0) break;
      }
      const size_t from = static_cast<size_t>(at - m.aheadAt);
      // With a 65536-byte chunk from 0, a 1000-byte read at 65000 copies 536 bytes, refills at
      // 65536 and copies the other 464.
      const size_t k = std::min<size_t>(count - got, m.ahead.size() - from);
      std::memcpy(out + got, m.ahead.data() + from, k);
      got += k;
    }
    m.pos += got;
  } else {
    while (got < count) {
      const ssize_t r = ::read(m.fd, static_cast<uint8_t *>(buf) + got, count - got);
      if (r < 0) return -1;
      if (r == 0) break;
      got += static_cast<uint64_t>(r);
    }
  }
  m.counts.bytesRead += got;
  // Uses the position after the read, so a seek alone does not raise furthest, but a 0-byte read
  // past the end does.
  m.counts.furthest = std::max(m.counts.furthest, fromHandle(f)->position());
  if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(got);
  return 0;
}

namespace {

// Target of a seek, or -1 when it would fall before the start.
int64_t SeekTarget(uint16_t mode, int64_t offset, uint64_t here, uint64_t size) {
  int64_t base;
  switch (mode) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(here); break;
    case 2: base = static_cast<int64_t>(size); break;
    default: return -1;
  }
  const int64_t t = base + offset;
  return t < 0 ? -1 : t;
}

int32_t DoSeek(File *file, uint16_t mode, int64_t offset) {
  // The size matters only to mode 2, and on a descriptor it costs system calls.
  const int64_t t = SeekTarget(mode, offset, file->position(), mode == 2 ? file->size() : 0);
  if (t < 0) return -1;
  file->setPosition(static_cast<uint64_t>(t));
  return 0;
}

}  // namespace

// Mode 0 takes the position as unsigned; modes 1 and 2 as a signed offset.
int32_t File::opSeek(HostFile f, uint16_t mode, uint32_t pos) {
  File *file = fromHandle(f);
  ++file->impl_->counts.seeks;
  // 0xFFFFFFFF means 4294967295 in mode 0 but -1 in modes 1 and 2.
  const int64_t off = mode == 0 ? int64_t{pos} : int64_t{static_cast<int32_t>(pos)};
  return DoSeek(file, mode, off);
}

int32_t File::opSeek64(HostFile f, uint16_t mode, uint64_t pos) {
  File *file = fromHandle(f);
  ++file->impl_->counts.seeks64;
  // Such a position has no signed form; in modes 1 and 2 the same bits are a negative offset.
  if (mode == 0 && pos > static_cast<uint64_t>(INT64_MAX)) return -1;
  return DoSeek(file, mode, static_cast<int64_t>(pos));
}

int32_t File::opTell(HostFile f, uint32_t *pos) {
  File *file = fromHandle(f);
  ++file->impl_->counts.tells;
  const uint64_t p = file->position();
  if (pos != nullptr) *pos = static_cast<uint32_t>(p);
  // The low 32 bits are stored even when the answer is -1: position 0x100000005 stores 5.
  return p > 0xFFFFFFFFu ? -1 : 0;
}

int32_t File::opTell64(HostFile f, uint64_t *pos) {
  File *file = fromHandle(f);
  ++file->impl_->counts.tells64;
  if (pos != nullptr) *pos = file->position();
  return 0;
}

int32_t File::opGetInfo(HostFile f, uint32_t infoId, void *) {
  File *file = fromHandle(f);
  ++file->impl_->counts.infos;
  return infoId == 24 && file->impl_->api == 64 ? 0 : -1;
}

// An empty file gives an empty string; nullopt means a directory or a file that could not be
// opened or read.
std::optional<std::string> readFile(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return s;
}

}  // namespace wmlhost
