// The plug-in's entry points as a host meets them: loaded from the shared
// library with dlopen, entry points from VwGetRtns, data by dlsym.
#include <gtest/gtest.h>

#include <cstring>

#include "wmlhost.h"

namespace {

using wmlhost::Host;
using wmlhost::Library;

constexpr size_t kSoRtnsOffset = 1216;  // VwGetInfo id 2

class Plugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    lib_ = Library::open(WML_FILTER_PATH, &why).release();
    ASSERT_NE(lib_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete lib_;
    lib_ = nullptr;
  }
  static const wmlhost::FilterApi &api() { return lib_->api(); }
  static void *sym(const char *name) { return lib_->symbol(name); }

  // The routine slot table of an instance, as raw pointers.
  static std::vector<void *> Slots(WmlProc *p) {
    std::vector<void *> v(150);
    std::memcpy(v.data(), reinterpret_cast<uint8_t *>(p) + kSoRtnsOffset, 150 * sizeof(void *));
    return v;
  }

  static Library *lib_;
};
Library *Plugin::lib_ = nullptr;

TEST_F(Plugin, EntryTableByLevel) {
  const char *const names[19] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead",
                                 "VwStreamTell", "VwStreamSeek",    "VwGetInfo",
                                 "VwGetData",    "VwSetData",       "VwLocalUp",
                                 "VwLocalDown",  "VwAllocProc",     "VwFreeProc",
                                 "VwSetUser",    "VwSetSoRtn",      "VwStreamClose",
                                 nullptr,        nullptr,           "VwStreamReadRecord",
                                 "VwDoSpecial"};
  void *const untouched = reinterpret_cast<void *>(0xABABABABu);
  struct Level {
    uint16_t n;
    int lastWritten;  // entries 0..lastWritten and 34, 35 are written
  };
  for (const Level lv : {Level{0, -1}, Level{18, 17}, Level{23, 22}, Level{30, 33}}) {
    void *table[36];
    std::fill(std::begin(table), std::end(table), untouched);
    reinterpret_cast<void (*)(void **, uint16_t)>(sym("VwGetRtns"))(table, lv.n);
    for (int i = 0; i < 36; ++i) {
      void *want;
      if (i >= 34) want = nullptr;
      else if (i > lv.lastWritten) want = untouched;
      else if (i <= 18 && names[i] != nullptr) want = sym(names[i]);
      else want = nullptr;
      EXPECT_EQ(table[i], want) << "n " << lv.n << ", entry " << i;
    }
  }
  EXPECT_NE(sym("VwGetSectionDataFunc"), nullptr);
}

TEST_F(Plugin, RoutineSlots) {
  Host host;
  auto file = wmlhost::File::fromBytes("");
  void *const dummy = sym("SODummy");
  auto routine = reinterpret_cast<WmlRoutine>(&SYSNativeFree);  // any distinct address

  // A routine installed before VwLocalUp is lost: VwLocalUp resets the table.
  WmlProc *p = api().allocProc();
  ASSERT_NE(p, nullptr);
  api().setSoRtn(1, routine, p);
  WmlInput *in = nullptr;
  api().localUp(file->handle(), &in, p);
  const std::vector<void *> reset = Slots(p);
  for (int slot = 0; slot < 150; ++slot)
    EXPECT_EQ(reset[slot], slot == 127 || slot == 128 ? nullptr : dummy) << "slot " << slot;

  struct Case {
    int16_t id;
    int slot;  // -1: no slot changes
  };
  const Case cases[] = {{0, -1},   {151, -1},  {-1, -1},  {119, -1}, {120, -1}, {1, 0},
                        {2, 7},    {26, 31},   {27, 34},  {118, 126}, {121, 129}, {138, 1},
                        {129, 3},  {147, 146}, {150, 149}};
  for (const Case &c : cases) {
    api().setSoRtn(c.id, routine, p);
    std::vector<void *> want = reset;
    if (c.slot >= 0) want[c.slot] = reinterpret_cast<void *>(routine);
    EXPECT_EQ(Slots(p), want) << "id " << c.id;
    api().setSoRtn(c.id, nullptr, p);  // null installs the default routine
    EXPECT_EQ(Slots(p), reset) << "id " << c.id;
  }
  api().localDown(in, nullptr);
  api().freeProc(p);
  EXPECT_TRUE(host.checkLeaks()) << host.errors().front();
}

