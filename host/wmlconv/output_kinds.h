// output_kinds.h - what the converter can write, one row per kind: its
// --to word, the extension of its files in an output folder, its line of
// --help, and the renderer that writes it from the document reader's
// pieces.  The command line, the batch runner, the manual check and the
// fuzz target read the rows; adding a kind is a renderer file and a row of
// output_kinds.cpp.
#ifndef WMLCONV_OUTPUT_KINDS_H
#define WMLCONV_OUTPUT_KINDS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "document.h"
#include "wmlfilter.h"

namespace wmlconv {

// What a renderer may want to know besides its stream.
struct RenderSetup {
  int width = 80;             // text columns (0: no wrapping)
  std::string fallbackTitle;  // a page's title when no card has one ("": the kind's own)
  bool remoteImages = false;  // HTML, Markdown: images from other hosts load (HtmlOptions)
  // The deck's variant, as the JSON model tells it.
  uint16_t format = WML_FORMAT_INTERNET;
  std::string encoding;
  std::string detection;
  // The document is a value inside a JSON line: no line feed after it.
  bool insideLine = false;
};

using MakeRenderer = std::unique_ptr<DocumentSink> (*)(std::ostream &out, const RenderSetup &setup);

struct OutputKind {
  enum class Mode {
    document,  // a renderer behind the document reader, on the converter's host
    trace,     // every routine call, on the recording host
    lines,     // one JSON line per deck (many decks; the model of "json")
  };
  const char *name;       // the --to word
  const char *extension;  // of its files in an output folder, with the dot
  const char *help;       // what it writes, for --help (one line, no final stop)
  Mode mode;
  MakeRenderer make;      // Mode::document only
};

// Every kind, in the order --help lists them.
std::span<const OutputKind> OutputKinds();
// The kind of a --to word, or null.
const OutputKind *FindOutputKind(std::string_view name);
// The kind of a name this program knows it has; aborts on any other.
const OutputKind &Kind(std::string_view name);
// "text, html, json, ..." for messages.
std::string OutputKindWords();

}  // namespace wmlconv

#endif  // WMLCONV_OUTPUT_KINDS_H
