// recorder.h - a small instance fixture for the element handlers: an opened
// stream over an in-memory deck, with the output routines the handlers call
// recorded as trace-like lines ("SOEmitBreak 0x14 0x0", records as
// {w0,w1,...} of their 32-bit words).
#ifndef ELEMENTS_RECORDER_H
#define ELEMENTS_RECORDER_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "format/format.h"
#include "wmlhost.h"

namespace eltest {

// The lines recorded by the instance currently under test, and the answer
// every break gets.
inline std::vector<std::string> g_lines;
// Open sets this back to 0, so a test that wants another answer sets it after opening its deck.
inline int32_t g_breakAnswer = 0;

inline std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}
// Size is in bytes and must be a multiple of 4, since each pass copies four. Twelve bytes holding
// 1, 0, 1 give "{0x1,0x0,0x1}". The memcpy makes no demand on the record's alignment.
inline std::string Words(const void *record, uint32_t size) {
  std::string s = "{";
  for (uint32_t off = 0; off < size; off += 4) {
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t *>(record) + off, 4);
    if (off != 0) s += ",";
    s += Hex(w);
  }
  return s + "}";
}
inline void Line(std::string s) { g_lines.push_back(std::move(s)); }

using U = uint32_t;
using W = uint64_t;

// In this and the other recorders the two trailing W arguments are accepted but left out of the
// line, so expected lines do not depend on them.
inline int32_t EmitChar(U c, W, W) { Line("SOEmitChar " + Hex(c)); return 0; }
inline int32_t EmitSpecialChar(U k, W, W) { Line("SOEmitSpecialChar " + Hex(k)); return 0; }
inline int32_t SetCharHeight(U h, W, W) { Line("SOSetCharHeight " + Hex(h)); return 0; }
inline int32_t EmitBreak(U k, U z, W, W) {
  Line("SOEmitBreak " + Hex(k) + " " + Hex(z));
  return g_breakAnswer;
}
inline int32_t SelectFont(U f, W, W) { Line("SOSelectFont " + Hex(f)); return 0; }
inline int32_t TableBegin(W, W) { Line("SOTableBegin"); return 0; }
inline int32_t TableEnd(W, W) { Line("SOTableEnd"); return 0; }
// The size is fixed here and not passed by the handler, so the record must have 196 readable
// bytes; they print as 49 words.
inline int32_t EmitGraphic(const void *r, W, W) { Line("SOEmitGraphic " + Words(r, 196)); return 0; }
inline int32_t RangeBegin(U k, U n, const void *r, W, W) {
  Line("SOTaggedRangeBegin " + Hex(k) + " " + Hex(n) + " " + Words(r, 12));
  return 0;
}
inline int32_t RangeEnd(U k, U n, W, W) {
  Line("SOTaggedRangeEnd " + Hex(k) + " " + Hex(n));
  return 0;
}
inline uint32_t g_nextString = 1;
// Reads up to the terminator and only records len, so a wrong length shows in the line. Each unit
// is cut to one byte, which suits the plain ASCII strings of the decks.
inline int32_t AddString(const uint16_t *t, U flags, U len, uint32_t *id, W, W) {
  std::string s = "SOAddString u\"";
  for (; *t != 0; ++t) s += static_cast<char>(*t);
  *id = g_nextString++;
  Line(s + "\" " + Hex(flags) + " " + Hex(len) + " -> " + Hex(*id));
  return 0;
}
inline int32_t RowFormat(const void *r, W, W) { Line("SOSetRowFormat " + Words(r, 28)); return 0; }
inline int32_t TextColor(U z, U c, W, W) { Line("SOSetTextColor " + Hex(z) + " " + Hex(c)); return 0; }
inline int32_t SetCharSet(U c, W, W) { Line("SOSetCharSet " + Hex(c)); return 0; }
inline uint32_t g_nextRef = 1;
// References count up from 0x5e000001, which keeps them apart from the small string ids in the
// recorded lines.
inline int32_t LinkDefBegin(uint32_t *ref, W, W) {
  *ref = 0x5e000000u + g_nextRef++;
  Line("SOLinkDefBegin -> " + Hex(*ref));
  return 0;
}
inline int32_t CellFormat(const void *r, W, W) { Line("SOSetCellFormat " + Words(r, 128)); return 0; }
inline int32_t SetProperty(U a, U b, U c, U d, W, W) {
  Line("SOSetProperty " + Hex(a) + " " + Hex(b) + " " + Hex(c) + " " + Hex(d));
  return 0;
}
inline int32_t LinkDefItem(U k, U id, U z, W, W) {
  Line("SOLinkDefItem " + Hex(k) + " " + Hex(id) + " " + Hex(z));
  return 0;
}
inline int32_t LinkDefEnd(W, W) { Line("SOLinkDefEnd"); return 0; }