// Null places to store into or copy from: each call answers without
// touching memory (the sanitizer builds would catch a stray access), makes
// nothing it could not hand over, and leaves the instance usable.
TEST_F(Plugin, NullOutPointers) {
  Host host;
  auto file = wmlhost::File::fromBytes("<wml><card><p>hi</p></card></wml>");
  WmlProc *p = api().allocProc();
  ASSERT_NE(p, nullptr);
  api().localUp(file->handle(), nullptr, p);  // no input is made, so none leaks
  const std::vector<void *> reset = Slots(p);
  EXPECT_EQ(reset[0], sym("SODummy"));  // the routine table is still reset

  WmlInput *in = nullptr;
  api().localUp(file->handle(), &in, p);
  ASSERT_NE(in, nullptr);
  uint8_t info[256] = {};
  ASSERT_EQ(api().streamOpen(in, 1151, 0, info, p), 0);
  std::vector<uint8_t> before(WML_SAVE_SIZE), after(WML_SAVE_SIZE);
  api().getData(before.data(), p);
  api().getData(nullptr, p);
  api().setData(nullptr, p);
  api().getData(after.data(), p);
  EXPECT_EQ(before, after);
  EXPECT_EQ(api().streamTell(in, nullptr), -1);
  EXPECT_EQ(api().streamSeek(in, nullptr), -1);
  uint8_t pos[8] = {};
  EXPECT_EQ(api().streamTell(in, pos), 0);
  api().streamClose(in, p);
  api().localDown(in, nullptr);
  api().freeProc(p);
  EXPECT_TRUE(host.checkLeaks()) << host.errors().front();
}

TEST_F(Plugin, ModuleInformation) {
  struct Case {
    uint16_t id;
    std::vector<uint8_t> bytes;  // empty: answers 0 and writes nothing
  };
  const std::vector<uint8_t> formats = {0x7f, 4, 0x8b, 4, 0x88, 4, 0x89, 4, 0x87, 4, 0x82, 4, 0x83,
                                        4,    0x84, 4, 0x8a, 4, 0x85, 4, 0x86, 4, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {0, {}},           {1, {0x04, 0x02}}, {2, {0xc0, 0x04}}, {3, {0x20, 0x25}},
      {4, {0x90, 0x01}}, {5, {0xb8, 0x01}}, {6, {14, 0}},      {7, formats},
      {10, {0, 0}},      {11, {0, 0}},      {12, {0x78, 0x56, 0x34, 0x12}},
      {13, {0, 0, 0, 0}}, {14, {}},
  };
  for (const Case &c : cases) {
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(api().getInfo(out, c.id), c.bytes.empty() ? 0 : 1) << "id " << c.id;
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << "id " << c.id;
    EXPECT_EQ(out[c.bytes.size()], 0xEE) << "id " << c.id << " wrote too much";
  }
  // Build date "Mmm dd yyyy" and time "hh:mm:ss", zero-terminated.
  char date[64], time[64];
  std::memset(date, 0xEE, sizeof date);
  std::memset(time, 0xEE, sizeof time);
  EXPECT_EQ(api().getInfo(date, 8), 1);
  EXPECT_EQ(api().getInfo(time, 9), 1);
  EXPECT_EQ(std::strlen(date), 11u);
  EXPECT_EQ(std::strlen(time), 8u);
  EXPECT_EQ(time[2], ':');
}

