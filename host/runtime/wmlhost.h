// wmlhost.h - the reference host: host services over checking movable memory,
// the global option, host files, and (below) the session harness that drives
// the filter and records its output as trace lines.
//
// The six host services (SYSNativeAlloc ... UTGetGlobalOption) take no
// context, so they act on the *current* Host of the calling thread.  A Host
// becomes current when it is constructed and stops being current when it is
// destroyed (the one current before it is current again); Host::Scope makes
// another Host current for a while.  Calling a host service with no current
// Host is a programming error: it is reported on stderr and aborts.
//
// Checking memory (the default):
//   - a handle names a block in a table; handles are never reused;
//   - a block has an address only while locked; locks nest, and the block
//     moves to a new address when its last lock is released; the old bytes
//     are poisoned (and, under AddressSanitizer, made unaddressable);
//   - SYSNativeReAlloc answers a new handle; the old one is dead;
//   - new blocks and the grown part of a resized block hold 0xA5 bytes;
//   - every misuse is recorded as a line of errors(): lock, unlock, free or
//     realloc of an unknown or freed handle, unlock of an unlocked block,
//     realloc or free of a locked block, a write past the end of a block, a
//     write into a block after it was unlocked or freed; checkLeaks() adds one
//     line per block never freed.
// Fast memory: no moves and no poison, resizes in place with amortised
// growth; misuse of handles is still recorded.
//
// Fault injection counts calls from the Host's construction on: the N-th
// SYSNativeAlloc (or SYSNativeLock, SYSNativeReAlloc) call fails, answering 0
// (or null) without doing anything else.
#ifndef WMLHOST_H
#define WMLHOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmlfilter.h"

namespace wmlhost {

enum class MemoryMode { checking, fast };

// Calls of each host service since the Host was constructed (failed calls
// included).
struct ServiceCounts {
  uint64_t alloc = 0;
  uint64_t lock = 0;
  uint64_t unlock = 0;
  uint64_t realloc = 0;
  uint64_t free = 0;
  uint64_t option = 0;
};

class Host {
 public:
  explicit Host(MemoryMode mode = MemoryMode::checking);
  ~Host();  // releases every block still held; reports nothing
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // The current Host of this thread, or null.
  static Host *current();

  // Makes a Host current until the end of the scope.
  class Scope {
   public:
    explicit Scope(Host &h);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

   private:
    Host *previous_;
  };

  MemoryMode mode() const { return mode_; }

  // Fault injection: the n-th call (counted from 1 since construction)
  // fails; 0 means never.
  void failAllocAt(uint64_t n) { failAlloc_ = n; }
  void failLockAt(uint64_t n) { failLock_ = n; }
  void failReAllocAt(uint64_t n) { failReAlloc_ = n; }

  // Global option 112 (input buffer size in kilobytes).  Unset: the option
  // call answers nonzero and writes nothing.
  void setBufferKb(std::optional<uint32_t> kb) { bufferKb_ = kb; }
  std::optional<uint32_t> bufferKb() const { return bufferKb_; }

  const ServiceCounts &counts() const { return counts_; }

  // Misuse found so far, one line each.  ok() is errors().empty().
  const std::vector<std::string> &errors() const { return errors_; }
  bool ok() const { return errors_.empty(); }
  void clearErrors() { errors_.clear(); }
  // Adds one error per block still allocated (each block once) and checks
  // the poison of every moved-away copy.  Answers ok().
  bool checkLeaks();

  // Inspection for tests.
  size_t liveBlocks() const;                // allocated and not freed
  bool isLive(uint64_t handle) const;       // allocated and not freed
  int lockCount(uint64_t handle) const;     // -1 for an unknown or dead handle
  uint32_t blockSize(uint64_t handle) const;  // 0 for an unknown or dead handle
  void *address(uint64_t handle) const;     // current address while locked, else null

  // The services, as the extern "C" entry points call them.
  uint64_t alloc(uint32_t size);
  void *lock(uint64_t handle);
  void unlock(uint64_t handle);
  uint64_t reAlloc(uint64_t handle, uint32_t size);
  void free(uint64_t handle);
  int32_t option(uint32_t id, void *value, uint32_t *size);

  // Poison and fill patterns of checking memory.
  static constexpr uint8_t kFreshByte = 0xA5;
  static constexpr uint8_t kPoisonByte = 0xDD;

  // Opaque per-Host data of the session layer (the trace recorder).
  void *sessionData = nullptr;

 private:
  struct Block;
  struct Retired;
  Block *find(uint64_t handle, const char *op);
  const Block *findQuiet(uint64_t handle) const;
  void error(std::string text);
  void retire(std::unique_ptr<uint8_t[]> data, uint32_t size, uint64_t handle);
  void checkRetired(Retired &r);
  void checkGuard(const Block &b, uint64_t handle, const char *op);

  MemoryMode mode_;
  Host *previous_;
  ServiceCounts counts_;
  uint64_t failAlloc_ = 0;
  uint64_t failLock_ = 0;
  uint64_t failReAlloc_ = 0;
  std::optional<uint32_t> bufferKb_;
  std::vector<std::string> errors_;
  std::vector<Block> blocks_;      // index = handle - kHandleBase
  std::vector<Retired> retired_;   // moved-away copies, oldest first
  size_t retiredBytes_ = 0;
  size_t retiredHead_ = 0;
};

// ---------------------------------------------------------------------------
// Host files.  A File is what the filter receives as HostFile: its first
// member is the operation table.  Backed by a copy of a byte buffer or by an
// open file descriptor.  Supports read, seek (mode 0 from the start, 1 from
// the current position, 2 from the end), tell, get-info 24 and the 64-bit
// pair; positions 0, 2 and 6 are null.
struct FileCounts {
  uint64_t reads = 0;
  uint64_t bytesRead = 0;
  uint64_t seeks = 0;    // 32-bit seeks
  uint64_t seeks64 = 0;
  uint64_t tells = 0;
  uint64_t tells64 = 0;
  uint64_t infos = 0;    // get-info calls
};

class File {
 public:
  static std::unique_ptr<File> fromBytes(std::string_view bytes);
  // Null when the file cannot be opened.
  static std::unique_ptr<File> fromPath(const std::string &path);
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  HostFile handle() { return &ops_; }
  static File *fromHandle(HostFile h) { return reinterpret_cast<File *>(h); }

  // 32: get-info 24 fails (the 64-bit pointers are still present).
  // 64: get-info 24 answers 0, both 64-bit operations present.
  void setApi(int bits);
  int api() const;

  uint64_t size() const;
  uint64_t position() const;
  // Moves the file position behind the filter's back (not counted).
  void setPosition(uint64_t pos);

  const FileCounts &counts() const;
  void resetCounts();
  // The n-th read call (counted from 1 since construction or resetCounts)
  // fails with a nonzero answer; 0 means never.
  void failReadAt(uint64_t n);

 private:
  struct Impl;
  explicit File(Impl *impl);
  static int32_t opRead(HostFile f, void *buf, uint32_t count, uint32_t *bytesRead);
  static int32_t opSeek(HostFile f, uint16_t mode, uint32_t pos);
  static int32_t opTell(HostFile f, uint32_t *pos);
  static int32_t opGetInfo(HostFile f, uint32_t infoId, void *data);
  static int32_t opSeek64(HostFile f, uint16_t mode, uint64_t pos);
  static int32_t opTell64(HostFile f, uint64_t *pos);

  WmlHostFileOps ops_;  // must stay the first member
  Impl *impl_;
};

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string &path);

}  // namespace wmlhost

#endif  // WMLHOST_H
