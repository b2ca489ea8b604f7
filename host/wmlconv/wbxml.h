// wbxml.h - compiled decks: the WBXML token stream of a WML deck turned
// back into the WML text the filter reads.
//
//   WbxmlInput in{size, [&](uint64_t at, char *buf, size_t n) { return pread(...); }};
//   WbxmlResult r = DecodeWbxml(in, [&](std::string_view text) { return spool.append(text); });
//
// The decoder streams: it reads the body once from the front, writes the
// text as it goes, builds no tree and does not recurse.  What it keeps is
// bounded whatever the input: a read buffer, an output buffer, and the
// open elements up to kWbxmlMaxDepth levels (a page and a token, or the
// string table offset of a literal name, each).  String table entries are
// read from the input where they stand when a token refers to them, so the
// table is never held either.
//
// The text is in the character set the header names (its MIBenum), with an
// XML declaration naming it, so that the converter's detection and the
// filter's decoding stay the one path for every deck; strings are copied
// as they are, with '<', '&' and '"' written as references (outside the
// two-byte runs of ISO-2022-JP).  Entities become numeric references,
// variable references (EXT_I_*, EXT_T_*) $(name:e), $(name:u) and $(name).
//
// Unknown tokens, unknown code pages and misplaced tokens are warnings, and
// the decoder goes on after them; an input cut short, a malformed number,
// a string table reference past the table's end or a character set that
// is not byte-based (UTF-16) end the decoding with an error.
#ifndef WMLCONV_WBXML_H
#define WMLCONV_WBXML_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wmlconv {

// Open elements whose names are kept for their end tags: far above the
// filter's own element stack.  Deeper elements are written without end tags
// (the filter closes them at the end of their card).
constexpr size_t kWbxmlMaxDepth = 4096;

// True when the bytes start with the header of a compiled WML deck: WBXML
// version 1.0-1.3 and a WML 1.0-1.3 public id (given by number or as a
// string in the string table), or an unknown public id with a body that
// opens with the wml element.
bool LooksLikeWbxml(std::string_view prefix);

struct WbxmlInput {
  uint64_t size = 0;
  // Up to n bytes at `offset`; the count read (0 at the end or on an error).
  std::function<size_t(uint64_t offset, char *buf, size_t n)> read;
};

struct WbxmlResult {
  bool ok = false;
  std::string error;                  // when !ok
  std::vector<std::string> warnings;  // the first few, then one line with the rest's count
  std::string version;                // "1.3"
  std::string publicId;               // "-//WAPFORUM//DTD WML 1.3//EN", or ""
  std::string charset;                // the header's set ("UTF-8"), or "" when unknown
  bool stopped = false;               // the writer answered false
};

// Decodes the whole input; `write` takes each piece of text and answers
// false to stop (the result then says stopped, with no error of its own).
WbxmlResult DecodeWbxml(const WbxmlInput &input,
                        const std::function<bool(std::string_view)> &write);

// One sentence for --explain: "a compiled deck (WBXML 1.3, WML 1.3, UTF-8),
// decoded to text".
std::string WbxmlSummary(const WbxmlResult &r);

}  // namespace wmlconv

#endif  // WMLCONV_WBXML_H
