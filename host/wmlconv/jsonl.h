// jsonl.h - one JSON object per deck per line (--to jsonl), for pipelines:
// Hadoop Streaming, Spark's RDD.pipe, Dask workers.
//
//   {"path": "decks/a.wml",
//    "variant": {"format": 1160, "name": "shift_jis", "evidence": "meta",
//                "charset": "Shift_JIS"},
//    "document": MODEL or null,
//    "errors": ["decks/a.wml: reason", ...],
//    "warnings": ["decks/a.wml: ...", ...]}
//
// A member of an archive has "path" "ARCHIVE:MEMBER" and, after it,
// "archive" (the archive's path) and "member" (its name), or for a WARC
// record "uri" (its target URI), "date" and "record" (its WARC-Record-ID).
//
// MODEL is the document model of --to json (json_output.h); it is null when
// the deck could not be converted, and "errors" then says why.  A path that
// is not valid UTF-8 is written with U+FFFD for its bad bytes.  One line
// ends with "\n" and holds no other line break.
#ifndef WMLCONV_JSONL_H
#define WMLCONV_JSONL_H

#include <ostream>
#include <string>
#include <vector>

#include "convert.h"

namespace wmlconv {

// Converts the deck at `path` and writes its line to `out`, whatever the
// outcome; answers the conversion's status (0 converted), with the reason
// in `error`.  Thread-safe as ConvertDeck is.
// `report`, when given, receives the conversion's report.
int WriteJsonLine(const ConvertOptions &options, const std::string &path, std::ostream &out,
                  std::string &error, ConvertReport *report = nullptr);

// The line of a deck the caller holds (an archive member); the fields of
// `origin` ("archive", "member" or "uri", "date", "record") follow "path".
int WriteJsonLine(const ConvertOptions &options, const HeldDeck &input, const Json &origin,
                  std::ostream &out, std::string &error, ConvertReport *report = nullptr);

}  // namespace wmlconv

#endif  // WMLCONV_JSONL_H