TEST_F(Plugin, ExportedData) {
  auto version = static_cast<const char *const *>(sym("version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ((*version)[0], '\0');
  EXPECT_STREQ(*version + 1, "QZR_VER=8.5.8.210.2512230113");

  const auto *overlay = static_cast<const uint8_t *>(sym("WmlOverlayId"));
  ASSERT_NE(overlay, nullptr);
  const struct {
    uint16_t id;
    const char *name;
  } entries[11] = {{1151, "Internet WML"},
                   {1163, "WML - Central European"},
                   {1160, "WML - Japanese ShiftJIS"},
                   {1161, "WML - Japanese EUC"},
                   {1159, "WML - Japanese JIS"},
                   {1154, "WML - Chinese Big5"},
                   {1155, "WML - Chinese EUC"},
                   {1156, "WML - Chinese GB"},
                   {1162, "WML - Korean Hangul"},
                   {1157, "WML - Cyrillic (Ansi 1251)"},
                   {1158, "WML - Cyrillic (KOI8-R)"}};
  for (int e = 0; e < 14; ++e) {
    uint8_t want[36] = {};
    if (e < 11) {
      want[0] = static_cast<uint8_t>(entries[e].id);
      want[1] = static_cast<uint8_t>(entries[e].id >> 8);
      want[2] = 0x78;
      std::memcpy(want + 3, entries[e].name, std::strlen(entries[e].name));
    }
    EXPECT_EQ(std::memcmp(overlay + 36 * e, want, 36), 0) << "entry " << e;
  }
}

TEST_F(Plugin, InstanceAllocation) {
  {
    Host host;
    WmlProc *p = api().allocProc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(host.liveBlocks(), 1u);
    api().freeProc(p);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_TRUE(host.checkLeaks()) << host.errors().front();
  }
  for (bool failLock : {false, true}) {
    Host host;
    (failLock ? host.failLockAt(1) : host.failAllocAt(1));
    EXPECT_EQ(api().allocProc(), nullptr) << (failLock ? "lock" : "alloc");
    EXPECT_TRUE(host.checkLeaks()) << host.errors().front();
  }
}

// --- buffered input as the host sees it --------------------------------------

std::string TextDeck(size_t size) {
  const std::string head = "<wml><card><p>", tail = "</p></card></wml>";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(Plugin, TellAfterOpenIsZero) {
  wmlhost::Session s(wmlhost::File::fromBytes(TextDeck(100)), {}, api());
  s.open();
  EXPECT_EQ(s.tell(), 0u);
  s.section();
  EXPECT_EQ(s.tell(), 0u);
}

TEST_F(Plugin, HostReadsFollowTheBufferSize) {
  struct Case {
    size_t fileSize;
    std::optional<uint32_t> bufferKb;
    uint64_t reads;  // the last read finds the end of the file
  };
  const Case cases[] = {
      {5000, std::nullopt, 4}, {5000, 4, 3}, {4096, 4, 2}, {4097, 4, 3}, {2048, std::nullopt, 2},
  };
  for (const Case &c : cases) {
    wmlhost::RunOptions o;
    o.bufferKb = c.bufferKb;
    o.keepTrace = false;
    wmlhost::Session s(wmlhost::File::fromBytes(TextDeck(c.fileSize)), o, api());
    ASSERT_TRUE(s.runDocument().ok());
    EXPECT_EQ(s.file().counts().reads, c.reads) << c.fileSize << " bytes";
    EXPECT_EQ(s.file().counts().bytesRead, c.fileSize);
    // Asked once each: the buffer size (VwLocalUp), navigation (VwStreamOpen).
    EXPECT_EQ(s.host().counts().option, 2u);
  }
}

TEST_F(Plugin, AFileMovedBehindTheFilterIsSoughtBack) {
  std::string deck = "<wml><card><p>first</p><p>";
  for (int i = 0; i < 300; ++i) deck += "line " + std::to_string(i) + " ";
  deck += "</p></card></wml>";
  for (int bits : {32, 64}) {
    wmlhost::RunOptions o;
    o.bufferKb = 1;
    o.fileApi = bits;
    o.keepTrace = false;
    wmlhost::Session plain(wmlhost::File::fromBytes(deck), o, api());
    ASSERT_TRUE(plain.runDocument().ok());
    EXPECT_EQ(plain.file().counts().seeks + plain.file().counts().seeks64, 0u);

    o.stop = *wmlhost::parseStop("1");
    wmlhost::Session moved(wmlhost::File::fromBytes(deck), o, api());
    moved.open();
    moved.section();
    moved.read();  // stops at the first break, well inside the first 1 KB
    ASSERT_LT(moved.tell(), 1024u);
    moved.file().setPosition(7);
    ASSERT_TRUE(moved.runDocument().ok());
    EXPECT_EQ(moved.chars(), plain.chars()) << bits;
    const wmlhost::FileCounts &c = moved.file().counts();
    EXPECT_EQ(bits == 64 ? c.seeks64 : c.seeks, 1u) << bits;
    EXPECT_EQ(bits == 64 ? c.seeks : c.seeks64, 0u) << bits;
    EXPECT_EQ(bits == 64 ? c.tells : c.tells64, 0u) << bits;
  }
}

// A document in a file past 4 GB ends at offset 0xFFFFFFFF, as its positions
// are 32-bit, with either pair of file calls: the host resumes near the end,
// the filter reads on to there, closes the document normally and never goes
// back to the start of the file.
TEST_F(Plugin, ADeckPastFourGbEndsThere) {
  constexpr uint64_t kEnd = 0xFFFFFFFFu;
  const std::string head = "<wml><card><p>start<br/>", unit = "ab <b>cd</b> e<br/>";
  std::vector<uint32_t> chars[2];
  for (int bits : {32, 64}) {
    wmlhost::RunOptions o;
    o.fileApi = bits;
    o.bufferKb = 64;
    o.memory = wmlhost::MemoryMode::fast;
    o.keepTrace = false;
    o.stop = *wmlhost::parseStop("1");
    wmlhost::Session s(wmlhost::File::virtualFile(kEnd + 1 + (64u << 20), head, unit), o, api());
    s.file().failReadAt(400);  // a filter reading the file again would stop here
    s.open();
    s.section();
    s.read();  // stops at the first break, inside the card
    const uint32_t resume = static_cast<uint32_t>(kEnd - (2u << 20) + 5);
    s.seek(resume);
    const uint64_t before = s.file().counts().bytesRead;
    const wmlhost::RunResult r = s.runDocument();
    EXPECT_TRUE(r.ok()) << bits << ": " << r.problem;
    EXPECT_TRUE(r.sawEnd) << bits;
    EXPECT_EQ(s.tell(), kEnd) << bits;
    EXPECT_EQ(s.file().counts().furthest, kEnd) << bits;
    EXPECT_LE(s.file().counts().bytesRead - before, kEnd - resume + (64u << 10)) << bits;
    chars[bits / 64] = s.chars();
  }
  EXPECT_EQ(chars[0], chars[1]);
  // Seven characters a unit ("ab cd e"), from about 2 MB of units.
  EXPECT_GT(chars[0].size(), (2u << 20) / unit.size() * 7 - 100);
}

}  // namespace