// The cast drops the signature, so nothing checks that f fits the routine number; a mismatch shows
// only when a handler makes the call.
template <typename F>
void Install(WmlProc *p, int16_t id, F *f) {
  VwSetSoRtn(id, reinterpret_cast<WmlRoutine>(f), p);
}

// An instance with an opened stream over `deck` (format 1151), its default
// character attribute interned as the root entry of the stack, and workBuf
// held as the read loop holds it.  Nothing is recorded before the test body.
struct ElementFixture : ::testing::Test {
  wmlhost::Host host;
  std::unique_ptr<wmlhost::File> file;
  WmlProc *p = nullptr;
  WmlInput *in = nullptr;

  // Overwrites p, in and file, so a test that opens several decks calls TearDown before each
  // further Open.
  void Open(std::string_view deck) {
    file = wmlhost::File::fromBytes(deck);
    p = VwAllocProc();
    ASSERT_NE(p, nullptr);
    VwLocalUp(file->handle(), &in, p);
    ASSERT_NE(in, nullptr);
    // The recorders go in before the stream is opened, so output from the opening steps has
    // somewhere to go; it is dropped again below.
    Install(p, 1, &EmitChar);
    Install(p, 2, &EmitSpecialChar);
    Install(p, 3, &SetCharHeight);
    Install(p, 5, &EmitBreak);
    Install(p, 31, &SelectFont);
    Install(p, 40, &TableBegin);
    Install(p, 41, &TableEnd);
    Install(p, 45, &EmitGraphic);
    Install(p, 49, &RangeBegin);
    Install(p, 50, &RangeEnd);
    Install(p, 51, &AddString);
    Install(p, 85, &RowFormat);
    Install(p, 88, &TextColor);
    Install(p, 90, &SetCharSet);
    Install(p, 96, &LinkDefBegin);
    Install(p, 98, &CellFormat);
    Install(p, 141, &SetProperty);
    Install(p, 147, &LinkDefItem);
    Install(p, 148, &LinkDefEnd);
    uint8_t info[64];
    VwStreamOpen(in, 1151, 0, info, p);
    VwStreamSection(in, p);
    p->input = in;
    // The root entry gives the first real element a record to derive from; tests return to it by
    // setting elemTop to 0.
    WmlToken root = {0, 0, WmlInternCharAttr(&p->defaultCharAttr, p), 0, 0};
    WmlPushElement(&root, p);
    p->workBuf.ptr = static_cast<uint8_t *>(WmlAllocLocked(1024, &p->workBuf.handle, &p->status));
    // Drops what the set-up recorded and restarts the ids, so expected lines start at string 1 and
    // reference 0x5e000001 for each deck.
    g_lines.clear();
    g_breakAnswer = 0;
    g_nextString = 1;
    g_nextRef = 1;
  }

  void TearDown() override {
    // The null check lets a test call this between decks, and lets the framework call it again,
    // without freeing anything twice.
    if (p != nullptr) {
      // The order runs backwards through Open: the buffer and locks go first, then the stream,
      // then its input, and last the instance that those calls still need.
      WmlFreeLocked(p->workBuf.handle);
      WmlUnlockArrays(p);
      VwStreamClose(in, p);
      HostFile f;
      VwLocalDown(in, &f);
      VwFreeProc(p);
      p = nullptr;
    }
    EXPECT_TRUE(host.checkLeaks());
    for (const std::string &e : host.errors()) ADD_FAILURE() << e;
  }

  // The record of the element on top of the stack.
  const WmlCharAttr &TopAttr() {
    static const WmlCharAttr none{};
    const void *r = WmlArrayGet(p->elemStack[p->elemTop].charAttrIndex, &p->charAttrArray,
                                &p->status);
    // The reference points into the array's block, which a later append may move, so it is to be
    // used before the next record is added.
    return r != nullptr ? *static_cast<const WmlCharAttr *>(r) : none;
  }
};

}  // namespace eltest

#endif  // ELEMENTS_RECORDER_H
