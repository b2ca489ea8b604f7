// The read loop given a save area it could not have written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "wmlhost.h"

namespace {

TEST(ReadLoop, StackTopOutOfRangeReadsAsAnEmptyStack) {
  for (int16_t top : {int16_t{-7}, int16_t{40}, int16_t{0x7FFF}}) {
    SCOPED_TRACE(top);
    wmlhost::Session s("<wml><card><p>a<b>b</b></p></card></wml>");
    ASSERT_TRUE(s.ready());
    s.open();
    s.section();
    std::vector<uint8_t> area(WML_SAVE_SIZE);
    s.getData(area.data());
    const int16_t bad = top;
    std::memcpy(area.data() + offsetof(WmlProc, elemTop), &bad, sizeof bad);
    s.setData(area.data());
    s.read();
    EXPECT_GE(s.proc()->elemTop, 0);  // the root entry was pushed afresh
    EXPECT_LT(s.proc()->elemTop, kElemMax);
    EXPECT_EQ(s.chars(), (std::vector<uint32_t>{'a', 'b'}));
    s.finish();
    EXPECT_TRUE(s.memoryErrors().empty());
  }
}

}  // namespace

namespace {

// A host that reads before opening the stream gets no memory fault: the
// record arrays were never set up, so nothing is stored in them.
TEST(ReadLoop, ReadBeforeOpenStoresNothing) {
  wmlhost::Session s(
      "<wml><card><p>a<b>b</b></p><table columns=\"1\"><tr><td>x</td></tr></table></card></wml>");
  ASSERT_TRUE(s.ready());
  s.read();
  EXPECT_EQ(s.proc()->charAttrArray.memHandle, 0u);
  EXPECT_EQ(s.proc()->tableArray.memHandle, 0u);
  // Nothing was asked of the host for the arrays, so nothing failed.
  for (const std::string &line : s.trace()) EXPECT_EQ(line.rfind("SOAbort", 0), std::string::npos);
  s.finish();
  EXPECT_TRUE(s.memoryErrors().empty());
}

}  // namespace
