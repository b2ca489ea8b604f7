// Stream open, section and close for every format id, and an unknown one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "wmlhost.h"

namespace {

// The calls a test cares about, as "name args" strings.
thread_local std::vector<std::string> *gCalls = nullptr;

// Routines given to VwSetSoRtn are plain functions and cannot capture a fixture, so they reach the
// running test's list through gCalls. With no list set, the call is dropped.
void Record(std::string s) {
  if (gCalls != nullptr) gCalls->push_back(std::move(s));
}
int32_t OnAbort(uint32_t code, uint64_t, uint64_t) {
  Record("abort " + std::to_string(code));
  return 0;
}
int32_t OnFontEntry(uint32_t a, uint32_t b, const char *name, uint64_t, uint64_t) {
  Record("font " + std::to_string(a) + " " + std::to_string(b) + " \"" + name + "\"");
  return 0;
}
int32_t OnSectionOption(uint32_t option, uint64_t, uint64_t) {
  Record("option " + std::to_string(option));
  return 0;
}

struct Format {
  uint16_t id;
  uint16_t charSet;
};
// 1152 is absent from this table, which lets the unknown-format test use it.
constexpr Format kFormats[] = {
    {1151, 0x9000}, {1154, 0x2006}, {1155, 0x2007}, {1156, 0x2008},
    {1157, 0x800A}, {1158, 0x800B}, {1159, 0x401B}, {1160, 0x2005},
    {1161, 0x2004}, {1162, 0x2009}, {1163, 0x8001},
};

// Each test starts with a proc and an input but no open stream; opening is left to the test
// because the format id varies. TearDown undoes the setup in reverse: stream, input, proc, then
// the leak check.
struct StreamFixture : ::testing::Test {
  wmlhost::Host host;
  std::unique_ptr<wmlhost::File> file = wmlhost::File::fromBytes("");
  WmlProc *p = nullptr;
  WmlInput *in = nullptr;
  std::vector<std::string> calls;
  uint8_t info[64];

  void SetUp() override {
    gCalls = &calls;
    p = VwAllocProc();
    ASSERT_NE(p, nullptr);
    VwLocalUp(file->handle(), &in, p);
    ASSERT_NE(in, nullptr);
    VwSetSoRtn(kRtnSOAbort, reinterpret_cast<WmlRoutine>(&OnAbort), p);
    VwSetSoRtn(kRtnSOFontTableEntry, reinterpret_cast<WmlRoutine>(&OnFontEntry), p);
    VwSetSoRtn(kRtnSOSetSectionOption, reinterpret_cast<WmlRoutine>(&OnSectionOption), p);
    // The 0xCC fill makes bytes that VwStreamOpen leaves alone recognisable afterwards.
    std::memset(info, 0xCC, sizeof info);
  }
  void TearDown() override {
    // Runs even if the test has already closed the stream or never opened it, so VwStreamClose has
    // to accept both.
    VwStreamClose(in, p);
    EXPECT_EQ(p->fontArray.memHandle, 0u);
    HostFile f = nullptr;
    VwLocalDown(in, &f);
    EXPECT_EQ(f, file->handle());
    VwFreeProc(p);
    gCalls = nullptr;
    // Checked only after VwFreeProc, since the proc's own memory would otherwise still be
    // outstanding.
    EXPECT_TRUE(host.checkLeaks());
    for (const std::string &e : host.errors()) ADD_FAILURE() << e;
  }
  // Reads from index 0 until WmlArrayGet answers null, so an empty array gives an empty list. The
  // lookups are handed p->status, so check the status before calling this.
  std::vector<std::string> FontNames() {
    std::vector<std::string> names;
    for (uint16_t i = 0;; ++i) {
      auto *s = static_cast<const char *>(WmlArrayGet(i, &p->fontArray, &p->status));
      if (s == nullptr) return names;
      names.emplace_back(s);
    }
  }
};

TEST_F(StreamFixture, EveryFormatSetsItsCharacterSetAndFonts) {
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.id);
    calls.clear();
    // Releases the fonts of the previous round; otherwise the next open would start with them
    // still held. In the first round nothing has been opened yet.
    VwStreamClose(in, p);
    EXPECT_EQ(VwStreamOpen(in, f.id, 0, info, p), 0);
    EXPECT_EQ(p->docCharSet, f.charSet);
    EXPECT_EQ(p->curCharSet, f.charSet);
    EXPECT_EQ(p->fileId, f.id);
    EXPECT_EQ(p->elemTop, -1);
    EXPECT_EQ(p->curTableIndex, kNoIndex);
    EXPECT_EQ(p->lexFlags, 6);
    EXPECT_EQ(p->curAlign, kAlignLeft);
    EXPECT_EQ(p->linkColor, 0xFF0000u);
    EXPECT_EQ(p->backColor, 0xFFFFFFu);
    EXPECT_EQ(p->baseFontSize, 12);
    // Control is with the host: only the attribute records stay locked.
    EXPECT_EQ(p->fontArray.lockedPtr, nullptr);
    // Formats other than 1151 store an empty name at index 0, moving roman from index 0 to 1.
    const std::vector<std::string> want =
        f.id == 1151 ? std::vector<std::string>{"roman", "helvetica", "courier"}
                     : std::vector<std::string>{"", "roman", "helvetica", "courier"};
    EXPECT_EQ(FontNames(), want);
    WmlUnlockArrays(p);

