// The reference host's own behaviour: checking memory, fault injection, the
// option, host files.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "scratch_dir.h"
#include "wmlhost.h"

namespace {

using wmlhost::Host;
using wmlhost::MemoryMode;

// Matches a substring, so a test need not spell out the handle or size that surrounds the part it
// looks for.
bool HasError(const Host &h, const std::string &part) {
  for (const std::string &e : h.errors())
    if (e.find(part) != std::string::npos) return true;
  return false;
}

TEST(CheckingMemory, UnlockMovesThePoisonedBlockAndKeepsItsContents) {
  // The SYSNative calls take no host argument. They reach the current Host, which is the one
  // constructed here, so h must exist before the first allocation.
  Host h;
  const uint64_t b = SYSNativeAlloc(64);
  ASSERT_NE(b, 0u);
  auto *p1 = static_cast<uint8_t *>(SYSNativeLock(b));
  ASSERT_NE(p1, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p1[i], Host::kFreshByte);
  // Six bytes include the terminating null. The string comparison further down needs it, since the
  // rest of the block holds kFreshByte.
  std::memcpy(p1, "hello", 6);
  // A nested lock answers the same address and the inner unlock moves nothing.
  EXPECT_EQ(SYSNativeLock(b), p1);
  SYSNativeUnlock(b);
  EXPECT_EQ(h.address(b), p1);
  EXPECT_EQ(h.lockCount(b), 1);
  SYSNativeUnlock(b);
  // The last unlock ends the life of p1: the block has no address until it is locked again, so a
  // caller must take a new pointer from each outermost lock.
  EXPECT_EQ(h.address(b), nullptr);
  auto *p2 = static_cast<uint8_t *>(SYSNativeLock(b));
  EXPECT_NE(p2, p1);
  EXPECT_STREQ(reinterpret_cast<char *>(p2), "hello");
  SYSNativeUnlock(b);
  SYSNativeFree(b);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list when nothing was reported.
  EXPECT_TRUE(h.checkLeaks()) << h.errors().front();
}

TEST(CheckingMemory, ReAllocAnswersANewHandleWithTheContents) {
  Host h;
  const uint64_t a = SYSNativeAlloc(4);
  std::memcpy(SYSNativeLock(a), "abcd", 4);
  SYSNativeUnlock(a);
  const uint64_t b = SYSNativeReAlloc(a, 8);
  ASSERT_NE(b, 0u);
  EXPECT_NE(b, a);
  // The resize itself retires the old handle, so a is not freed separately; from here on the
  // caller may use only b.
  EXPECT_FALSE(h.isLive(a));
  EXPECT_EQ(h.blockSize(b), 8u);
  auto *p = static_cast<uint8_t *>(SYSNativeLock(b));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  // The block grew from 4 to 8 bytes: offsets 0 to 3 carry the old contents, and offset 4 is the
  // first added byte, which gets the fresh fill.
  EXPECT_EQ(p[4], Host::kFreshByte);
  SYSNativeUnlock(b);
  SYSNativeFree(b);
  EXPECT_TRUE(h.checkLeaks());
}

// Runs each misuse under its own Host and looks for the expected message. A case may cause further
// errors, such as a leak beside the bad unlock, because HasError accepts the message anywhere in
// the list.
TEST(CheckingMemory, MisuseIsReported) {
  struct Case {
    const char *name;
    // A plain function pointer is enough, as the lambdas capture nothing and reach the host under
    // test through the current one.
    void (*act)();
    const char *expected;
  };
  const Case cases[] = {
      {"lock unknown", [] { SYSNativeLock(12345); }, "lock of unknown handle"},
      {"unlock unlocked", [] { SYSNativeUnlock(SYSNativeAlloc(1)); }, "unlock of unlocked block"},
      {"free twice",
       [] {
         const uint64_t b = SYSNativeAlloc(1);
         SYSNativeFree(b);
         SYSNativeFree(b);
       },
       "free of freed handle"},
      {"lock freed",
       [] {
         const uint64_t b = SYSNativeAlloc(1);
         SYSNativeFree(b);
         SYSNativeLock(b);
       },
       "lock of freed handle"},
      {"free locked",
       [] {
         const uint64_t b = SYSNativeAlloc(1);
         SYSNativeLock(b);
         SYSNativeFree(b);
       },
       "free of locked block"},
      {"realloc locked",
       [] {
         const uint64_t b = SYSNativeAlloc(1);
         SYSNativeLock(b);
         // A refused resize answers 0 as well as recording the error. The block stays locked and
         // unfreed, which adds a leak that this case ignores.
         EXPECT_EQ(SYSNativeReAlloc(b, 2), 0u);
       },
       "realloc of locked block"},
      {"realloc after realloc",
       [] {
         const uint64_t b = SYSNativeAlloc(1);
         // The new handle is dropped on purpose, so that the next call uses the one this resize
         // has just retired.
         SYSNativeReAlloc(b, 2);
         SYSNativeReAlloc(b, 3);
       },
       "realloc of freed handle"},
      {"overrun",
       [] {
         const uint64_t b = SYSNativeAlloc(3);
         // A block of 3 bytes has offsets 0 to 2, so this writes the first byte past the end.
         static_cast<uint8_t *>(SYSNativeLock(b))[3] = 0;
         SYSNativeUnlock(b);
       },
       "write past the end of block"},
      {"leak", [] { SYSNativeAlloc(7); }, "(7 bytes) never freed"},
  };
  for (const Case &c : cases) {
    // A new Host for each case keeps the errors of one case from satisfying the next.
    Host h;
    c.act();
    // The result is ignored because several cases leave blocks behind. The call is still needed:
    // the leak case gets its message from it.
    h.checkLeaks();
    EXPECT_TRUE(HasError(h, c.expected)) << c.name << ": " << ::testing::PrintToString(h.errors());
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The two conditions are nested because a
// compiler without that macro cannot parse its use, even behind a defined() test on the same line.
#define UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro. If both branches apply, defining the same name
// again with the same value is allowed.
#define UNDER_ASAN 1
#endif
#ifndef UNDER_ASAN
// Under AddressSanitizer the stale write itself is trapped instead.
TEST(CheckingMemory, WriteThroughAStalePointerIsFound) {
  Host h;
  const uint64_t b = SYSNativeAlloc(16);
  auto *stale = static_cast<uint8_t *>(SYSNativeLock(b));
  SYSNativeUnlock(b);
  // The unlock above ended the life of this pointer. Locking and freeing are otherwise done
  // correctly here, so the failed check below comes from this write alone.
  stale[5] = 1;
  SYSNativeFree(b);
  EXPECT_FALSE(h.checkLeaks());
  EXPECT_TRUE(HasError(h, "after it was unlocked or freed"));
}
#endif

// Checking memory grows a block by small steps without copying it each
// time (so a filter that grows its table array runs in linear time), yet
// every resize answers a new handle, the old one is dead, the contents and
// the fresh-byte fill are right, and an overrun is still found.
TEST(CheckingMemory, GrowthBySmallStepsCopiesRarelyAndKeepsTheChecks) {
  Host h;
  constexpr uint32_t kRecord = 284;
  uint64_t b = SYSNativeAlloc(kRecord);
  // Holds the distinct addresses seen, as a measure of how often the block was copied. Copying at
  // all 5000 steps would move 284 * (1 + 2 + ... + 5000) bytes, about 3.55 GB, for a block that
  // ends near 1.4 MB.
  std::set<void *> addresses;
  for (uint32_t n = 1; n <= 5000; ++n) {
    auto *p = static_cast<uint8_t *>(SYSNativeLock(b));
    ASSERT_NE(p, nullptr);
    addresses.insert(p);
    // At step n the block holds n records, and the newest starts at (n - 1) * kRecord. Its first
    // byte must still be fresh, even where the block grew in place.
    ASSERT_EQ(p[(n - 1) * kRecord], Host::kFreshByte) << n;
    p[(n - 1) * kRecord] = static_cast<uint8_t>(n);
    // Written at n = 1 and not touched since, so it shows that the contents survived the resizes
    // so far.
    ASSERT_EQ(p[0], 1);
    SYSNativeUnlock(b);
    const uint64_t old = b;
    b = SYSNativeReAlloc(b, (n + 1) * kRecord);
    ASSERT_NE(b, 0u);
    ASSERT_NE(b, old);
    ASSERT_FALSE(h.isLive(old));
  }
  EXPECT_LE(addresses.size(), 500u) << "copied at nearly every step";
  auto *p = static_cast<uint8_t *>(SYSNativeLock(b));
  // The last pass, n = 5000, resized the block to 5001 records, which is 1420284 bytes, so the
  // last valid offset is 1420283.
  p[5001 * kRecord] = 0;  // one past the end
  SYSNativeUnlock(b);
  SYSNativeFree(b);
  EXPECT_FALSE(h.checkLeaks());
  EXPECT_TRUE(HasError(h, "write past the end of block"));
}
#ifndef UNDER_ASAN
// A large block moves only now and then; a write through a pointer kept
// from before such a move is found.
TEST(CheckingMemory, StaleWriteIntoALargeBlockIsFoundOnceItMoves) {
  Host h;
  const uint64_t b = SYSNativeAlloc(256 * 1024);
  auto *first = static_cast<uint8_t *>(SYSNativeLock(b));
  SYSNativeUnlock(b);
  uint8_t *stale = first;
  // When the block moves, the condition fails with the new lock still held, and the unlock after
  // the loop pairs with that lock.
  for (int i = 0; i < 200 && SYSNativeLock(b) == stale; ++i) SYSNativeUnlock(b);
  SYSNativeUnlock(b);
  // Confirms that the block now lives elsewhere; otherwise the write below would land in the live
  // block and be an ordinary one.
  ASSERT_NE(SYSNativeLock(b), first) << "never moved";
  SYSNativeUnlock(b);
  stale[100] = 1;
  SYSNativeFree(b);
  EXPECT_FALSE(h.checkLeaks());
  EXPECT_TRUE(HasError(h, "after it was unlocked or freed"));
}
#endif

TEST(FastMemory, NoMovesAndResizeKeepsTheHandle) {
  Host h(MemoryMode::fast);
  const uint64_t b = SYSNativeAlloc(4);
  void *p = SYSNativeLock(b);
  std::memcpy(p, "wxyz", 4);
  SYSNativeUnlock(b);
  // The address survives a full unlock, unlike in checking mode, so this mode does not expose
  // pointers kept too long.
  EXPECT_EQ(SYSNativeLock(b), p);
  SYSNativeUnlock(b);
  EXPECT_EQ(SYSNativeReAlloc(b, 1000), b);
  // Locks again instead of using p, because a resize may move the block even though its handle
  // stays the same.
  EXPECT_EQ(std::memcmp(SYSNativeLock(b), "wxyz", 4), 0);
  SYSNativeUnlock(b);
  SYSNativeFree(b);
  EXPECT_TRUE(h.checkLeaks());
}

// A block grown by one record at a time, as the table array grows, moves
// only when its capacity doubles: the copying stays linear in the end size.
TEST(FastMemory, GrowthByOneRecordMovesTheBlockRarely) {
  Host h(MemoryMode::fast);
  constexpr uint32_t kRecord = 284;
  uint64_t b = SYSNativeAlloc(kRecord);
  std::set<void *> addresses;
  for (uint32_t n = 1; n <= 10000; ++n) {
    auto *p = static_cast<uint8_t *>(SYSNativeLock(b));
    ASSERT_NE(p, nullptr);
    addresses.insert(p);
    p[(n - 1) * kRecord] = static_cast<uint8_t>(n);
    ASSERT_EQ(p[0], 1);  // the contents move with the block
    SYSNativeUnlock(b);
    // Taking the returned handle is right in both modes: here it stays the same, in checking mode
    // it changes.
    b = SYSNativeReAlloc(b, (n + 1) * kRecord);
    ASSERT_NE(b, 0u);
  }
  // With capacities of 1, 2, 4 and so on up to 16384 records, 10000 steps would see 15 addresses,
  // which is within the limit.
  EXPECT_LE(addresses.size(), 16u);  // log2(10000) + 1 doublings at most
  SYSNativeFree(b);
  EXPECT_TRUE(h.checkLeaks());
}

// The bytes held count block sizes as asked for, in both modes.
TEST(HostMemory, BytesInUseAndTheirPeak) {
  for (MemoryMode mode : {MemoryMode::checking, MemoryMode::fast}) {
    Host h(mode);
    const uint64_t a = SYSNativeAlloc(100);
    uint64_t b = SYSNativeAlloc(50);
    EXPECT_EQ(h.bytesInUse(), 150u);
    b = SYSNativeReAlloc(b, 500);
    EXPECT_EQ(h.bytesInUse(), 600u);
    b = SYSNativeReAlloc(b, 10);
    SYSNativeFree(a);
    EXPECT_EQ(h.bytesInUse(), 10u);
    // The peak is 100 + 500. The old 50 bytes are not counted beside the new 500 during the
    // resize, and later shrinking does not lower it.
    EXPECT_EQ(h.peakBytes(), 600u);
    SYSNativeFree(b);
    EXPECT_EQ(h.bytesInUse(), 0u);
    EXPECT_TRUE(h.checkLeaks());
  }
}

TEST(FaultInjection, TheNthCallFailsAndCountsAreKept) {
  Host h;
  // Calls are numbered from 1, separately for allocations and locks. The fault strikes once: the
  // second allocation fails and the third succeeds.
  h.failAllocAt(2);
  h.failLockAt(3);
  const uint64_t a = SYSNativeAlloc(1);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(SYSNativeAlloc(1), 0u);
  const uint64_t c = SYSNativeAlloc(1);
  EXPECT_NE(c, 0u);
  EXPECT_NE(SYSNativeLock(a), nullptr);
  SYSNativeUnlock(a);
  EXPECT_NE(SYSNativeLock(a), nullptr);
  SYSNativeUnlock(a);
  EXPECT_EQ(SYSNativeLock(a), nullptr);  // the third lock
  // A failed lock does not raise the lock count, so no unlock may follow it and the block can be
  // freed at once.
  EXPECT_EQ(h.lockCount(a), 0);
  SYSNativeFree(a);
  SYSNativeFree(c);
  // Failed calls are counted too: three allocations of which two succeeded, and three locks of
  // which two were paired with an unlock.
  EXPECT_EQ(h.counts().alloc, 3u);
  EXPECT_EQ(h.counts().lock, 3u);
  EXPECT_EQ(h.counts().unlock, 2u);
  EXPECT_EQ(h.counts().free, 2u);
  EXPECT_TRUE(h.checkLeaks());
}

TEST(HostScope, NestedHostsAreCurrentInTurn) {
  Host outer;
  {
    Host inner;
    EXPECT_EQ(Host::current(), &inner);
    {
      // Makes an existing host current for the length of the block, then gives the place back to
      // inner, which in turn gives it back to outer when destroyed.
      Host::Scope use(outer);
      EXPECT_EQ(Host::current(), &outer);
    }
    EXPECT_EQ(Host::current(), &inner);
  }
  EXPECT_EQ(Host::current(), &outer);
}

TEST(Option112, AnswersTheValueOnlyWhenSet) {
  Host h;
  // The sevens show which words a call wrote: a refused option leaves the array alone, and an
  // answered one changes the first word only.
  uint32_t value[4] = {7, 7, 7, 7};
  uint32_t size = 16;
  EXPECT_NE(UTGetGlobalOption(112, value, &size), 0);
  EXPECT_EQ(value[0], 7u);
  h.setBufferKb(4);
  EXPECT_EQ(UTGetGlobalOption(112, value, &size), 0);
  EXPECT_EQ(value[0], 4u);
  EXPECT_EQ(value[1], 7u);
  EXPECT_NE(UTGetGlobalOption(113, value, &size), 0);
  // Counts the two refused calls along with the answered one.
  EXPECT_EQ(h.counts().option, 3u);
}

TEST(OptionNavigation, AnswersOneOnlyWhenOn) {
  Host h;
  uint32_t value[4] = {7, 7, 7, 7};
  uint32_t size = 16;
  EXPECT_NE(UTGetGlobalOption(WML_OPTION_NAVIGATION, value, &size), 0);
  EXPECT_EQ(value[0], 7u);
  h.setNavigation(true);
  // Both options are set at once to show that each number gets its own answer.
  h.setBufferKb(4);
  EXPECT_EQ(UTGetGlobalOption(WML_OPTION_NAVIGATION, value, &size), 0);
  EXPECT_EQ(value[0], 1u);
  EXPECT_EQ(value[1], 7u);
  EXPECT_EQ(UTGetGlobalOption(WML_OPTION_BUFFER_KB, value, &size), 0);
  EXPECT_EQ(value[0], 4u);
  // Switched off, the option is refused again, as it was before it was set, instead of being
  // answered with 0.
  h.setNavigation(false);
  EXPECT_NE(UTGetGlobalOption(WML_OPTION_NAVIGATION, value, &size), 0);
}

// The same operations over both backings.
class HostFileTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<wmlhost::File> make(const std::string &bytes) {
    if (!GetParam()) return wmlhost::File::fromBytes(bytes);
    return wmlhost::File::fromPath(dir_.write("file.bin", bytes));
  }
  // A member of the fixture, so it outlives the file that a test body opens inside it.
  ScratchDir dir_;
};

TEST_P(HostFileTest, ReadSeekTellAndInfo) {
  auto file = make("0123456789");
  ASSERT_NE(file, nullptr);
  HostFile h = file->handle();
  EXPECT_EQ(h->unused0, nullptr);
  EXPECT_EQ(h->unused2, nullptr);
  EXPECT_EQ(h->unused6, nullptr);
  char buf[8] = {};
  uint32_t got = 99;
  EXPECT_EQ(h->read(h, buf, 4, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  uint32_t pos = 0;
  h->tell(h, &pos);
  EXPECT_EQ(pos, 4u);
  // From offset 8 of 10 bytes, a read of 8 succeeds with 2 bytes, and the next succeeds with 0:
  // the end of the file is not an error.
  EXPECT_EQ(h->seek(h, 0, 8), 0);
  EXPECT_EQ(h->read(h, buf, 8, &got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(h->read(h, buf, 8, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(h->seek64(h, 0, 1), 0);
  uint64_t pos64 = 0;
  h->tell64(h, &pos64);
  EXPECT_EQ(pos64, 1u);

  EXPECT_NE(h->getInfo(h, 24, nullptr), 0);
  file->setApi(64);
  EXPECT_EQ(h->getInfo(h, 24, nullptr), 0);
  EXPECT_NE(h->getInfo(h, 25, nullptr), 0);

  file->setPosition(6);  // behind the reader's back
  EXPECT_EQ(h->read(h, buf, 1, &got), 0);
  EXPECT_EQ(buf[0], '6');
  const wmlhost::FileCounts &c = file->counts();
  // The four reads gave 4, 2, 0 and 1 bytes, 7 in all. Moving the file with setPosition counts as
  // no seek.
  EXPECT_EQ(c.reads, 4u);
  EXPECT_EQ(c.bytesRead, 7u);
  EXPECT_EQ(c.seeks, 1u);
  EXPECT_EQ(c.seeks64, 1u);
  EXPECT_EQ(c.tells, 1u);
  EXPECT_EQ(c.tells64, 1u);
  EXPECT_EQ(c.infos, 3u);

  // The number counts from the file's first read, so after four reads the next one is the fifth.
  file->failReadAt(5);
  EXPECT_NE(h->read(h, buf, 1, &got), 0);
  EXPECT_EQ(got, 0u);
}

INSTANTIATE_TEST_SUITE_P(Backings, HostFileTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "fd" : "memory"; });

// A virtual file computes each byte from its offset, far past 4 GB, and
// ends at its size.
TEST(HostFile, VirtualFileBytesFollowTheirOffset) {
  // The cast widens before the shift; shifting a 32-bit int by 32 would be undefined.
  const uint64_t size = (uint64_t{1} << 32) + 10;
  auto file = wmlhost::File::virtualFile(size, "head", "abc");
  HostFile h = file->handle();
  EXPECT_EQ(file->size(), size);
  char buf[16] = {};
  uint32_t got = 0;
  EXPECT_EQ(h->read(h, buf, 9, &got), 0);
  EXPECT_EQ(std::string(buf, got), "headabcab");
  EXPECT_EQ(h->seek64(h, 0, size - 4), 0);  // 2^32 + 2 bytes past the head: 0 mod 3
  EXPECT_EQ(h->read(h, buf, 16, &got), 0);
  EXPECT_EQ(std::string(buf, got), "abca");
  EXPECT_EQ(h->read(h, buf, 16, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file->counts().furthest, size);
  // The reads gave 9, 4 and 0 bytes.
  EXPECT_EQ(file->counts().bytesRead, 13u);
}

TEST(HostFile, MissingPathGivesNoFile) {
  EXPECT_EQ(wmlhost::File::fromPath("/nonexistent/deck.wml"), nullptr);
  EXPECT_FALSE(wmlhost::readFile("/nonexistent/deck.wml"));
}

}  // namespace
