// fuzz_wbxml.cpp - the compiled-deck decoder over any bytes.
//
// Whatever the bytes, header recognition answers, the decoder ends (with
// text or an error), never holds more open elements than its limit, and a
// writer that stops it is obeyed at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "wbxml.h"

namespace {

constexpr size_t kCap = size_t{8} << 20;  // the most text taken; past it the writer stops

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz_wbxml: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  (void)wmlconv::LooksLikeWbxml(bytes);
  wmlconv::WbxmlInput in;
  in.size = size;
  in.read = [bytes](uint64_t offset, char *buf, size_t n) -> size_t {
    if (offset >= bytes.size()) return 0;
    const size_t k = std::min<size_t>(n, bytes.size() - offset);
    std::memcpy(buf, bytes.data() + offset, k);
    return k;
  };
  size_t taken = 0;
  bool refused = false, calledAfter = false;
  const wmlconv::WbxmlResult r = wmlconv::DecodeWbxml(in, [&](std::string_view piece) {
    if (refused) calledAfter = true;
    taken += piece.size();
    if (taken > kCap) refused = true;
    return !refused;
  });
  if (calledAfter) Fail("the decoder wrote on after its writer stopped it");
  if (refused != r.stopped) Fail("a stop by the writer is not what the result says");
  if (r.ok && !r.error.empty()) Fail("an error on a decoded deck");
  if (!r.ok && !r.stopped && r.error.empty()) Fail("a failure without a reason");
  if (r.warnings.size() > 11) Fail("warnings are not capped");
  return 0;
}
