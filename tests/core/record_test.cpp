// Record arrays, locked blocks, font names, string helpers and the save area,
// against the checking host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "wmlhost.h"

namespace {

// Runs the record arrays, locked blocks, font name table, string helpers and save area against a
// host that counts memory calls, tracks blocks and locks, and can make a chosen call fail. SetUp
// gives each test an instance with two arrays that hold no block until their first append. Append
// and Read work on charAttrArray and report through p->status, which the tests set back to 0 by
// hand after a forced failure. TearDown frees the arrays and the instance before it asks the host
// for leaks and recorded errors.
struct RecordFixture : ::testing::Test {
  wmlhost::Host host;
  WmlProc *p = nullptr;

  void SetUp() override {
    p = VwAllocProc();
    ASSERT_NE(p, nullptr);
    // Elements of 16 bytes and a step of 4: the first block is 4 * 16 = 64 bytes, the next 8 * 16
    // = 128.
    WmlArrayInit(&p->charAttrArray, 16, 4);
    // With a step of 1 each new name after the first needs a resize, which the font tests count
    // on.
    WmlArrayInit(&p->fontArray, 32, 1);
  }
  void TearDown() override {
    WmlArrayFree(&p->charAttrArray);
    WmlArrayFree(&p->fontArray);
    VwFreeProc(p);
    EXPECT_TRUE(host.checkLeaks());
    for (const std::string &e : host.errors()) ADD_FAILURE() << e;
  }

  // Appends a record holding `tag` in its first byte.
  bool Append(uint8_t tag, uint16_t *index) {
    auto *e = static_cast<uint8_t *>(WmlArrayAppend(index, &p->charAttrArray, &p->status));
    if (e == nullptr) return false;
    std::memset(e, tag, 16);
    return true;
  }
  // Answers 0 for a missing record too, so only a nonzero tag proves that the record is there.
  uint8_t Read(uint16_t index) {
    auto *e = static_cast<uint8_t *>(WmlArrayGet(index, &p->charAttrArray, &p->status));
    return e == nullptr ? 0 : e[0];
  }
};

TEST_F(RecordFixture, ArrayGrowsByItsStepAndKeepsContentsAcrossMoves) {
  // A base value, because setting up the instance may have allocated already; the four appends
  // together must add exactly one.
  const uint64_t allocs = host.counts().alloc;
  uint16_t index = 0;
  for (uint8_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(Append(static_cast<uint8_t>(0x10 + i), &index));
    EXPECT_EQ(index, i);
  }
  EXPECT_EQ(host.counts().alloc, allocs + 1);
  EXPECT_EQ(host.blockSize(p->charAttrArray.memHandle), 64u);
  WmlUnlockArrays(p);                      // charAttrArray stays locked
  EXPECT_NE(p->charAttrArray.lockedPtr, nullptr);
  ASSERT_TRUE(Append(0x20, &index));       // fifth: resized to 8 elements
  EXPECT_EQ(index, 4);
  EXPECT_EQ(host.counts().realloc, 1u);
  EXPECT_EQ(host.blockSize(p->charAttrArray.memHandle), 128u);
  EXPECT_EQ(p->charAttrArray.capacity, 8);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(Read(i), 0x10 + i);
  EXPECT_EQ(Read(4), 0x20);
  EXPECT_EQ(WmlArrayGet(5, &p->charAttrArray, &p->status), nullptr);  // index == count
  // An index out of range gives null without counting as an error.
  EXPECT_EQ(p->status, 0);
}

// Indices are 16-bit and 0xFFFF means none, so the last index handed out
// is 0xFFFE.
TEST_F(RecordFixture, IndicesEndBeforeTheNoneValue) {
  WmlRecordArray a;
  // One-byte elements and a step of 0xFFFF let the first block hold indices 0 to 0xFFFE, so the
  // append below is refused by the index limit and not by memory.
  WmlArrayInit(&a, 1, 0xFFFF);
  uint16_t index = 0;
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    ASSERT_NE(WmlArrayAppend(&index, &a, &p->status), nullptr);
    ASSERT_EQ(index, i);
  }
  // A marker value: a refused append must leave the caller's index unwritten, and must not set
  // status either.
  index = 7;
  EXPECT_EQ(WmlArrayAppend(&index, &a, &p->status), nullptr);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(a.count, 0xFFFF);
  EXPECT_NE(WmlArrayGet(0xFFFE, &a, &p->status), nullptr);
  EXPECT_EQ(WmlArrayGet(0xFFFF, &a, &p->status), nullptr);
  EXPECT_EQ(p->status, 0);
  WmlArrayFree(&a);
}

