// reader_test.cpp - the document reader's text path: characters that follow
// one another are gathered in a buffer and moved to their run when another
// routine comes; the blocks handed over are the same as if every character
// came on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "document.h"
#include "wmlfilter.h"

namespace {

using namespace wmlconv;

// Every block and row as one line of text: its marks, then each run.
class Recorder : public DocumentSink {
 public:
  std::string log;
  void block(const Block &b) override {
    describe(b);
    log += '\n';
  }
  void row(const Row &r) override {
    log += "row";
    for (const Cell &c : r.cells) {
      log += " |";
      for (const Block &b : c.blocks) describe(b);
    }
    log += '\n';
  }

 private:
  void describe(const Block &b) {
    log += b.kind == Block::preformatted ? "pre" : "p";
    if (b.continued) log += " continued";
    if (b.more) log += " more";
    for (const Inline &i : b.items) {
      switch (i.kind) {
        case Inline::Kind::lineBreak: log += " <br>"; break;
        case Inline::Kind::image: log += " <img " + b.imageOf(i).alt + ">"; break;
        case Inline::Kind::text:
          log += i.style.bold ? " <b " : " <";
          log += std::to_string(i.link) + ">" + std::string(b.textOf(i));
          break;
      }
    }
  }
};

constexpr uint32_t kShiftJis = 0x13A40000u;

// One routine call of a made-up deck: a character, or a change between them.
struct Step {
  enum What { character, bold, plain, paragraph, charset, table, cell, row, endTable } what;
  uint32_t value = 0;
};

// A long paragraph of every kind of character the filter sends (ASCII,
// two, three and four bytes in UTF-8, codes that are replaced, a surrogate
// pair), with bold words, a stretch of Shift-JIS codes, further paragraphs
// and a table, long enough to be cut into several parts.
std::vector<Step> Deck() {
  std::vector<Step> steps;
  const auto chars = [&](std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) steps.push_back({Step::character, c});
  };
  for (int i = 0; i < 9000; ++i) {
    chars({'w', 'o', 'r', 'd', ' '});
    if (i % 7 == 0) chars({0xE9, ' '});           // é
    if (i % 11 == 0) chars({0x65E5, 0x672C});      // 日本
    if (i % 13 == 0) chars({0xD83D, 0xDE00, ' '});  // a character past U+FFFF
    if (i % 17 == 0) chars({0x01, 0xFFFD, 0xDC00, '\t'});  // replaced, and a tab
    if (i % 29 == 0) {
      steps.push_back({Step::bold});
      chars({'b', 'o', 'l', 'd'});
      steps.push_back({Step::plain});
    }
    if (i % 1000 == 999) {
      steps.push_back({Step::charset, kShiftJis});
      for (int k = 0; k < 300; ++k) chars({0x82A0, 'A', 0x5C, 0x8140, 0xFFFF});
      steps.push_back({Step::charset, WML_HOST_UNICODE});
    }
    if (i % 4000 == 3999) steps.push_back({Step::paragraph});
  }
  steps.push_back({Step::table});
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 3000; ++k) chars({'c', 'e', 'l', 'l', 0xE9, ' '});
      steps.push_back({Step::cell});
    }
    steps.push_back({Step::row});
  }
  steps.push_back({Step::endTable});
  chars({'a', 'f', 't', 'e', 'r'});
  return steps;
}

// The deck's blocks, and the characters replaced; with `alone`, a routine
// that changes nothing comes between any two characters.
std::string Read(const std::vector<Step> &steps, bool alone, uint64_t &replaced) {
  Recorder sink;
  DocumentReader r(sink);
  r.SOTaggedRangeBegin(WML_RANGE_CARD, WML_POSITION_NONE, nullptr);
  r.SOTaggedRangeEnd(WML_RANGE_CARD, 0);
  for (const Step &s : steps) {
    switch (s.what) {
      case Step::character:
        r.SOEmitChar(s.value);
        if (alone) r.SOSetCharHeight(WML_HEIGHT_NORMAL);
        break;
      case Step::bold: r.SOSetProperty(WML_PROP_STYLE, WML_STYLE_BOLD, 1, 0); break;
      case Step::plain: r.SOSetProperty(WML_PROP_STYLE, WML_STYLE_BOLD, 0, 0); break;
      case Step::paragraph: r.SOEmitBreak(WML_BREAK_PARA, 0); break;
      case Step::charset: r.SOSetCharSet(s.value); break;
      case Step::table: r.SOTableBegin(); break;
      case Step::cell: r.SOEmitBreak(WML_BREAK_CELL, 0); break;
      case Step::row: r.SOEmitBreak(WML_BREAK_ROW, 0); break;
      case Step::endTable: r.SOTableEnd(); break;
    }
  }
  r.finish();
  replaced = r.replaced();
  return sink.log;
}

TEST(Reader, BufferedCharactersGiveTheBlocksOfCharactersOneByOne) {
  const std::vector<Step> steps = Deck();
  uint64_t replacedAlone = 0, replacedBuffered = 0;
  const std::string alone = Read(steps, true, replacedAlone);
  const std::string buffered = Read(steps, false, replacedBuffered);
  // The deck is cut into parts, and every kind of character was seen.
  ASSERT_NE(alone.find(" continued"), std::string::npos);
  ASSERT_NE(alone.find("\xE6\x97\xA5\xE6\x9C\xAC"), std::string::npos);  // 日本
  ASSERT_NE(alone.find("\xF0\x9F\x98\x80"), std::string::npos);          // U+1F600
  ASSERT_NE(alone.find("\xE3\x81\x82"), std::string::npos);              // あ, from Shift-JIS
  ASSERT_GT(replacedAlone, 0u);
  EXPECT_EQ(replacedBuffered, replacedAlone);
  if (buffered == alone) return;
  // Where they part, for the failure message.
  size_t at = 0;
  while (at < buffered.size() && at < alone.size() && buffered[at] == alone[at]) ++at;
  FAIL() << "the blocks differ at byte " << at << ":\nbuffered: "
         << buffered.substr(at > 80 ? at - 80 : 0, 200) << "\none by one: "
         << alone.substr(at > 80 ? at - 80 : 0, 200);
}

}  // namespace
