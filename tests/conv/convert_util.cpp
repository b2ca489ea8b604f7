/*
 * Converts a deck inside the test process and checks the text that comes out. Raw bytes are first
 * written to a scratch file, so both entry points end in ConvertDeck with the one shared filter.
 * The two checkers take output text and answer an empty string when they find nothing to report.
 */
#include "convert_util.h"

#include <libxml/HTMLparser.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "scratch_dir.h"

namespace convtest {

const wmlhost::FilterApi &Filter() {
  static const wmlhost::FilterApi api = wmlhost::inProcessFilter();
  return api;
}

Converted Convert(const std::string &path, const wmlconv::OutputKind &kind,
                  wmlconv::ConvertOptions options) {
  // Whatever filter and kind the caller set is overwritten, but only in this by-value copy.
  options.filter = &Filter();
  options.to = &kind;
  Converted c;
  std::ostringstream out;
  c.status = wmlconv::ConvertDeck(options, path, out, c.report);
  c.out = out.str();
  return c;
}

Converted ConvertBytes(const std::string &name, const std::string &bytes, const wmlconv::OutputKind &kind,
                       wmlconv::ConvertOptions options) {
  // A named local, so it lives until Convert has returned.
  const ScratchDir dir;
  return Convert(dir.write("conv_" + name + ".wml", bytes), kind, std::move(options));
}

std::string CheckUtf8Text(const std::string &text) {
  const auto *s = reinterpret_cast<const uint8_t *>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence, so the start is kept in at: "a\xFF" reports byte 1, not
    // 2.
    U8_NEXT(s, i, n, c);
    if (c < 0) return "invalid UTF-8 at byte " + std::to_string(at);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
      return "control character " + std::to_string(c) + " at byte " + std::to_string(at);
  }
  return "";
}

namespace {

void Collect(void *ctx, xmlErrorPtr e) {
  auto *out = static_cast<std::string *>(ctx);
  if (e == nullptr) return;
  const std::string message = e->message != nullptr ? e->message : "";
  if (e->code == XML_HTML_UNKNOWN_TAG && e->str1 != nullptr &&
      std::string(reinterpret_cast<const char *>(e->str1)) == "section")
    return;
  *out += "line " + std::to_string(e->line) + ": " + message;
}

}  // namespace

std::string HtmlParseErrors(const std::string &html) {
  std::string errors;
  htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
  if (ctxt == nullptr) return "no parser";
  // The handler is registered outside ctxt and points at a local string, so it must be reset
  // before returning.
  xmlSetStructuredErrorFunc(&errors, &Collect);
  htmlDocPtr doc = htmlCtxtReadMemory(ctxt, html.data(), static_cast<int>(html.size()), "page.html",
                                      "UTF-8", HTML_PARSE_NONET);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc == nullptr) errors += "no document\n";
  xmlFreeDoc(doc);
  htmlFreeParserCtxt(ctxt);
  return errors;
}

}  // namespace convtest
