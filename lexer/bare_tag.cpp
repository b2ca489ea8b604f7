// bare_tag.cpp - the token reader's fast path for tags of a bare name.
//
// Most tags inside a table are "<td>", "</td>", "<tr>", "</tr>" and the
// like: a name and nothing else.  WmlTakeBareTag reads such a tag straight
// from the input buffer with the effects the token reader's own tag reading
// has (see token.cpp): the host calls of the tag's word block, the text
// buffer, the attribute list, the last start tag, the bytes of the last
// character and the input position.
#include <cstring>

#include "core/core.h"
#include "core/wml_block.h"
#include "input/input.h"
#include "lexer/lexer.h"
#include "tables/tables.h"
#include "tables/wml_init.h"

namespace {

constexpr uint16_t kTextClear = 1023;   // the part of the text buffer a token clears
constexpr uint32_t kWordBlockSize = 1024;
constexpr int kNameMax = 32;            // longer names are left to the token reader

// Bytes of a bare name: ASCII letters and digits, which the word reader
// stores and reads on from in every set but JIS X 0208.
[[maybe_unused]] constexpr auto kNameBytes = [] {
  struct Table {
    bool of[0x100];
  } t{};
  for (int b = '0'; b <= '9'; ++b) t.of[b] = true;
  for (int b = 'A'; b <= 'Z'; ++b) t.of[b] = t.of[b + 32] = true;
  return t;
}();

[[maybe_unused]] constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The id of a table's own names (td, tr, table) and of p and br, matched on
// the bytes in the buffer, or 0 for any other name, which is looked up in
// the tag table.
[[maybe_unused]] uint8_t TableTagId(const uint8_t *name, int length) {
  const auto at = [name](int i) { return Lower(static_cast<char>(name[i])); };
  switch (length) {
    case 1: return at(0) == 'p' ? kTagP : 0;
    case 2:
      if (at(0) == 't') return at(1) == 'd' ? kTagTd : at(1) == 'r' ? kTagTr : 0;
      return at(0) == 'b' && at(1) == 'r' ? kTagBr : 0;
    case 5:
      return at(0) == 't' && at(1) == 'a' && at(2) == 'b' && at(3) == 'l' && at(4) == 'e' ? kTagTable
                                                                                          : 0;
    default: return 0;
  }
}

}  // namespace

bool WmlTakeBareTag(WmlToken *tok, char *text, WmlProc *p) {
  if constexpr (!kWmlFastPaths) {
    return false;
  } else {
    WmlInput *in = p->input;
    if (p->status != 0 || in->remaining < 3 || p->curCharSet == kCsJis0208 ||
        (p->stateFlags & (kStatePre | kStatePreRaw)) != 0)
      return false;
    const uint8_t *const start = in->next;
    const uint8_t *const end = start + in->remaining;
    if (start[0] != '<') return false;
    const uint8_t *at = start + 1;
    const bool isEnd = *at == '/';
    if (isEnd) ++at;
    const uint8_t *const name = at;
    while (at != end && kNameBytes.of[*at]) ++at;
    const auto length = static_cast<int>(at - name);
    if (length == 0 || length >= kNameMax || at == end) return false;
    bool slash = false;
    if (*at == '/' && !isEnd) {
      // "<name/>": the '>' must be in the buffer too.
      if (end - at < 2 || at[1] != '>') return false;
      slash = true;
      ++at;
    }
    if (*at != '>') return false;
    const uint8_t *const after = at + 1;
    // A META start tag is a token of its own kind (kTokMeta), left to the
    // token reader.
    if (!isEnd && length == 4 && Lower(static_cast<char>(name[0])) == 'm' &&
        Lower(static_cast<char>(name[1])) == 'e' && Lower(static_cast<char>(name[2])) == 't' &&
        Lower(static_cast<char>(name[3])) == 'a')
      return false;

    // What the token reader does before it reads the tag's words: the text
    // buffer cleared as far as the token before wrote it, the '<' taken and
    // echoed, no attributes yet.
    if (p->lexCleanText != text)
      std::memset(text, 0, kTextClear);
    else if (p->lexDirtyText == 1)
      text[0] = '\0';
    else if (p->lexDirtyText != 0)
      std::memset(text, 0, p->lexDirtyText);
    p->lexCleanText = text;
    p->lexDirtyText = 1;
    text[0] = '<';
    p->attrCount = 0;
    *tok = {0, 0, kNoIndex, 0, 0};
    p->lastCharBytes = 1;

    WmlHostBlock wordBlock(kWordBlockSize, &p->status);
    char *word = wordBlock.get();
    if (word == nullptr) {
      // As the token reader leaves a tag whose block could not be had: the
      // '<' taken, an empty token, the failure in status.
      in->next = const_cast<uint8_t *>(start + 1);
      in->remaining = static_cast<int32_t>(end - (start + 1));
      return true;
    }
    // The word block holds the name as the word reader stores it; no one
    // reads it after the tag, so a name matched in the buffer is not copied.
    tok->tagId = TableTagId(name, length);
    if (tok->tagId == 0) {
      std::memcpy(word, name, static_cast<size_t>(length));
      word[length] = '\0';
      const int i = WmlFindTagNameN(word, static_cast<size_t>(length));
      tok->tagId = i >= 0 ? WmlInit.tags[i].id : p->navigation ? WmlNavTagId(word) : 0;
    }
    if (isEnd) {
      tok->kind = kTokEnd;
    } else {
      tok->kind = slash ? kTokStart | kTokSlash : kTokStart;
      p->lastStartTag = tok->tagId;
    }
    in->next = const_cast<uint8_t *>(after);
    in->remaining = static_cast<int32_t>(end - after);
    return true;
  }
}
