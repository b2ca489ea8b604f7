// detect.h - which variant a deck is in, decided from its first bytes as a
// host decides before it loads the filter.
//
// The evidence, in order: a byte-order mark; the charset the deck was
// served with (for a deck from a web archive); the encoding of the XML
// declaration; a META charset declaration; the bytes themselves (valid
// UTF-8; ISO-2022-JP escapes; otherwise a statistical detector limited to
// the multi-byte and Cyrillic sets the filter serves); failing all of these,
// 1151.  A declared name that no variant reads is noted and passed over.
//
// Detection also tells a deck from something that is not WML at all
// (binary bytes, no markup) and from text the filter cannot read (UTF-16).
//
// Everything here is a pure function of the bytes given; the detectors
// keep no state between calls and may run on several threads at once.
#ifndef WMLCONV_DETECT_H
#define WMLCONV_DETECT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wmlfilter.h"

namespace wmlconv {

// The bytes a detection looks at: the start of a deck.
constexpr size_t kDetectPrefix = 64 * 1024;

// The statistical detectors.  uchardet is the default: over the sample
// corpus it picks the right variant from the bytes alone more often (see
// bench/detect_accuracy.cpp).
enum class Statistician { icu, uchardet };

enum class Evidence {
  given,           // the user named the format
  bom,             // a byte-order mark
  http,            // the charset of the Content-Type the deck was served with
  xmlDeclaration,  // <?xml ... encoding="..."?>
  meta,            // <meta ... charset=...>
  utf8,            // the bytes are valid UTF-8 (or plain ASCII)
  iso2022jp,       // ISO-2022-JP escape sequences in 7-bit text
  statistics,      // the statistical detector
  fallback,        // nothing decided: 1151
};

// The keyword of an evidence kind ("meta", "statistics", ...), as --explain
// and the JSON model show it.
const char *EvidenceName(Evidence e);

struct Detection {
  uint16_t format = WML_FORMAT_INTERNET;
  Evidence evidence = Evidence::fallback;
  std::string charset;   // the name that decided (declared or detected), if any
  std::string detail;    // one sentence: what was found and why it decided
  std::string notWml;    // non-empty: the bytes are not a deck the filter reads
  std::string unread;    // a declared name no variant reads, passed over ("" none)
};

// Decides the variant from the start of a deck (at most kDetectPrefix bytes
// are looked at).  `complete` says the prefix is the whole deck (so a UTF-8
// sequence cut at its end is an error, not a cut).
// `transport` is the charset the deck was served with (an HTTP
// Content-Type's), "" when none: it ranks after a byte-order mark and before
// the XML declaration.
Detection DetectVariant(std::string_view prefix, bool complete,
                        Statistician statistician = Statistician::uchardet,
                        std::string_view transport = {});

// The last steps of DetectVariant alone, as if the deck declared nothing:
// valid UTF-8, ISO-2022-JP escapes, the statistical detector, 1151.
Detection DetectFromBytes(std::string_view prefix, bool complete,
                          Statistician statistician = Statistician::uchardet);

// Only the not-WML test of DetectVariant ("" when the bytes may be a deck).
std::string NotWmlReason(std::string_view prefix);

// The encoding named by an XML declaration at the start of the bytes
// (after white space or a stray line), or "".
std::string XmlDeclaredEncoding(std::string_view prefix);

// The charset of the first META declaration that gives one
// (content="...; charset=X" or charset="X"), or "".
std::string MetaDeclaredCharset(std::string_view prefix);

// The charset of the first META declaration the filter itself switches on
// (http-equiv="Content-Type" with content="...; charset=X"), or "".
std::string FilterSwitchCharset(std::string_view prefix);

// The statistical detector alone, over the given bytes: the format id of
// the set it reports, or 0 when it reports none of the sets it may choose
// (Shift-JIS, EUC-JP, Big5, GB2312/GB18030, EUC-KR, Windows-1251, KOI8-R)
// with enough confidence.  *name receives what it reported.
uint16_t DetectStatistically(std::string_view bytes, Statistician statistician,
                             std::string *name = nullptr);

}  // namespace wmlconv

#endif  // WMLCONV_DETECT_H
