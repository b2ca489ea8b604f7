// deck.h - a filter instance over an in-memory deck, for the decoder tests.
//
// The instance is a recording host's session (checking memory, trace lines
// of every output routine).  The decoder is driven directly, without opening
// the stream, with the character set a test names as both the document set
// and the current set.
#ifndef INPUT_TEST_DECK_H
#define INPUT_TEST_DECK_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "input/input.h"
#include "wmlhost.h"

namespace inputtest {

class Deck {
 public:
  explicit Deck(std::string_view bytes, uint16_t charSet = kCsAscii,
                std::optional<uint32_t> bufferKb = std::nullopt)
      : session_(bytes, Options(bufferKb)) {
    if (!session_.ready()) return;
    p = session_.proc();
    in = session_.input();
    p->input = in;
    p->docCharSet = charSet;
    p->curCharSet = charSet;
  }
  ~Deck() {
    session_.finish();
    EXPECT_TRUE(session_.memoryErrors().empty());
  }
  Deck(const Deck &) = delete;
  Deck &operator=(const Deck &) = delete;

  bool ready() const { return p != nullptr && in != nullptr; }
  wmlhost::File &file() { return session_.file(); }
  const std::vector<std::string> &trace() const { return session_.trace(); }
  uint32_t tell() const { return WmlInputTell(in); }

  // Every code up to the end of input (the -1 not included).
  std::vector<uint16_t> readAll() {
    std::vector<uint16_t> codes;
    for (int guard = 0; guard < 1 << 16; ++guard) {
      const int c = WmlGetChar(p);
      EXPECT_EQ(c, static_cast<int16_t>(c)) << "not a sign-extended 16-bit code";
      if (c == -1) break;
      codes.push_back(static_cast<uint16_t>(c));
    }
    return codes;
  }

  // As readAll, but every character is given back once and read again: the
  // give-back must return exactly to where the character began (whole, never
  // part of it), and the second read must yield the same code.  At the end of
  // input nothing is given back.
  std::vector<uint16_t> readGivingBack() {
    std::vector<uint16_t> codes;
    for (int guard = 0; guard < 1 << 16; ++guard) {
      const uint32_t before = tell();
      const int c = WmlGetChar(p);
      WmlUngetChar(p);
      if (c == -1) {
        EXPECT_EQ(tell(), before) << "give-back after the end of input";
        break;
      }
      EXPECT_EQ(tell(), before) << "code 0x" << std::hex << (c & 0xFFFF) << " at " << std::dec
                                << before << " not given back whole";
      EXPECT_EQ(WmlGetChar(p), c) << "re-read at " << before;
      codes.push_back(static_cast<uint16_t>(c));
    }
    return codes;
  }

  WmlProc *p = nullptr;
  WmlInput *in = nullptr;

 private:
  static wmlhost::RunOptions Options(std::optional<uint32_t> bufferKb) {
    wmlhost::RunOptions o;
    o.bufferKb = bufferKb;
    return o;
  }

  wmlhost::Session session_;
};

}  // namespace inputtest

#endif  // INPUT_TEST_DECK_H
