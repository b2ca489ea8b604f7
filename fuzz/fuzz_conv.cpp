// fuzz_conv.cpp - one deck per input through the converter: detection, the
// filter, the document reader and one output kind.
//
// Input layout:
//   byte 0     bits 0-1 and 7  output: a number, modulo one more than the
//                        kinds of the kind table that render a deck, picks
//                        one of them in table order, or text at width 7;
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
#include <vector>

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
  // The kinds that render a single deck, and text at width 7 after them.
  static const std::vector<const wmlconv::OutputKind *> kKinds = [] {
    std::vector<const wmlconv::OutputKind *> kinds;
    for (const wmlconv::OutputKind &k : wmlconv::OutputKinds())
      if (k.make != nullptr) kinds.push_back(&k);
    return kinds;
  }();
  const size_t pick = ((control & 3u) | ((control >> 5) & 4u)) % (kKinds.size() + 1);
  o.to = pick < kKinds.size() ? kKinds[pick] : &wmlconv::Kind("text");
  if (pick == kKinds.size()) o.width = 7;
  const unsigned f = (control >> 2) & 0x0F;
  if (f >= 1 && f <= 11) o.format = kFormats[f - 1];
  std::ostringstream out;
  wmlconv::ConvertReport report;
  const int status = wmlconv::ConvertBytes(o, deck, "fuzz.wml", out, report);
  if (status != wmlconv::kExitOk && status != wmlconv::kExitNotWml && status != wmlconv::kExitFailed)
    Fail("status", std::to_string(status) + " " + report.error);
  const std::string text = out.str();
  if (!CleanUtf8(text)) Fail("output is not clean UTF-8", text.substr(0, 200));
  const std::string_view kind = o.to->name;
  if (kind == "html" && text.find("<script") != std::string::npos)
    Fail("a script element", text.substr(0, 200));
  if (kind == "json" && status == wmlconv::kExitOk && !nlohmann::json::accept(text))
    Fail("JSON does not parse", text.substr(0, 200));
  return 0;
}
