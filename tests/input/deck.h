// deck.h - a filter instance over an in-memory deck, for the decoder tests.
//
// The instance comes from the real entry points (VwAllocProc, VwLocalUp) on
// a checking host; SOSetCharSet and SOEmitChar are recorded as trace lines.
// The decoder is then driven directly, with the character set the test names
// as both the document set and the current set.
#ifndef INPUT_TEST_DECK_H
#define INPUT_TEST_DECK_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wml.h"
#include "wmlhost.h"

namespace inputtest {

inline std::string TraceLine(const char *routine, uint32_t arg) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s 0x%x", routine, arg);
  return buf;
}

class Deck {
 public:
  explicit Deck(std::string_view bytes, uint16_t charSet = kCsAscii,
                std::optional<uint32_t> bufferKb = std::nullopt) {
    host_.setBufferKb(bufferKb);
    file_ = wmlhost::File::fromBytes(bytes);
    p = VwAllocProc();
    if (p == nullptr) return;
    VwLocalUp(file_->handle(), &in, p);
    VwSetUser(reinterpret_cast<uint64_t>(this), 0, p);
    VwSetSoRtn(kRtnSOSetCharSet, reinterpret_cast<WmlRoutine>(&SetCharSet), p);
    VwSetSoRtn(kRtnSOEmitChar, reinterpret_cast<WmlRoutine>(&EmitChar), p);
    p->input = in;
    p->docCharSet = charSet;
    p->curCharSet = charSet;
  }
  ~Deck() {
    HostFile f = nullptr;
    if (in != nullptr) VwLocalDown(in, &f);
    if (p != nullptr) VwFreeProc(p);
    EXPECT_TRUE(host_.checkLeaks());
  }
  Deck(const Deck &) = delete;
  Deck &operator=(const Deck &) = delete;

  bool ready() const { return p != nullptr && in != nullptr; }
  wmlhost::File &file() { return *file_; }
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
  std::vector<std::string> trace;

 private:
  static Deck *Of(uint64_t user1) { return reinterpret_cast<Deck *>(user1); }
  static int32_t SetCharSet(uint32_t code, uint64_t user1, uint64_t) {
    Of(user1)->trace.push_back(TraceLine("SOSetCharSet", code));
    return 0;
  }
  static int32_t EmitChar(uint32_t code, uint64_t user1, uint64_t) {
    Of(user1)->trace.push_back(TraceLine("SOEmitChar", code));
    return 0;
  }

  wmlhost::Host host_;  // current for the deck's lifetime
  std::unique_ptr<wmlhost::File> file_;
};

}  // namespace inputtest

#endif  // INPUT_TEST_DECK_H
