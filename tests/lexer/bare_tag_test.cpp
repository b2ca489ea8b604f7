// The bare-name tag reader against the token reader: where it takes a tag,
// it leaves the token, the reading state, the text buffer, the input and the
// host memory exactly as WmlNextToken would; where it declines, it has done
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input/input.h"
#include "lexer/lexer.h"
#include "lexer_fixture.h"
#include "tables/wml_init.h"

namespace lexertest {
namespace {

struct BareCase {
  const char *name;
  std::string tag;  // read after the prefix, with "x" after it
  bool taken;       // whether the bare-name reader takes it
};

void PrintTo(const BareCase &c, std::ostream *os) { *os << c.name; }

// What the reading leaves that a later token or handler can see.
struct After {
  WmlToken tok{};
  uint16_t lastStartTag = 0, attrCount = 0, lastCharBytes = 0, dirty = 0, status = 0;
  uint32_t pos = 0;
  bool clean = false;
  std::string text;
  wmlhost::ServiceCounts counts;
};

After Snapshot(Lexer &lx, const WmlToken &tok) {
  After a;
  a.tok = tok;
  a.lastStartTag = lx.p->lastStartTag;
  a.attrCount = lx.p->attrCount;
  a.lastCharBytes = lx.p->lastCharBytes;
  a.dirty = lx.p->lexDirtyText;
  a.clean = lx.p->lexCleanText == lx.text();
  a.status = lx.p->status;
  a.pos = WmlInputTell(lx.p->input);
  a.text.assign(lx.text(), 1023);
  a.counts = lx.host().counts();
  return a;
}

// Reads `prefix` token by token (as the read loop would before the tag),
// with a start tag read first so that the last start tag is not 0.
void ReadPrefix(Lexer &lx, const std::string &prefix) {
  for (size_t i = 0; i <= prefix.size() + 1; ++i) {
    if (WmlInputTell(lx.p->input) >= 3 + prefix.size()) return;
    lx.Next();
  }
}

class BareTag : public ::testing::TestWithParam<BareCase> {};

TEST_P(BareTag, TakesWhatTheTokenReaderReadsTheSame) {
  const BareCase &c = GetParam();
  // After a fresh text buffer, after a reference that wrote into it, and
  // after another tag.
  for (const std::string prefix : {"", "&amp;", "<a href=\"u\" title=\"t\">"}) {
    const std::string deck = "<i>" + prefix + c.tag + "x";
    SCOPED_TRACE("prefix \"" + prefix + "\"");
    // One instance at a time: the host services go to the newest.
    After fast, slow, before;
    Tok fastNext, slowNext;
    bool took = false;
    {
      Lexer bare(deck);
      ReadPrefix(bare, prefix);
      ASSERT_EQ(WmlInputTell(bare.p->input), 3 + prefix.size());
      before = Snapshot(bare, WmlToken{});
      WmlToken tok{};
      took = WmlTakeBareTag(&tok, bare.text(), bare.p);
      fast = Snapshot(bare, took ? tok : WmlToken{});
      fastNext = bare.Next();
    }
    EXPECT_EQ(took, c.taken);
    if (!took) {
      EXPECT_EQ(fast.pos, before.pos);
      EXPECT_TRUE(fast.text == before.text) << "text buffer written";
      EXPECT_EQ(fast.counts.alloc, before.counts.alloc);
      EXPECT_EQ(fast.counts.lock, before.counts.lock);
      continue;
    }
    {
      Lexer general(deck);
      ReadPrefix(general, prefix);
      WmlToken want{};
      uint16_t code = 0;
      WmlNextToken(&want, &code, general.text(), general.p);
      slow = Snapshot(general, want);
      slowNext = general.Next();
    }
    EXPECT_EQ(fast.tok.tagId, slow.tok.tagId);
    EXPECT_EQ(fast.tok.kind, slow.tok.kind);
    EXPECT_EQ(fast.tok.charAttrIndex, slow.tok.charAttrIndex);
    EXPECT_EQ(fast.tok.formatIndex, slow.tok.formatIndex);
    EXPECT_EQ(fast.lastStartTag, slow.lastStartTag);
    EXPECT_EQ(fast.attrCount, slow.attrCount);
    EXPECT_EQ(fast.lastCharBytes, slow.lastCharBytes);
    EXPECT_EQ(fast.dirty, slow.dirty);
    EXPECT_EQ(fast.clean, slow.clean);
    EXPECT_EQ(fast.status, slow.status);
    EXPECT_EQ(fast.pos, slow.pos);
    EXPECT_TRUE(fast.text == slow.text) << "text buffers differ";
    EXPECT_EQ(fast.counts.alloc, slow.counts.alloc);
    EXPECT_EQ(fast.counts.lock, slow.counts.lock);
    EXPECT_EQ(fast.counts.unlock, slow.counts.unlock);
    EXPECT_EQ(fast.counts.free, slow.counts.free);
    // The next token reads the same either way.
    EXPECT_EQ(fastNext, slowNext);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, BareTag,
    ::testing::Values(
        // Names of tables and the like, in any case, and other known and
        // unknown names.
        BareCase{"td", "<td>", true}, BareCase{"td_end_capitals", "</TD>", true},
        BareCase{"tr_mixed_case", "<tR>", true}, BareCase{"table_end", "</table>", true},
        BareCase{"p", "<p>", true}, BareCase{"br_slash", "<br/>", true},
        BareCase{"td_slash", "<td/>", true}, BareCase{"b", "<b>", true},
        BareCase{"img_bare", "<img>", true}, BareCase{"unknown", "<tdx>", true},
        BareCase{"digits", "<h1>", true}, BareCase{"meta_end", "</meta>", true},
        // Left to the token reader: META start tags, attributes, spaces,
        // comments, empty names, an end tag's slash form, cut tags.
        BareCase{"meta", "<meta>", false}, BareCase{"meta_capitals", "<META/>", false},
        BareCase{"space_after_name", "<td >", false}, BareCase{"attribute", "<td align=\"left\">", false},
        BareCase{"space_before_name", "< td>", false}, BareCase{"comment", "<!-- c -->", false},
        BareCase{"empty", "<>", false}, BareCase{"empty_end", "</>", false},
        BareCase{"end_slash", "</td/>", false}, BareCase{"slash_not_closed", "<br/x", false},
        BareCase{"high_byte_in_name", "<t\xe9>", false}, BareCase{"cut_by_lt", "<td<b>", false},
        BareCase{"long_name", "<" + std::string(40, 'a') + ">", false}));

// A tag at the end of the buffer, its '>' not yet read, is left whole.
TEST(BareTagBuffer, LeavesATagCutByTheBufferEnd) {
  std::string deck(1024 - 3, 'a');
  deck += "<td>x";
  Lexer lx(deck, 1151, 1);
  for (int i = 0; i < 1021; ++i) lx.Next();
  ASSERT_EQ(WmlInputTell(lx.p->input), 1021u);
  WmlToken tok{};
  const wmlhost::ServiceCounts before = lx.host().counts();
  EXPECT_FALSE(WmlTakeBareTag(&tok, lx.text(), lx.p));
  EXPECT_EQ(WmlInputTell(lx.p->input), 1021u);
  EXPECT_EQ(lx.host().counts().alloc, before.alloc);
  EXPECT_EQ(lx.Next(), Start(kTagTd));
}

}  // namespace
}  // namespace lexertest
