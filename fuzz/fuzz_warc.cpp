// fuzz_warc.cpp - the WARC record reader and the HTTP response decoder over
// any bytes.
//
// Input layout: byte 0 picks the size of the reads the stream answers
// (1 to 256 bytes, so that every state meets the end of a read); the rest
// is the stream.  Whatever the bytes, the reader ends, hands out no more
// block bytes than the stream holds, and each block decodes as an HTTP
// response to a body or an error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "warc.h"

namespace {

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "fuzz_warc: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t at = 0;
  wmlconv::WarcReader reader([&](char *buf, size_t n, std::string *) -> long {
    const size_t k = std::min({n, piece, stream.size() - at});
    std::memcpy(buf, stream.data() + at, k);
    at += k;
    return static_cast<long>(k);
  });
  wmlconv::WarcRecord record;
  uint64_t blocks = 0, records = 0;
  while (reader.next(record)) {
    if (++records > stream.size()) Fail("more records than bytes");
    size_t body = 0;
    wmlconv::HttpResponseDecoder http([&](std::string_view b) {
      body += b.size();
      return body < (size_t{16} << 20);
    });
    char buf[300];
    bool fed = true;
    for (size_t k; (k = reader.readBlock(buf, piece < sizeof buf ? piece : sizeof buf)) > 0;) {
      blocks += k;
      if (fed) fed = http.feed(std::string_view(buf, k));
    }
    if (fed) (void)http.finish();
    if (blocks > stream.size()) Fail("more block bytes than the stream holds");
  }
  if (reader.offset() > stream.size()) Fail("read past the stream");
  return 0;
}
