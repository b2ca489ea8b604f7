// card_id.h - a card's id attribute, read from the deck's own bytes.
//
// The filter sends no card ids; it marks each card by the input position
// just after the card's start tag, and the id is read from the bytes before
// that position.  Two ways, as the deck's set allows:
//
// - While the filter reads every byte below 0x80 as a character of its
//   own, no byte of a multibyte character is markup ('<', a quote, '>'),
//   and the start tag is found by looking back from the position.
// - Once the filter has switched sets (an ISO 2022 escape into JIS X 0208,
//   where every byte pairs with the next, or any other switch), a '<' or a
//   quote may be half of a character: the deck is read forward from its
//   start, following the escapes and shifts as the filter does, up to each
//   card in turn.  Each byte is read once however many cards there are.
//
// The id's bytes are then decoded in the set they were written in: UTF-8
// (or Latin-1/Windows-1252 bytes, as the filter reads what is not UTF-8)
// under the Unicode host code, JIS and EUC-JP through the Shift-JIS codes
// the filter makes of them, every other set through its converter; then
// character references are decoded once.  An id that holds white space or
// a control character, or a byte the set has no character for, is no
// usable id ("").
#ifndef WMLCONV_CARD_ID_H
#define WMLCONV_CARD_ID_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace wmlconv {

// The id attribute of a card start tag that ends at the end of `before`
// (the bytes up to the card's position), as written; "" when there is none,
// or when it holds white space or control characters.  `before` holds no
// byte of markup inside a character (see above).
std::string CardIdBefore(std::string_view before);

// The card id as UTF-8 with its character references decoded, from the
// bytes CardIdBefore gives, the deck being of `format` and the filter
// reading under `hostCode` at the card; "" when it is no usable id.
// `shiftJis`: the bytes are the Shift-JIS codes of JIS pairs (see
// CardIdReader).
std::string CardIdText(std::string_view raw, uint16_t format, uint32_t hostCode,
                       bool shiftJis = false);

// Reads `size` bytes at `offset` into `buf`; answers how many (fewer only
// at the end of the deck or on an error).
using ReadAt = std::function<size_t(uint64_t offset, char *buf, size_t size)>;

class CardIdReader {
 public:
  CardIdReader(ReadAt read, uint16_t format);
  // The id of the card whose start tag ends at `position`, "" when none.
  // `hostCode`: the set the filter reads in there; `shifted`: whether the
  // filter has switched sets since the deck began.  Positions come in
  // increasing order (the filter reads forward).
  std::string at(uint32_t position, uint32_t hostCode, bool shifted);

 private:
  // The forward reader: reads to `position`, leaving in tag_ the codes
  // since the last '<' as the filter reads them.
  bool forwardTo(uint64_t position);
  int next();  // the next byte, -1 at the end
  int peek(size_t ahead);
  void escape();

  ReadAt read_;
  uint16_t format_;
  // Bytes read ahead: buf_[at_, end_) are those from offset_ - (end_ - at_).
  std::string buf_;
  size_t at_ = 0;
  size_t end_ = 0;
  uint64_t offset_ = 0;  // the deck offset after buf_[end_)
  uint64_t done_ = 0;    // the deck offset the forward reader has reached
  // The set reading state: which sets pair every byte (JIS X 0208).
  bool pairs_ = false;        // the current set
  bool g1Pairs_ = false;      // the set SO brings in
  bool tagKnown_ = false;     // tag_ starts at a '<'
  bool tagJis_ = false;       // tag_ holds codes made from JIS pairs
  std::string tag_;           // codes since the last '<' (two bytes for a pair)
  std::string window_;        // the bytes before a card's position (looking back)
};

}  // namespace wmlconv

#endif  // WMLCONV_CARD_ID_H
