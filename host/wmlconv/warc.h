// warc.h - the records of a web archive (WARC 0.17-1.1) read one at a time
// from a stream, and the HTTP responses they hold decoded.
//
//   WarcReader r(readMore);                // readMore(buf, n): bytes, 0 at the end, -1 error
//   WarcRecord rec;
//   while (r.next(rec)) { ...; r.readBlock(buf, n) until 0 ...; }
//   if (!r.error().empty()) ...            // cut short, a malformed header, ...
//
// Nothing here holds more than one record header (at most kWarcMaxHeader
// bytes) and a read buffer: a block is handed on as it is read.  A record
// whose Content-Length lies is found out by the two line ends that must
// follow its block; the reader then searches on for the next "WARC/" line
// and says so in the next record's `problems`.
#ifndef WMLCONV_WARC_H
#define WMLCONV_WARC_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wmlconv {

constexpr size_t kWarcMaxHeader = 64 * 1024;

struct WarcRecord {
  std::string version;      // "WARC/1.0"
  std::string type;         // WARC-Type, lower case ("response", "resource", ...)
  std::string targetUri;    // WARC-Target-URI ("<...>" brackets dropped)
  std::string date;         // WARC-Date
  std::string recordId;     // WARC-Record-ID
  std::string contentType;  // Content-Type of the block
  uint64_t length = 0;      // Content-Length
  uint64_t offset = 0;      // of the record's first byte in the stream
  std::vector<std::string> problems;  // found while reaching this record
};

class WarcReader {
 public:
  // `read` fills up to n bytes; answers the count, 0 at the end, or -1 (the
  // reason in *why) on an error.
  using Read = std::function<long(char *buf, size_t n, std::string *why)>;
  explicit WarcReader(Read read);

  // The next record's header; false at the clean end of the stream or on an
  // error (error() then says what).  Whatever of the previous block was not
  // read is skipped.
  bool next(WarcRecord &record);

  // Up to n bytes of the current block; 0 at its end (or on an error, which
  // error() tells: a block cut short by the end of the stream).
  size_t readBlock(char *buf, size_t n);

  const std::string &error() const { return error_; }
  uint64_t offset() const { return consumed_; }
  // After next(): the block before this record did not end where its
  // Content-Length said (so what was read of it is not to be trusted).
  bool previousBlockBad() const { return lastBlockBad_; }

 private:
  bool Fill();
  bool ReadLine(std::string &line, size_t cap);
  bool SkipBlock();

  Read read_;
  std::vector<char> buf_;
  size_t at_ = 0, have_ = 0;
  uint64_t consumed_ = 0;  // stream bytes handed out of the buffer
  uint64_t blockLeft_ = 0;
  bool inBlock_ = false;
  bool eof_ = false;
  bool lastBlockBad_ = false;
  std::string error_;
  std::vector<std::string> pending_;  // problems for the next record
};

// An HTTP response decoded from the bytes of a WARC response block, pushed
// in as they come: the status line and header fields, then the body with
// its transfer coding (chunked) and content coding (gzip, x-gzip, deflate)
// undone.  The header is held (at most kWarcMaxHeader bytes); the body goes
// to `body` piece by piece, which answers false to stop.
class HttpResponseDecoder {
 public:
  using Body = std::function<bool(std::string_view)>;
  explicit HttpResponseDecoder(Body body);
  ~HttpResponseDecoder();
  HttpResponseDecoder(const HttpResponseDecoder &) = delete;
  HttpResponseDecoder &operator=(const HttpResponseDecoder &) = delete;

  // False once the response is malformed (error()) or the body stopped.
  bool feed(std::string_view bytes);
  // The end of the block: false when the response ended early.
  bool finish();

  bool headerDone() const { return headerDone_; }
  int status() const { return status_; }
  const std::string &contentType() const { return contentType_; }  // media type, lower case
  const std::string &charset() const { return charset_; }          // its charset parameter
  const std::string &contentEncoding() const { return contentEncoding_; }
  const std::string &error() const { return error_; }

 private:
  bool Header(std::string_view bytes, size_t *used);
  bool Chunked(std::string_view bytes);
  bool Decoded(std::string_view bytes);

  Body body_;
  std::string header_;
  bool headerDone_ = false;
  int status_ = 0;
  std::string contentType_, charset_, contentEncoding_;
  bool chunked_ = false;
  std::string error_;
  bool stopped_ = false;
  // Chunked state.
  enum class Chunk { size, data, dataEnd, trailer, done } chunk_ = Chunk::size;
  std::string chunkLine_;
  uint64_t chunkLeft_ = 0;
  // Content coding.
  struct Inflater;
  std::unique_ptr<Inflater> inflater_;
};

// Splits a Content-Type value into its media type (lower case) and charset
// parameter ("" when none): "text/vnd.wap.wml; charset=UTF-8".
void ParseContentType(std::string_view value, std::string *type, std::string *charset);

}  // namespace wmlconv

#endif  // WMLCONV_WARC_H
