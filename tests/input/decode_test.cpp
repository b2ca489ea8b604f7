// Character decoding: bytes to codes in every set, shift functions and escape
// sequences with their announcements, UTF-8 in the Unicode sets, give-back of
// whole characters, the end of input, and characters split by a refill.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "deck.h"
#include "input/input.h"

namespace {

using namespace std::string_view_literals;
using inputtest::Deck;
using Codes = std::vector<uint16_t>;
using Trace = std::vector<std::string>;

struct CodeCase {
  const char *name;
  uint16_t charSet;
  std::string_view bytes;
  Codes codes;
};

// Decoding that changes no state: no announcement is expected.
const CodeCase kCodeCases[] = {
    // Shift-JIS: lead bytes 0x81-0x9F and 0xE0-0xFC; any byte completes a pair.
    {"sjis_pair", kCsShiftJis, "\x82\xA0" "a"sv, {0x82A0, 'a'}},
    {"sjis_lead_ranges", kCsShiftJis, "\x81\x40\x9F\x40\xE0\x40\xFC\x40"sv,
     {0x8140, 0x9F40, 0xE040, 0xFC40}},
    {"sjis_not_leads", kCsShiftJis, "\x80\xA0\xDF\xFD"sv, {0x80, 0xA0, 0xDF, 0xFD}},
    {"sjis_markup_trail", kCsShiftJis, "\x81<a"sv, {0x813C, 'a'}},
    {"sjis_lead_at_end", kCsShiftJis, "a\x82"sv, {'a', 0x82FF}},
    // EUC-JP arrives as Shift-JIS codes.
    {"eucjp_pair", kCsEucJp, "\xA4\xA2"sv, {0x82A0}},
    {"eucjp_row_5f", kCsEucJp, "\xDF\xA1"sv, {0xE040}},
    {"eucjp_row_60", kCsEucJp, "\xE0\xA1"sv, {0xE09F}},
    {"eucjp_row_30", kCsEucJp, "\xB0\xA1"sv, {0x889F}},
    {"eucjp_not_leads", kCsEucJp, "\x8E\xA0\xFF" "a"sv, {0x8E, 0xA0, 0xFF, 'a'}},
    // A trail below 0x80 is negative after the offset; the compare is signed.
    {"eucjp_low_trail", kCsEucJp, "\xA1\x41"sv, {0x81E0}},
    {"eucjp_lead_at_end", kCsEucJp, "\xA4"sv, {0x82FD}},
    // EUC-JP single shifts: SS2 and a half-width katakana byte give that
    // byte; SS3 and a JIS X 0212 pair give the geta mark.  Any other byte
    // after a single shift leaves it a plain byte and is read on its own.
    {"eucjp_ss2_kana", kCsEucJp, "\x8E\xB1<\x8E\xA1\x8E\xDF"sv, {0xB1, '<', 0xA1, 0xDF}},
    {"eucjp_ss2_not_kana", kCsEucJp, "\x8E\xE0\xA1\x8E<"sv, {0x8E, 0xE09F, 0x8E, '<'}},
    {"eucjp_ss3_pair", kCsEucJp, "\x8F\xB0\xA1/\x8F\xA1\xFE"sv, {0x81AC, '/', 0x81AC}},
    {"eucjp_ss3_bad_second", kCsEucJp, "\x8F\xB0\xFF"sv, {0x8F, 0x88FD}},
    {"eucjp_ss3_bad_first", kCsEucJp, "\x8F" "a"sv, {0x8F, 'a'}},
    {"eucjp_shifts_at_end", kCsEucJp, "\x8F\xB0"sv, {0x8F, 0x88FD}},
    {"eucjp_ss2_at_end", kCsEucJp, "a\x8E"sv, {'a', 0x8E}},
    // JIS X 0208 as the current set: every byte starts a pair.
    {"jis_pairs", kCsJis0208, "\x24\x22\x30\x21"sv, {0x82A0, 0x889F}},
    {"jis_outside_rows", kCsJis0208, "\x0A\x21"sv, {0x009F}},
    {"jis_lead_at_end", kCsJis0208, "\x24"sv, {0x827D}},
    // Big5: 0xA1-0xC6 and 0xC9-0xF9.
    {"big5_pairs", kCsBig5, "\xA1\x40\xC6\xFE\xC9\x40\xF9\xFE"sv, {0xA140, 0xC6FE, 0xC940, 0xF9FE}},
    {"big5_gap", kCsBig5, "\xC7" "a\xC8" "b\xA0\xFA"sv, {0xC7, 'a', 0xC8, 'b', 0xA0, 0xFA}},
    // GB 2312: 0xA1-0xA9 and 0xB0-0xF7.
    {"gb_pairs", kCsGb2312, "\xA1\xA1\xA9\xA1\xB0\xA1\xF7\xFE"sv, {0xA1A1, 0xA9A1, 0xB0A1, 0xF7FE}},
    {"gb_not_leads", kCsGb2312, "\xA0\xAA\xAF\xF8"sv, {0xA0, 0xAA, 0xAF, 0xF8}},
    // Korean: 0xA1-0xAC, 0xB0-0xC8 and 0xCA-0xFD.
    {"korean_pairs", kCsKorean, "\xA1\xA1\xAC\xA1\xB0\xA1\xC8\xA1\xCA\xA1\xFD\xA1"sv,
     {0xA1A1, 0xACA1, 0xB0A1, 0xC8A1, 0xCAA1, 0xFDA1}},
    {"korean_not_leads", kCsKorean, "\xA0\xAD\xAF\xC9\xFE"sv, {0xA0, 0xAD, 0xAF, 0xC9, 0xFE}},
    // Sets decoded only through escape sequences deliver single bytes.
    {"chinese_euc_single", kCsChineseEuc, "\xB0\xA1"sv, {0xB0, 0xA1}},
    {"iso2022jp_single", kCsIso2022Jp, "\x24\x22"sv, {0x24, 0x22}},
    // The C1 table applies in 0x9000 and 0x1000 only.
    {"c1_ascii", kCsAscii, "\x93\x80\x84\x88\x9F\x8D"sv, {0x201C, 0, 0x201D, 0x2038, 0x0178, 0}},
    {"c1_unicode", kCsUnicode, "\x93\x80"sv, {0x201C, 0}},
    {"latin1_c1_bytes", 0x800C, "\x93\x80"sv, {0x93, 0x80}},
    {"latin1_no_utf8", 0x800C, "\xC3\xA9"sv, {0xC3, 0xA9}},
    {"controls_and_zero", kCsAscii, "\t\n\r\0\x7F"sv, {'\t', '\n', '\r', 0, 0x7F}},
    // UTF-8 in the Unicode sets.
    {"utf8_two_bytes", kCsAscii, "\xC2\x80\xC3\xA9\xDF\xBF"sv, {0x0080, 0x00E9, 0x07FF}},
    {"utf8_three_bytes", kCsUnicode, "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEF\xBF\xBD"sv,
     {0x0800, 0x20AC, 0xD7FF, 0xFFFD}},
    {"utf8_fffe_kept", kCsAscii, "\xEF\xBF\xBE"sv, {0xFFFE}},
    {"utf8_ffff_replaced", kCsAscii, "\xEF\xBF\xBF"sv, {0xFFFD}},
    {"utf8_four_bytes", kCsAscii, "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"sv,
     {0xFFFD, 0xFFFD, 0xFFFD}},
    {"utf8_lone_continuations", kCsAscii, "\x85\xA0\xBF"sv, {0x2026, 0xA0, 0xBF}},
    {"utf8_cut_by_ascii", kCsAscii, "\xC3" "a\xE2\x82" "b"sv, {0xC3, 'a', 0xE2, 0x201A, 'b'}},
    {"utf8_cut_by_lead", kCsAscii, "\xE2\xC3\xA9"sv, {0xE2, 0xE9}},
    {"utf8_overlong", kCsAscii, "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\x80"sv,
     {0xC0, 0xAF, 0xC1, 0xBF, 0xE0, 0, 0xAF, 0xF0, 0, 0, 0}},
    {"utf8_surrogate", kCsAscii, "\xED\xA0\x80"sv, {0xED, 0xA0, 0}},
    {"utf8_beyond_10ffff", kCsAscii, "\xF4\x90\x80\x80\xF5\x80"sv, {0xF4, 0, 0, 0, 0xF5, 0}},
    {"utf8_cut_by_end", kCsAscii, "a\xF0\x9F\x98"sv, {'a', 0xF0, 0x0178, 0x02DC}},
};

void PrintTo(const CodeCase &c, std::ostream *os) { *os << c.name; }

class DecodeCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(DecodeCodes, BytesGiveTheseCodes) {
  const CodeCase &c = GetParam();
  Deck d(c.bytes, c.charSet);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(d.readAll(), c.codes);
  EXPECT_TRUE(d.trace().empty());
  EXPECT_EQ(d.p->curCharSet, c.charSet);
}

TEST_P(DecodeCodes, EveryCharacterIsGivenBackWhole) {
  const CodeCase &c = GetParam();
  Deck d(c.bytes, c.charSet);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(d.readGivingBack(), c.codes);
}

INSTANTIATE_TEST_SUITE_P(Sets, DecodeCodes, testing::ValuesIn(kCodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Decode, DoubleByteCodesAreNegative) {
  Deck d("\x82\xA0" "a"sv, kCsShiftJis);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(WmlGetChar(d.p), 0x82A0 - 0x10000);
  EXPECT_EQ(WmlGetChar(d.p), 'a');
}

// ---------------------------------------------------------------------------
// Shift functions and escape sequences.

struct ShiftCase {
  const char *name;
  uint16_t docSet;
  std::string_view bytes;
  Codes codes;
  Trace trace;
  uint16_t cur, g1, g2, g3;  // shift state after the deck
  uint16_t lexFlags;         // decoder bits of lexFlags after the deck
};

const ShiftCase kShiftCases[] = {
    {"jis_in_and_out", kCsIso2022Jp, "\x1b$B\x24\x22\x30\x21\x1b(Bx"sv,
     {0, 0x82A0, 0x889F, 0, 'x'},
     {"SOSetCharSet 0x13a40000", "SOSetCharSet 0xf0c0000"},
     kCsIso2022Jp, kCsJis0208, 0, 0, 0},
    {"jis_at_sign", kCsAscii, "\x1b$@\x24\x22"sv, {0, 0x82A0}, {"SOSetCharSet 0x13a40000"},
     kCsJis0208, kCsJis0208, 0, 0, 0},
    {"roman_then_back", kCsShiftJis, "\x1b(Ja\x1b(B"sv, {0, 'a', 0},
     {"SOSetCharSet 0x14b00000", "SOSetCharSet 0x13a40000"}, kCsShiftJis, 0x9002, 0, 0, 0},
    {"back_to_document_announces", kCsAscii, "\x1b(B"sv, {0}, {"SOSetCharSet 0x14b00000"},
     kCsAscii, 0, 0, 0, 0},
    // A designation alone switches nothing; SO invokes it, SI leaves it.
    {"korean_designate_then_shift", kCsAscii, "\x1b$)C\x0e\xB0\xA1\x0f\xB0"sv,
     {0, 0, 0xB0A1, 0, 0xB0},
     {"SOSetCharSet 0x13b50000", "SOSetCharSet 0x14b00000"}, kCsAscii, kCsKorean, 0, 0,
     kLexReturnAtBreak},
    {"gb_designate_then_shift", kCsAscii, "\x1b$)A\x0e\xB0\xA1"sv, {0, 0, 0xB0A1},
     {"SOSetCharSet 0x13a80000"}, kCsGb2312, kCsGb2312, 0, 0, 0},
    {"big5_g1_designation", kCsAscii, "\x1b$)G\x0e\xA1\x40"sv, {0, 0, 0xA140},
     {"SOSetCharSet 0x13b60000"}, kCsBig5, kCsBig5, 0, 0, 0},
    {"designation_removed", kCsAscii, "\x1b$)C\x1b$)E\x0e\xB0\xA1"sv, {0, 0, 0, 0xB0, 0xA1},
     {"SOSetCharSet 0x14b00000"}, 0, 0, 0, 0, kLexReturnAtBreak},
    {"shift_out_without_g1", kCsShiftJis, "\x0e\x82\xA0"sv, {0, 0x82, 0xA0},
     {"SOSetCharSet 0x14b00000"}, 0, 0, 0, 0, 0},
    // Single shifts: invoke g2 or g3 when designated, and ask for the return
    // after one character either way.
    {"single_shift_2_without_g2", kCsAscii, "\x1bNa"sv, {0, 'a'}, {}, kCsAscii, 0, 0, 0,
     kLexReturnAfterChar},
    {"single_shift_2", kCsAscii, "\x1b$*H\x1bN\xA1\x40"sv, {0, 0, 0xA140},
     {"SOSetCharSet 0x13b60000"}, kCsBig5, 0, kCsBig5, 0, kLexReturnAfterChar},
    {"single_shift_3", kCsAscii, "\x1b$+M\x1bO\xA1\x40"sv, {0, 0, 0xA140},
     {"SOSetCharSet 0x13b60000"}, kCsBig5, 0, 0, kCsBig5, kLexReturnAfterChar},
    {"single_shift_3_without_g3", kCsAscii, "\x1b$*H\x1bO"sv, {0, 0}, {}, kCsAscii, 0, kCsBig5,
     0, kLexReturnAfterChar},
    {"return_bits_accumulate", kCsAscii, "\x1bN\x1b$)C"sv, {0, 0}, {}, kCsAscii, kCsKorean, 0,
     0, kLexReturnAfterChar | kLexReturnAtBreak},
    // Unknown sequences: only the ESC is consumed.
    {"unknown_four_letters", kCsAscii, "\x1bWXYZ!"sv, {0, 'W', 'X', 'Y', 'Z', '!'}, {},
     kCsAscii, 0, 0, 0, 0},
    {"unknown_after_known_prefix", kCsAscii, "\x1b$)Zq"sv, {0, '$', ')', 'Z', 'q'}, {},
     kCsAscii, 0, 0, 0, 0},
    {"escape_escape", kCsAscii, "\x1b\x1b(B"sv, {0, 0}, {"SOSetCharSet 0x14b00000"}, kCsAscii,
     0, 0, 0, 0},
    // Sequences cut by the end of input.
    {"ends_with_single_shift", kCsAscii, "\x1bN"sv, {0}, {}, kCsAscii, 0, 0, 0,
     kLexReturnAfterChar},
    {"ends_with_escape_and_byte", kCsAscii, "\x1bx"sv, {0, 'x'}, {}, kCsAscii, 0, 0, 0, 0},
    {"ends_inside_sequence", kCsAscii, "\x1b$)"sv, {0, '$', ')'}, {}, kCsAscii, 0, 0, 0, 0},
    {"ends_with_escape", kCsAscii, "\x1b"sv, {0}, {}, kCsAscii, 0, 0, 0, 0},
};

void PrintTo(const ShiftCase &c, std::ostream *os) { *os << c.name; }

class DecodeShifts : public testing::TestWithParam<ShiftCase> {};

TEST_P(DecodeShifts, CodesAnnouncementsAndState) {
  const ShiftCase &c = GetParam();
  Deck d(c.bytes, c.docSet);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(d.readAll(), c.codes);
  EXPECT_EQ(d.trace(), c.trace);
  EXPECT_EQ(d.p->curCharSet, c.cur);
  EXPECT_EQ(d.p->g1CharSet, c.g1);
  EXPECT_EQ(d.p->g2CharSet, c.g2);
  EXPECT_EQ(d.p->g3CharSet, c.g3);
  EXPECT_EQ(d.p->lexFlags, c.lexFlags);
  EXPECT_EQ(d.p->docCharSet, c.docSet);
}

TEST_P(DecodeShifts, EveryCharacterIsGivenBackWhole) {
  const ShiftCase &c = GetParam();
  Deck d(c.bytes, c.docSet);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(d.readGivingBack(), c.codes);
}

INSTANTIATE_TEST_SUITE_P(Escapes, DecodeShifts, testing::ValuesIn(kShiftCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Decode, OtherLexerBitsAreKept) {
  Deck d("\x1bN\x1b$)C"sv);
  ASSERT_TRUE(d.ready());
  d.p->lexFlags = 6;
  d.readAll();
  EXPECT_EQ(d.p->lexFlags, 6 | kLexReturnAfterChar | kLexReturnAtBreak);
}

TEST(Decode, ConsumedBytesOfEachKind) {
  // ESC $ B (3), pair (2), SI (1), unknown ESC (1, the rest read again),
  // 'Z' (1), SO (1), a zero byte (1), end (0); the shifts and escapes are
  // marked as such, the zero byte, which also reads as 0, is not.
  Deck d("\x1b$B\x24\x22\x0f\x1bZ\x0e\x00"sv, kCsIso2022Jp);
  ASSERT_TRUE(d.ready());
  const struct {
    uint16_t bytes;
    bool shift;
  } expected[] = {{3, true}, {2, false}, {1, true}, {1, true}, {1, false}, {1, true}, {1, false}};
  for (const auto &e : expected) {
    WmlGetChar(d.p);
    EXPECT_EQ(d.p->lastCharBytes & ~kWmlLastCharShift, e.bytes);
    EXPECT_EQ(WmlLastCharWasShift(d.p), e.shift) << e.bytes;
  }
  EXPECT_EQ(WmlGetChar(d.p), -1);
  EXPECT_EQ(d.p->lastCharBytes, 0);
  EXPECT_FALSE(WmlLastCharWasShift(d.p));
}

// A give-back gives back the last character read once: a second one before
// the next read gives back nothing.
TEST(Decode, ACharacterIsGivenBackOnce) {
  Deck d("a\x82\xA0" "b"sv, kCsShiftJis);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(WmlGetChar(d.p), 'a');
  EXPECT_EQ(static_cast<uint16_t>(WmlGetChar(d.p)), 0x82A0);
  WmlUngetChar(d.p);
  WmlUngetChar(d.p);
  EXPECT_EQ(d.tell(), 1u);
  EXPECT_EQ(static_cast<uint16_t>(WmlGetChar(d.p)), 0x82A0);
  EXPECT_EQ(WmlGetChar(d.p), 'b');
}

// A four-byte UTF-8 sequence is one U+FFFD to every reader, and its code
// point stays for the places that send it whole, also when it is given back
// and read again and when a refill of a 1 KB buffer cuts it; any other
// U+FFFD (U+FFFF, a written U+FFFD) has none.
TEST(Decode, CharactersPastFfffKeepTheirCodePoint) {
  const std::string_view tail =
      "\xF0\x9F\x98\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF" "a"sv;
  struct Char {
    uint16_t code;
    uint32_t wide;
  };
  const Char chars[] = {{0xFFFD, 0x1F600}, {0xFFFD, 0}, {0xFFFD, 0x10000},
                        {0xFFFD, 0},       {0xFFFD, 0x10FFFF}, {'a', 0}};
  for (size_t fill : {0u, 1020u, 1021u, 1022u, 1023u}) {
    for (bool giveBack : {false, true}) {
      Deck d(std::string(fill, 'a') + std::string(tail), kCsAscii, 1);
      ASSERT_TRUE(d.ready());
      for (size_t i = 0; i < fill; ++i) ASSERT_EQ(WmlGetChar(d.p), 'a');
      for (const Char &want : chars) {
        int c = WmlGetChar(d.p);
        if (giveBack) {
          WmlUngetChar(d.p);
          c = WmlGetChar(d.p);
        }
        EXPECT_EQ(static_cast<uint16_t>(c), want.code) << "fill " << fill;
        EXPECT_EQ(WmlWideChar(d.p, c), want.wide) << std::hex << want.wide << " fill " << std::dec
                                                  << fill;
      }
      EXPECT_EQ(WmlGetChar(d.p), -1);
    }
  }
}

// ---------------------------------------------------------------------------
// The end of input.

TEST(Decode, EndOfInputIsLatched) {
  Deck d("ab"sv);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(d.readAll(), (Codes{'a', 'b'}));
  EXPECT_EQ(d.p->status & kStatusEof, kStatusEof);
  const uint64_t reads = d.file().counts().reads;
  // Bytes pushed back, or a give-back, do not undo the latch.
  EXPECT_EQ(WmlInputSeek(d.in, 0u - 2, 1), 0);
  EXPECT_EQ(WmlGetChar(d.p), -1);
  const uint32_t at = d.tell();
  WmlUngetChar(d.p);
  EXPECT_EQ(d.tell(), at);
  EXPECT_EQ(WmlGetChar(d.p), -1);
  EXPECT_EQ(d.file().counts().reads, reads);
}

TEST(Decode, LookAheadAtTheEndDoesNotLatch) {
  // The lead's missing trail and the escape's missing bytes are not the end
  // yet; the next read meets it.
  Deck d("\x82"sv, kCsShiftJis);
  ASSERT_TRUE(d.ready());
  EXPECT_EQ(WmlGetChar(d.p), static_cast<int16_t>(0x82FF));
  EXPECT_EQ(d.p->status & kStatusEof, 0);
  EXPECT_EQ(WmlGetChar(d.p), -1);
  EXPECT_EQ(d.p->status & kStatusEof, kStatusEof);
}

// ---------------------------------------------------------------------------
// Characters split by a refill of a 1 KB buffer.

struct SplitCase {
  const char *name;
  uint16_t charSet;
  size_t fill;  // plain bytes before the tail
  std::string_view tail;
  Codes tailCodes;
};

const SplitCase kSplitCases[] = {
    {"lead_last_in_buffer", kCsShiftJis, 1023, "\x82\xA0" "b"sv, {0x82A0, 'b'}},
    {"escape_across_refill", kCsIso2022Jp, 1022, "\x1b$B\x24\x22"sv, {0, 0x82A0}},
    {"unknown_escape_across_refill", kCsAscii, 1022, "\x1bWXYZ"sv, {0, 'W', 'X', 'Y', 'Z'}},
    {"escape_last_in_buffer", kCsAscii, 1023, "\x1bN"sv, {0}},
    {"utf8_across_refill", kCsAscii, 1022, "\xE2\x82\xAC"sv, {0x20AC}},
    {"utf8_cut_after_refill", kCsAscii, 1022, "\xE2\x82" "A"sv, {0xE2, 0x201A, 'A'}},
    {"eucjp_across_refill", kCsEucJp, 1023, "\xA4\xA2"sv, {0x82A0}},
    {"eucjp_ss2_across_refill", kCsEucJp, 1023, "\x8E\xB1" "b"sv, {0xB1, 'b'}},
    {"eucjp_ss3_across_refill", kCsEucJp, 1022, "\x8F\xB0\xA1" "b"sv, {0x81AC, 'b'}},
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class DecodeSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(DecodeSplit, SameCodesAsUnsplit) {
  const SplitCase &c = GetParam();
  std::string bytes(c.fill, 'a');
  bytes += c.tail;
  Codes expected(c.fill, 'a');
  expected.insert(expected.end(), c.tailCodes.begin(), c.tailCodes.end());
  {
    Deck d(bytes, c.charSet, 1);
    ASSERT_TRUE(d.ready());
    ASSERT_EQ(d.in->bufSize, 1024u);
    EXPECT_EQ(d.readAll(), expected);
  }
  {
    Deck d(bytes, c.charSet, 1);
    ASSERT_TRUE(d.ready());
    EXPECT_EQ(d.readGivingBack(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Refill, DecodeSplit, testing::ValuesIn(kSplitCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The text fast path (WmlTakeHighChar) against the general decoder: every
// lead byte from 0x80 with continuation bytes at the edges of every range
// the sets use, in the Unicode, Shift-JIS, EUC-JP and Korean sets.  Where
// the fast path gives a character it is the code, the length and the
// position the decoder gives; where it declines it has taken nothing.
TEST(Decode, FastPathGivesWhatTheDecoderGives) {
  const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                           0xA1, 0xBF, 0xC0, 0xDF, 0xE0, 0xFE, 0xFF};
  std::string bytes = "x";
  std::vector<uint32_t> starts;
  for (int lead = 0x80; lead <= 0xFF; ++lead)
    for (uint8_t c1 : edges)
      for (uint8_t c2 : edges) {
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += static_cast<char>(lead);
        bytes += static_cast<char>(c1);
        bytes += static_cast<char>(c2);
        bytes += 'x';
      }
  for (const uint16_t set : {uint16_t{kCsUnicode}, uint16_t{kCsShiftJis}, uint16_t{kCsEucJp},
                             uint16_t{kCsKorean}}) {
    Deck d(bytes, set, 64 * 1024);
    ASSERT_TRUE(d.ready());
    ASSERT_EQ(WmlGetChar(d.p), 'x');  // fills the buffer: every case lies in it
    int given = 0;
    for (const uint32_t at : starts) {
      WmlInputSeek(d.in, at, 0);
      const int fast = WmlTakeHighChar(d.p);
      const uint32_t fastEnd = d.tell();
      const uint16_t fastBytes = d.p->lastCharBytes;
      WmlInputSeek(d.in, at, 0);
      const int general = WmlGetChar(d.p);
      const std::string where = "set 0x" + std::to_string(set) + " bytes at " + std::to_string(at);
      if (fast < 0) {
        EXPECT_EQ(fastEnd, at) << where;
        continue;
      }
      ++given;
      EXPECT_EQ(static_cast<uint16_t>(fast), static_cast<uint16_t>(general)) << where;
      EXPECT_EQ(fastEnd, d.tell()) << where;
      EXPECT_EQ(fastBytes, d.p->lastCharBytes) << where;
    }
    EXPECT_GT(given, 0) << "set " << set;
  }
}
