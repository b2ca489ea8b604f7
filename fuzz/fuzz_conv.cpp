// fuzz_conv.cpp - one deck per input through the converter: detection, the
// filter, the document reader and one output kind.
//
// Input layout:
//   byte 0     bits 0-1  output: text, html, json, text at width 7;
//              bits 2-5  format: 0 detect, 1..11 one of the served ids;
//   bytes 1..  the deck.
//
// Whatever the bytes, the conversion ends with a known status, and its
// output is UTF-8 without control characters (tabs and line feeds aside);
// HTML holds no script element; JSON parses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "convert.h"

namespace {

constexpr uint16_t kFormats[11] = {1151, 1154, 1155, 1156, 1157, 1158, 1159, 1160, 1161, 1162, 1163};

[[noreturn]] void Fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "fuzz_conv: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool CleanUtf8(const std::string &s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return false;
      ++i;
      continue;
    }
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const wmlhost::FilterApi api = wmlhost::inProcessFilter();
  const uint8_t control = size > 0 ? data[0] : 0;
  const std::string_view deck(reinterpret_cast<const char *>(data) + (size > 0 ? 1 : 0),
                              size > 0 ? size - 1 : 0);
  wmlconv::ConvertOptions o;
  o.filter = &api;
  static constexpr wmlconv::OutputKind kKinds[] = {wmlconv::OutputKind::text, wmlconv::OutputKind::html,
                                                   wmlconv::OutputKind::json, wmlconv::OutputKind::text};
  o.to = kKinds[control & 3];
  if ((control & 3) == 3) o.width = 7;
  const unsigned f = (control >> 2) & 0x0F;
  if (f >= 1 && f <= 11) o.format = kFormats[f - 1];
  std::ostringstream out;
  wmlconv::ConvertReport report;
  const int status = wmlconv::ConvertBytes(o, deck, "fuzz.wml", out, report);
  if (status != wmlconv::kExitOk && status != wmlconv::kExitNotWml && status != wmlconv::kExitFailed)
    Fail("status", std::to_string(status) + " " + report.error);
  const std::string text = out.str();
  if (!CleanUtf8(text)) Fail("output is not clean UTF-8", text.substr(0, 200));
  if (o.to == wmlconv::OutputKind::html && text.find("<script") != std::string::npos)
    Fail("a script element", text.substr(0, 200));
  if (o.to == wmlconv::OutputKind::json && status == wmlconv::kExitOk && !nlohmann::json::accept(text))
    Fail("JSON does not parse", text.substr(0, 200));
  return 0;
}
