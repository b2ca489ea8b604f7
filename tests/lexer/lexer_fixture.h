// lexer_fixture.h - a filter instance over a memory deck, for driving the
// token reader and the word readers directly.
#ifndef WML_TESTS_LEXER_FIXTURE_H
#define WML_TESTS_LEXER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.h"
#include "lexer/lexer.h"
#include "wmlhost.h"

namespace lexertest {

// One token as the read loop sees it.  `text` is compared for references
// only (for a tag it holds the echo, which matters only when empty).
struct Tok {
  uint8_t kind = 0;
  uint8_t tagId = 0;
  uint16_t code = 0;
  std::string text;
  std::vector<std::pair<uint16_t, int32_t>> attrs;  // {attrId, valuePos}

  bool operator==(const Tok &o) const {
    const bool refs = (kind & (kTokEntity | kTokNumRef)) != 0;
    return kind == o.kind && tagId == o.tagId && code == o.code && attrs == o.attrs &&
           (!refs || text == o.text);
  }
};

inline std::string Printable(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

inline std::ostream &operator<<(std::ostream &os, const Tok &t) {
  os << "{kind 0x" << std::hex << int(t.kind) << " tag " << std::dec << int(t.tagId) << " code 0x"
     << std::hex << t.code << std::dec;
  if (t.kind & (kTokEntity | kTokNumRef)) os << " text \"" << Printable(t.text) << "\"";
  for (const auto &a : t.attrs) os << " " << a.first << "@" << a.second;
  return os << "}";
}

inline Tok Ch(uint16_t code) { return Tok{kTokChar, 0, code, {}, {}}; }
inline Tok Ent(uint16_t code, std::string literal) {
  return Tok{kTokEntity, 0, code, std::move(literal), {}};
}
inline Tok Num(std::string digits) { return Tok{kTokNumRef, 0, 0, std::move(digits), {}}; }
inline Tok Start(uint8_t id, std::vector<std::pair<uint16_t, int32_t>> attrs = {}) {
  return Tok{kTokStart, id, 0, {}, std::move(attrs)};
}
inline Tok StartSlash(uint8_t id) { return Tok{kTokStart | kTokSlash, id, 0, {}, {}}; }
inline Tok End(uint8_t id) { return Tok{kTokEnd, id, 0, {}, {}}; }
inline Tok Empty() { return Tok{}; }
// A tag whose echo was emptied: the read loop takes it as the character '<'.
inline Tok LtChar(uint8_t id) { return Tok{kTokStart | kTokChar, id, '<', {}, {}}; }

// Byte strings with embedded zeros or high bytes.
inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// A filter instance reading `deck` in the given format (and input buffer
// size, when given), opened and sectioned by the recording host, with a
// locked 1024-byte text block for the token reader.  The destructor
// releases everything and fails the test on any host-memory misuse or leak.
class Lexer {
 public:
  explicit Lexer(std::string_view deck, uint16_t format = 1151,
                 std::optional<uint32_t> bufferKb = std::nullopt)
      : session_(deck, Options(format, bufferKb)) {
    EXPECT_TRUE(session_.ready());
    session_.open();
    session_.section();
    p = session_.proc();
    p->input = session_.input();
    text_ = static_cast<char *>(WmlAllocLocked(kTextBlockSize, &textHandle_, &p->status));
    EXPECT_NE(text_, nullptr);
    session_.clearTrace();
  }
  ~Lexer() {
    WmlFreeLocked(textHandle_);
    session_.finish();
    for (const std::string &e : session_.memoryErrors()) ADD_FAILURE() << e;
  }
  Lexer(const Lexer &) = delete;
  Lexer &operator=(const Lexer &) = delete;

  // One call of the token reader.
  Tok Next() {
    WmlToken tok;
    uint16_t code = 0xBEEF;
    WmlNextToken(&tok, &code, text_, p);
    Tok t{tok.kind, tok.tagId, code, text_, {}};
    if (tok.kind & (kTokStart | kTokEnd))
      for (uint16_t i = 0; i < p->attrCount; ++i)
        t.attrs.emplace_back(p->attrList[i].attrId, p->attrList[i].valuePos);
    last_ = tok;
    return t;
  }
  const WmlToken &lastToken() const { return last_; }

  // Tokens up to the end of input, as the read loop acts on them: a token
  // read while `status` became non-zero is not kept.  Fails the test when
  // the reader does not come to the end within one token per input byte.
  std::vector<Tok> All(size_t byteCount) {
    std::vector<Tok> out;
    for (size_t i = 0; i <= byteCount + 1; ++i) {
      const Tok t = Next();
      if (p->status != 0) return out;
      out.push_back(t);
    }
    ADD_FAILURE() << "no end of input after " << byteCount + 2 << " tokens";
    return out;
  }

  // Output-routine calls since the reader was set up.
  const std::vector<std::string> &trace() const { return session_.trace(); }
  wmlhost::Host &host() { return session_.host(); }
  char *text() { return text_; }

  WmlProc *p = nullptr;

 private:
  static wmlhost::RunOptions Options(uint16_t format, std::optional<uint32_t> bufferKb) {
    wmlhost::RunOptions o;
    o.format = format;
    o.bufferKb = bufferKb;
    return o;
  }

  wmlhost::Session session_;
  uint64_t textHandle_ = 0;
  char *text_ = nullptr;
  WmlToken last_{};
};

// Tokens of a whole deck.
inline std::vector<Tok> Tokens(std::string_view deck, uint16_t format = 1151) {
  Lexer lx(deck, format);
  return lx.All(deck.size());
}

}  // namespace lexertest

#endif  // WML_TESTS_LEXER_FIXTURE_H