TEST_F(RecordFixture, GetLocksAnUnlockedArrayFirst) {
  uint16_t index;
  ASSERT_NE(WmlArrayAppend(&index, &p->fontArray, &p->status), nullptr);
  WmlUnlockArrays(p);
  EXPECT_EQ(p->fontArray.lockedPtr, nullptr);
  EXPECT_EQ(host.lockCount(p->fontArray.memHandle), 0);
  EXPECT_NE(WmlArrayGet(0, &p->fontArray, &p->status), nullptr);
  // The get takes one lock and keeps it, so lockedPtr stays valid for later calls.
  EXPECT_EQ(host.lockCount(p->fontArray.memHandle), 1);
}

TEST_F(RecordFixture, FailedAllocationLeavesTheArrayAsItWas) {
  uint16_t index = 7;
  // The host takes the number of the call that is to fail, so the count so far plus one means the
  // very next allocation.
  host.failAllocAt(host.counts().alloc + 1);
  EXPECT_FALSE(Append(1, &index));
  EXPECT_EQ(p->status, kStatusAllocFail);
  EXPECT_EQ(p->charAttrArray.count, 0);
  EXPECT_EQ(p->charAttrArray.capacity, 0);
  EXPECT_EQ(p->charAttrArray.memHandle, 0u);
  EXPECT_EQ(WmlArrayGet(0, &p->charAttrArray, &p->status), nullptr);
  p->status = 0;
  ASSERT_TRUE(Append(1, &index));  // the array is usable again
  EXPECT_EQ(index, 0);
}

TEST_F(RecordFixture, FailedResizeKeepsTheOldBlockAndCount) {
  uint16_t index;
  for (uint8_t i = 0; i < 4; ++i) ASSERT_TRUE(Append(i, &index));
  host.failReAllocAt(host.counts().realloc + 1);
  EXPECT_FALSE(Append(9, &index));
  EXPECT_EQ(p->status, kStatusAllocFail);
  EXPECT_EQ(p->charAttrArray.count, 4);
  EXPECT_EQ(p->charAttrArray.capacity, 4);
  p->status = 0;
  EXPECT_EQ(Read(3), 3);  // relocks the untouched block
  EXPECT_EQ(WmlArrayGet(4, &p->charAttrArray, &p->status), nullptr);
}

TEST_F(RecordFixture, FailedLockAfterGrowthKeepsTheNewBlockUnlocked) {
  uint16_t index;
  for (uint8_t i = 0; i < 4; ++i) ASSERT_TRUE(Append(i, &index));
  // The array is still locked from the appends above, so the next lock call is the one that
  // follows the resize.
  host.failLockAt(host.counts().lock + 1);
  EXPECT_FALSE(Append(9, &index));
  EXPECT_EQ(p->status, kStatusLockFail);
  EXPECT_EQ(p->charAttrArray.count, 4);
  // The resize had succeeded before the lock failed: capacity is already 8 while count stays 4,
  // and the next append needs no new memory.
  EXPECT_EQ(p->charAttrArray.capacity, 8);
  EXPECT_EQ(p->charAttrArray.lockedPtr, nullptr);
  EXPECT_EQ(host.lockCount(p->charAttrArray.memHandle), 0);
  p->status = 0;
  ASSERT_TRUE(Append(5, &index));  // fits in the regrown block
  EXPECT_EQ(index, 4);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(Read(i), i);
  EXPECT_EQ(Read(4), 5);
}

TEST_F(RecordFixture, LockedBlockAnswersAndRecordsFailures) {
  // Starts nonzero so that the failed allocation can be seen to clear it.
  uint64_t h = 1;
  host.failAllocAt(host.counts().alloc + 1);
  EXPECT_EQ(WmlAllocLocked(1024, &h, &p->status), nullptr);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(p->status, kStatusAllocFail);
  p->status = 0;
  host.failLockAt(host.counts().lock + 1);
  EXPECT_EQ(WmlAllocLocked(1024, &h, &p->status), nullptr);
  EXPECT_NE(h, 0u);  // allocated, kept for the caller to free
  EXPECT_EQ(p->status, kStatusLockFail);
  // This block holds no lock, so it is freed directly; WmlFreeLocked is for a block that is still
  // locked, as below.
  SYSNativeFree(h);
  p->status = 0;
  void *ptr = WmlAllocLocked(1024, &h, &p->status);
  ASSERT_NE(ptr, nullptr);
  EXPECT_EQ(host.lockCount(h), 1);
  WmlFreeLocked(h);
  EXPECT_FALSE(host.isLive(h));
}

