// A filter instance over an in-memory deck, opened and sectioned by the
// recording host, for calling the formatting operations directly.
#ifndef FORMAT_FIXTURE_H
#define FORMAT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "format/format.h"
#include "wmlhost.h"

using Lines = std::vector<std::string>;

struct FormatTest : ::testing::Test {
  std::unique_ptr<wmlhost::Session> s;
  WmlProc *p = nullptr;

  // Opens a new session (the previous one, if any, is finished first).
  void Start(uint16_t format = 1151, std::string_view deck = "") {
    Finish();
    wmlhost::RunOptions options;
    options.format = format;
    s = std::make_unique<wmlhost::Session>(deck, options);
    ASSERT_TRUE(s->ready());
    s->open();
    s->section();
    s->clearTrace();
    p = s->proc();
  }
  void Finish() {
    if (!s) return;
    s->finish();
    for (const std::string &e : s->memoryErrors()) ADD_FAILURE() << e;
    s.reset();
    p = nullptr;
  }
  void SetUp() override { Start(); }
  void TearDown() override { Finish(); }

  // The trace lines since the last call.
  Lines Take() {
    Lines t = s->trace();
    s->clearTrace();
    return t;
  }

  static WmlCharAttr Attr(uint32_t style = 0, uint8_t size = 12, uint8_t layout = 0x22,
                          uint8_t font = 1, uint32_t state = 0) {
    WmlCharAttr a{};
    a.size = size;
    a.styleFlags = style;
    a.stateBits = state;
    a.font = font;
    a.layout = layout;
    return a;
  }
  uint16_t Intern(const WmlCharAttr &a) {
    const uint16_t i = WmlInternCharAttr(&a, p);
    EXPECT_NE(i, kNoIndex);
    return i;
  }
};

#endif  // FORMAT_FIXTURE_H
