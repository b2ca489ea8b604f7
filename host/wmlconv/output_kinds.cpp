// output_kinds.cpp - the output kinds, one row each.
#include "output_kinds.h"

#include <cstdio>
#include <cstdlib>

#include "html_output.h"
#include "json_output.h"
#include "markdown_output.h"
#include "text_output.h"

namespace wmlconv {

namespace {

std::unique_ptr<DocumentSink> MakeText(std::ostream &out, const RenderSetup &s) {
  return std::make_unique<TextOutput>(out, TextOptions{s.width});
}

std::unique_ptr<DocumentSink> MakeHtml(std::ostream &out, const RenderSetup &s) {
  HtmlOptions h;
  // An empty title leaves the default that HtmlOptions sets for itself.
  if (!s.fallbackTitle.empty()) h.fallbackTitle = s.fallbackTitle;
  h.remoteImages = s.remoteImages;
  return std::make_unique<HtmlOutput>(out, h);
}

std::unique_ptr<DocumentSink> MakeJson(std::ostream &out, const RenderSetup &s) {
  // The last argument is inverted: insideLine true passes false, so a document embedded in a JSON
  // line gets no line feed after it.
  return std::make_unique<JsonOutput>(out, DeckFacts{s.format, s.encoding, s.detection},
                                      !s.insideLine);
}

// A renderer whose constructor takes the stream and the setup.
template <typename Renderer>
std::unique_ptr<DocumentSink> Make(std::ostream &out, const RenderSetup &s) {
  return std::make_unique<Renderer>(out, s);
}

using Mode = OutputKind::Mode;

// Row order is what OutputKinds and OutputKindWords give out. Rows whose mode is not
// Mode::document have a null make, so check the mode before calling it. The table has static
// storage, so spans and pointers into it stay valid for the whole run.
constexpr OutputKind kKinds[] = {
    {"text", ".txt", "readable UTF-8 text, as a text browser shows the deck", Mode::document,
     &MakeText},
    {"html", ".html", "one self-contained HTML page", Mode::document, &MakeHtml},
    {"json", ".json", "the document model, one JSON object", Mode::document, &MakeJson},
    {"markdown", ".md", "CommonMark with GitHub tables", Mode::document, &Make<MarkdownOutput>},
    {"jsonl", ".jsonl", "one JSON line per deck (see Many decks)", Mode::lines, nullptr},
    {"trace", ".trace", "every call the filter makes, for its tests", Mode::trace, nullptr},
};

}  // namespace

std::span<const OutputKind> OutputKinds() { return kKinds; }

const OutputKind *FindOutputKind(std::string_view name) {
  // Compares whole names, case included: "html" matches, "HTML" and "htm" give null. With
  // duplicate names the first row would win.
  for (const OutputKind &k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

const OutputKind &Kind(std::string_view name) {
  const OutputKind *k = FindOutputKind(name);
  if (k == nullptr) {
    // A string_view need not end in a null byte, so the length is passed as the precision.
    std::fprintf(stderr, "wmlconv: no output kind %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return *k;
}

std::string OutputKindWords() {
  std::string words;
  for (const OutputKind &k : kKinds) {
    // The separator goes before each word but the first, so none trails.
    if (!words.empty()) words += ", ";
    words += k.name;
  }
  return words;
}

}  // namespace wmlconv