TEST_F(RecordFixture, FontNamesAreSharedIgnoringCaseAndCut) {
  // A font number is the array index plus one: "roman" sits at index 0 and is number 1.
  EXPECT_EQ(WmlAddFontName("roman", p), 1);
  EXPECT_EQ(WmlAddFontName("helvetica", p), 2);
  EXPECT_EQ(WmlAddFontName("ROMAN", p), 1);
  // An element has 32 bytes, so 31 of the 40 characters are kept, plus the terminator.
  const std::string longName(40, 'x');
  EXPECT_EQ(WmlAddFontName(longName.c_str(), p), 3);
  auto *stored = static_cast<const char *>(WmlArrayGet(2, &p->fontArray, &p->status));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored), std::string(31, 'x'));
  // A name longer than the stored copy never matches it.
  EXPECT_EQ(WmlAddFontName(longName.c_str(), p), 4);
  // Numbers 3 and 4 now hold the same cut text; the search stops at the first match, index 2.
  EXPECT_EQ(WmlAddFontName(std::string(31, 'X').c_str(), p), 3);
}

TEST_F(RecordFixture, FontNumbersEndAt255) {
  char name[8];
  for (int i = 0; i < 255; ++i) {
    std::snprintf(name, sizeof name, "f%d", i);
    ASSERT_EQ(WmlAddFontName(name, p), i + 1);
  }
  EXPECT_EQ(WmlAddFontName("f254", p), 255);
  // Index 255 would make number 256, which does not fit in 8 bits; its low byte is 0.
  EXPECT_EQ(WmlAddFontName("another", p), 0);  // stored at index 255
  EXPECT_EQ(WmlAddFontName("another", p), 0);  // never compared again
  host.failReAllocAt(host.counts().realloc + 1);
  EXPECT_EQ(WmlAddFontName("nomore", p), 255);
}

TEST(StringHelpers, CompareAndLower) {
  EXPECT_EQ(WmlStrICmp("META", "meta"), 0);
  EXPECT_EQ(WmlStrICmp("a", "b"), -1);
  // The result is the difference of the first unequal bytes, with the end of a string counting as
  // 0: 'b' - 0 here, 'a' - 'b' = -1 above.
  EXPECT_EQ(WmlStrICmp("ab", "a"), 'b');
  EXPECT_EQ(WmlStrICmp("", ""), 0);
  // Folding goes to lower case: 0x5B is below 'a' (0x61), but would be above 'A' (0x41).
  EXPECT_LT(WmlStrICmp("[", "a"), 0);  // only letters fold: '[' < 'a'
  EXPECT_EQ(WmlStrNCmp("content-type; x", "content-type", 12), 0);
  EXPECT_NE(WmlStrNCmp("Content-type", "content-type", 12), 0);
  EXPECT_EQ(WmlStrNCmp("\xe9", "a", 1), 0xe9 - 'a');  // bytes compare unsigned
  char s[] = "Shift_JIS 8859";
  WmlStrLower(s);
  EXPECT_STREQ(s, "shift_jis 8859");
}

TEST_F(RecordFixture, SaveAreaRoundTripTouchesOnlyItsBytes) {
  // Eight guard bytes follow the area, to show a copy that runs too far.
  std::vector<uint8_t> area(WML_SAVE_SIZE + 8, 0xEE);
  // The save area is the start of WmlProc. Multiples of 7 repeat only after 256 bytes, so a copy
  // shifted by a few bytes does not match.
  for (size_t i = 0; i < WML_SAVE_SIZE; ++i) reinterpret_cast<uint8_t *>(p)[i] = uint8_t(i * 7);
  p->status = 0x1234;
  VwGetData(area.data(), p);
  EXPECT_EQ(area[WML_SAVE_SIZE], 0xEE);
  // Cleared so that the pattern checked below can only have come back from the area.
  std::memset(p, 0, WML_SAVE_SIZE);
  VwSetData(area.data(), p);
  for (size_t i = 0; i < WML_SAVE_SIZE; ++i)
    ASSERT_EQ(reinterpret_cast<uint8_t *>(p)[i], uint8_t(i * 7)) << i;
  EXPECT_EQ(p->status, 0x1234);  // outside the save area
  p->status = 0;
}

}  // namespace