    EXPECT_EQ(VwStreamSection(in, p), 0);
    std::vector<std::string> section;
    if (f.id != 1151) section.push_back("font 4 1 \"\"");
    section.insert(section.end(), {"font 1 2 \"roman\"", "font 2 3 \"helvetica\"",
                                   "font 3 4 \"courier\"", "option 32904"});
    // The list was cleared before the close and open, so equality also shows that neither of them
    // aborted, sent a font or set an option.
    EXPECT_EQ(calls, section);
    EXPECT_EQ(p->defaultCharAttr.font, f.id == 1151 ? 1 : 0);
    EXPECT_EQ(p->defaultCharAttr.size, 12);
    EXPECT_EQ(p->defaultCharAttr.layout, 0x22);
  }
}

TEST_F(StreamFixture, FileInformationNamesTheFirstFormatAlways) {
  ASSERT_EQ(VwStreamOpen(in, 1162, 0, info, p), 0);
  uint32_t w0, w1;
  std::memcpy(&w0, info, 4);
  std::memcpy(&w1, info + 4, 4);
  EXPECT_EQ(w0, 0x78u);
  EXPECT_EQ(w1, 0x14B00000u);
  EXPECT_EQ(info[8], 0xCC);  // bytes 8..23 are not written
  EXPECT_EQ(info[23], 0xCC);
  EXPECT_STREQ(reinterpret_cast<const char *>(info + 24), "Internet WML");
}

TEST_F(StreamFixture, UnknownFormatAbortsAndStoresNoFonts) {
  // The open still answers 0; the abort call is what reports the unknown id.
  EXPECT_EQ(VwStreamOpen(in, 1152, 0, info, p), 0);
  EXPECT_EQ(calls, std::vector<std::string>{"abort 461"});
  EXPECT_TRUE(FontNames().empty());
  EXPECT_EQ(p->curCharSet, 0);
  EXPECT_EQ(p->elemTop, -1);
  calls.clear();
  EXPECT_EQ(VwStreamSection(in, p), 0);
  // The font array is empty here, yet three fonts are sent: the section's entries do not depend on
  // the stored names.
  EXPECT_EQ(calls, (std::vector<std::string>{"font 1 2 \"roman\"", "font 2 3 \"helvetica\"",
                                             "font 3 4 \"courier\"", "option 32904"}));
  EXPECT_EQ(p->defaultCharAttr.font, 1);  // neither 1151 nor a character-set format
}

TEST_F(StreamFixture, FontTableFailureStillOpens) {
  // Fails just the next allocation. The first name, roman, is lost while the later two are stored,
  // so helvetica moves up to index 0.
  host.failAllocAt(host.counts().alloc + 1);
  EXPECT_EQ(VwStreamOpen(in, 1151, 0, info, p), 0);
  EXPECT_EQ(p->status, kStatusAllocFail);  // cleared by the next read
  EXPECT_EQ(p->docCharSet, 0x9000);
  EXPECT_EQ(FontNames(), (std::vector<std::string>{"helvetica", "courier"}));
}

}  // namespace

namespace {

// A host whose input could not be created (VwLocalUp stored null) gets
// answers, not a crash, from the calls that would read the input.
// WML navigation is on for a document whose open finds the option answered
// with a non-zero word; unanswered or 0, it is off.
TEST_F(StreamFixture, NavigationFollowsTheOptionAtEachOpen) {
  // 0x100 has a zero low byte, so cutting the answer to 8 bits would wrongly read as off. The last
  // case, unanswered after two that switched it on, shows that no earlier setting carries over.
  const struct {
    std::optional<uint32_t> answer;
    uint8_t on;
  } cases[] = {{std::nullopt, 0}, {0, 0}, {1, 1}, {0x100, 1}, {std::nullopt, 0}};
  for (const auto &c : cases) {
    host.setNavigationAnswer(c.answer);
    VwStreamOpen(in, 1151, 0, info, p);
    EXPECT_EQ(p->navigation, c.on) << (c.answer ? static_cast<int>(*c.answer) : -1);
    VwStreamClose(in, p);
  }
}

// Null stands in for the input throughout, and open also gets a null info buffer. Read answers 0,
// just as open and section do, while tell and seek answer -1 because they have no position to give
// or set.
TEST(StreamWithoutInput, CallsAnswerWithoutReading) {
  wmlhost::Host host;
  WmlProc *p = VwAllocProc();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(VwStreamOpen(nullptr, 1151, 0, nullptr, p), 0);
  ASSERT_EQ(VwStreamSection(nullptr, p), 0);
  EXPECT_EQ(VwStreamRead(nullptr, p), 0);
  uint8_t pos[8] = {};
  EXPECT_EQ(VwStreamTell(nullptr, pos), -1);
  EXPECT_EQ(VwStreamSeek(nullptr, pos), -1);
  VwStreamClose(nullptr, p);
  VwFreeProc(p);
  EXPECT_TRUE(host.checkLeaks());
}

}  // namespace
