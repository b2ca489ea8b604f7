// Buffered input: buffer size from option 112, fills at buffer boundaries,
// seeks inside and outside the buffer, a file moved behind the filter's back,
// read and seek errors, and the 32- and 64-bit file operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/core.h"
#include "input/input.h"
#include "wmlhost.h"

namespace {

using wmlhost::File;
using wmlhost::Host;

// Bytes whose value tells their offset apart within a few KB.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}
int At(const std::string &s, size_t i) { return static_cast<uint8_t>(s[i]); }

struct Input {
  explicit Input(const std::string &bytes, std::optional<uint32_t> kb = 1) {
    host.setBufferKb(kb);
    file = File::fromBytes(bytes);
    in = WmlInputCreate(file->handle());
  }
  ~Input() { EXPECT_EQ(WmlInputDestroy(in), file->handle()); }
  const wmlhost::FileCounts &counts() const { return file->counts(); }
  int next() { return WmlNextByte(in); }
  void skip(size_t n) {
    for (size_t i = 0; i < n; ++i) next();
  }

  Host host;
  std::unique_ptr<File> file;
  WmlInput *in = nullptr;
};

struct SizeCase {
  std::optional<uint32_t> optionKb;
  uint32_t bufSize;
};

TEST(InputCreate, BufferSizeFromOption) {
  const SizeCase cases[] = {
      {std::nullopt, 2048},  // option unavailable
      {4, 4096},
      {1, 1024},
      {0, 2048},             // would be an empty buffer
      {65537, 2048},         // just above the largest buffer, 64 MB
      {0x400000, 2048},      // 4 GB: the byte count would wrap to 0
      {0xFFFFFFFF, 2048},
  };
  for (const SizeCase &c : cases) {
    Input i("x", c.optionKb);
    ASSERT_NE(i.in, nullptr);
    EXPECT_EQ(i.in->bufSize, c.bufSize) << (c.optionKb ? *c.optionKb : 0);
    EXPECT_EQ(i.host.counts().option, 1u);
    EXPECT_EQ(i.next(), 'x');
  }
}

TEST(InputCreate, FreshInputIsEmptyAndDestroyIsNullSafe) {
  Input i("abc");
  ASSERT_NE(i.in, nullptr);
  EXPECT_EQ(i.in->remaining, 0);
  EXPECT_EQ(i.in->filled, 0u);
  EXPECT_EQ(i.in->basePos, 0u);
  EXPECT_EQ(i.counts().reads, 0u);
  EXPECT_EQ(WmlInputDestroy(nullptr), nullptr);
}

// An input without a file reads nothing and cannot be positioned outside
// its (empty) buffer; a null input cannot be positioned at all.
TEST(InputFill, NoFileIsAReadAndSeekError) {
  Host host;
  host.setBufferKb(1);
  WmlInput *in = WmlInputCreate(nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(WmlNextByte(in), -1);
  EXPECT_EQ(WmlNextByte(in), -1);
  EXPECT_EQ(WmlInputSeek(in, 10, 0), -1);
  EXPECT_EQ(WmlInputTell(in), 10u);
  EXPECT_EQ(WmlNextByte(in), -1);
  EXPECT_EQ(WmlInputSeek(nullptr, 0, 0), -1);
  EXPECT_EQ(WmlInputDestroy(in), nullptr);
}

// A host file whose read claims more bytes than were asked for.
struct BoastingFile {
  WmlHostFileOps ops{};
  uint32_t pos = 0;
  int reads = 0;
  static BoastingFile *Of(HostFile f) { return reinterpret_cast<BoastingFile *>(f); }
  static int32_t Read(HostFile f, void *buf, uint32_t count, uint32_t *got) {
    BoastingFile *b = Of(f);
    ++b->reads;
    std::memset(buf, 'a' + b->reads, count);
    b->pos += count;
    *got = count + 1000;
    return 0;
  }
  static int32_t Seek(HostFile f, uint16_t, uint32_t pos) {
    Of(f)->pos = pos;
    return 0;
  }
  static int32_t Tell(HostFile f, uint32_t *pos) {
    *pos = Of(f)->pos;
    return 0;
  }
  static int32_t Info(HostFile, uint32_t, void *) { return -1; }
  BoastingFile() {
    ops.read = &Read;
    ops.seek = &Seek;
    ops.tell = &Tell;
    ops.getInfo = &Info;
  }
  HostFile handle() { return &ops; }
};

TEST(InputFill, AReadCountAboveTheBufferIsCutToIt) {
  Host host;
  host.setBufferKb(1);
  BoastingFile file;
  WmlInput *in = WmlInputCreate(file.handle());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(WmlNextByte(in), 'b');
  EXPECT_EQ(in->filled, 1024u);
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(WmlNextByte(in), 'b') << i;
  EXPECT_EQ(file.reads, 1);
  EXPECT_EQ(WmlNextByte(in), 'c');  // the next fill starts at 1024
  EXPECT_EQ(WmlInputTell(in), 1025u);
  EXPECT_EQ(WmlInputDestroy(in), file.handle());
}

TEST(InputFill, EmptyFileAnswersEndEveryTime) {
  Input i("");
  EXPECT_EQ(i.next(), -1);
  EXPECT_EQ(i.in->filled, 0u);
  EXPECT_EQ(i.in->remaining, 0);
  EXPECT_EQ(i.in->basePos, 0u);
  EXPECT_EQ(i.next(), -1);
  EXPECT_EQ(i.counts().reads, 2u);  // end of file is not sticky in the input
  EXPECT_EQ(WmlInputTell(i.in), 0u);
}

TEST(InputFill, FileOfExactlyTheBufferSize) {
  const std::string data = Pattern(1024);
  Input i(data);
  for (size_t k = 0; k < data.size(); ++k) ASSERT_EQ(i.next(), At(data, k)) << k;
  EXPECT_EQ(i.counts().reads, 1u);
  EXPECT_EQ(i.next(), -1);
  EXPECT_EQ(i.counts().reads, 2u);
  EXPECT_EQ(WmlInputTell(i.in), 1024u);
}

TEST(InputFill, RefillsInOrderWithoutSeeking) {
  const std::string data = Pattern(2500);
  Input i(data);
  for (size_t k = 0; k < data.size(); ++k) {
    ASSERT_EQ(WmlInputTell(i.in), k);
    ASSERT_EQ(i.next(), At(data, k)) << k;
  }
  EXPECT_EQ(i.next(), -1);
  EXPECT_EQ(i.counts().reads, 4u);
  EXPECT_EQ(i.counts().seeks + i.counts().seeks64, 0u);
}

// The host moved the file between two fills: the next fill puts it back at
// the end of the buffer, with the 32- or the 64-bit pair as get-info allows.
class InputMovedFile : public testing::TestWithParam<int> {};

TEST_P(InputMovedFile, NextFillSeeksBack) {
  const int api = GetParam();
  const std::string data = Pattern(3000);
  Input i(data);
  i.file->setApi(api);
  i.skip(1024);
  i.file->setPosition(17);
  EXPECT_EQ(i.next(), At(data, 1024));
  EXPECT_EQ(i.file->position(), 2048u);
  const wmlhost::FileCounts &c = i.counts();
  EXPECT_EQ(c.seeks, api == 32 ? 1u : 0u);
  EXPECT_EQ(c.seeks64, api == 64 ? 1u : 0u);
  EXPECT_EQ(c.tells64 != 0, api == 64);
  EXPECT_EQ(c.tells != 0, api == 32);
  // Left where the buffer ends, the file is not sought again.
  i.skip(1023);
  EXPECT_EQ(i.next(), At(data, 2048));
  EXPECT_EQ(c.seeks + c.seeks64, 1u);
}

INSTANTIATE_TEST_SUITE_P(FileApi, InputMovedFile, testing::Values(32, 64));

// A file larger than 4 GB ends, for the filter, at offset 0xFFFFFFFF with
// either pair of file calls: every position it reads fits 32 bits, and a
// step back near the end never wraps to the start of the file.
class InputPastFourGb : public testing::TestWithParam<int> {};

TEST_P(InputPastFourGb, EndsAtTheLastThirtyTwoBitOffset) {
  constexpr uint64_t kEnd = 0xFFFFFFFFu;
  const std::string unit = Pattern(251);  // a prime length: bytes vary with the offset
  auto byteAt = [&unit](uint64_t off) { return At(unit, off % unit.size()); };
  Host host;
  host.setBufferKb(1);
  auto file = File::virtualFile(kEnd + 1 + 4096, "", unit);
  file->setApi(GetParam());
  WmlInput *in = WmlInputCreate(file->handle());
  ASSERT_NE(in, nullptr);

  const uint32_t start = static_cast<uint32_t>(kEnd - 1500);
  ASSERT_EQ(WmlInputSeek(in, start, 0), 0);
  for (uint64_t off = start; off < kEnd; ++off) ASSERT_EQ(WmlNextByte(in), byteAt(off)) << off;
  EXPECT_EQ(WmlNextByte(in), -1);
  EXPECT_EQ(WmlInputTell(in), kEnd);
  EXPECT_EQ(file->counts().furthest, kEnd);
  EXPECT_EQ(file->counts().bytesRead, 1500u);
  const uint64_t reads = file->counts().reads;
  EXPECT_EQ(WmlNextByte(in), -1);
  EXPECT_EQ(file->counts().reads, reads);  // the end costs no host call

  // Back one byte from the end, and to the end itself.
  EXPECT_EQ(WmlInputSeek(in, 0u - 1, 1), 0);
  EXPECT_EQ(WmlInputTell(in), kEnd - 1);
  EXPECT_EQ(WmlNextByte(in), byteAt(kEnd - 1));
  EXPECT_EQ(WmlNextByte(in), -1);
  EXPECT_EQ(WmlInputSeek(in, static_cast<uint32_t>(kEnd), 0), 0);
  EXPECT_EQ(WmlNextByte(in), -1);
  EXPECT_EQ(file->counts().furthest, kEnd);
  EXPECT_EQ(WmlInputDestroy(in), file->handle());
}

INSTANTIATE_TEST_SUITE_P(FileApi, InputPastFourGb, testing::Values(32, 64));

TEST(InputFill, LargeFileInfoWithoutThe64BitPairUses32Bit) {
  const std::string data = Pattern(2000);
  Input i(data);
  i.file->setApi(64);
  i.file->handle()->seek64 = nullptr;
  i.skip(1024);
  i.file->setPosition(0);
  EXPECT_EQ(i.next(), At(data, 1024));
  EXPECT_EQ(i.counts().seeks, 1u);
  EXPECT_EQ(i.counts().tells64, 0u);
}

TEST(InputFill, ReadErrorEmptiesTheBufferAndKeepsThePosition) {
  const std::string data = Pattern(2000);
  Input i(data);
  i.file->failReadAt(2);
  i.skip(1024);
  EXPECT_EQ(i.next(), -1);
  EXPECT_EQ(i.in->filled, 0u);
  EXPECT_EQ(i.in->remaining, 0);
  EXPECT_EQ(WmlInputTell(i.in), 1024u);
  // Not sticky: the next read fills from the same place.
  EXPECT_EQ(i.next(), At(data, 1024));
  EXPECT_EQ(WmlInputTell(i.in), 1025u);
}

int32_t FailingSeek(HostFile, uint16_t, uint32_t) { return -1; }

TEST(InputFill, FailedRepositioningIsAnError) {
  Input i(Pattern(100));
  i.file->handle()->seek = &FailingSeek;
  i.file->setPosition(50);
  EXPECT_EQ(i.next(), -1);
  EXPECT_EQ(i.counts().reads, 0u);  // never reads from the wrong place
  EXPECT_EQ(i.in->filled, 0u);
  EXPECT_EQ(i.in->remaining, 0);
}

TEST(InputSeek, BackwardsInsideTheBufferCallsNoHost) {
  const std::string data = Pattern(3000);
  Input i(data);
  i.skip(4);
  EXPECT_EQ(WmlInputSeek(i.in, 0u - 4, 1), 0);
  EXPECT_EQ(i.next(), At(data, 0));
  EXPECT_EQ(WmlInputSeek(i.in, 1000, 0), 0);
  EXPECT_EQ(i.next(), At(data, 1000));
  EXPECT_EQ(WmlInputSeek(i.in, 20, 1), 0);  // forwards, still inside
  EXPECT_EQ(i.next(), At(data, 1021));
  EXPECT_EQ(i.counts().seeks + i.counts().seeks64, 0u);
  EXPECT_EQ(i.counts().reads, 1u);
}

TEST(InputSeek, JustPastTheBufferCallsTheHost) {
  const std::string data = Pattern(3000);
  Input i(data);
  i.next();
  EXPECT_EQ(WmlInputSeek(i.in, i.in->basePos + i.in->filled, 0), 0);
  EXPECT_EQ(i.counts().seeks, 1u);
  EXPECT_EQ(i.in->filled, 0u);
  EXPECT_EQ(i.in->remaining, 0);
  EXPECT_EQ(WmlInputTell(i.in), 1024u);
  EXPECT_EQ(i.next(), At(data, 1024));
  EXPECT_EQ(i.counts().seeks, 1u);  // the fill finds the file in place
}

TEST(InputSeek, BackAcrossARefillCallsTheHost) {
  const std::string data = Pattern(3000);
  Input i(data);
  i.skip(1025);
  EXPECT_EQ(WmlInputSeek(i.in, 0u - 2, 1), 0);
  EXPECT_EQ(i.counts().seeks, 1u);
  EXPECT_EQ(i.next(), At(data, 1023));
  EXPECT_EQ(i.next(), At(data, 1024));
}

TEST(InputSeek, FailedHostSeekAnswersMinusOne) {
  const std::string data = Pattern(3000);
  Input i(data);
  i.next();
  const auto seek = i.file->handle()->seek;
  i.file->handle()->seek = &FailingSeek;
  EXPECT_EQ(WmlInputSeek(i.in, 2000, 0), -1);
  EXPECT_EQ(i.in->filled, 0u);
  EXPECT_EQ(WmlInputTell(i.in), 2000u);
  EXPECT_EQ(i.next(), -1);  // the fill tries the seek again, and fails again
  // Once the host can seek, the read goes on at the target.
  i.file->handle()->seek = seek;
  EXPECT_EQ(i.next(), At(data, 2000));
}

}  // namespace
