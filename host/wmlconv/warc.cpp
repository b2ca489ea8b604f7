// warc.cpp - WARC records from a stream, and HTTP responses decoded.
#include "warc.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace wmlconv {

namespace {

// The size of the reader's buffer and of the output buffer in Decoded(), which lies on the stack;
// also the bound on the input kept for a second try at bare deflate.
constexpr size_t kReadChunk = 64 * 1024;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IEqual(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// A decimal number that fits in 63 bits; false for anything else.
bool ParseLength(std::string_view s, uint64_t *v) {
  s = Trim(s);
  // At most 18 digits, so n stays under 10^18, which is below 2^63, and the loop cannot overflow.
  // On false *v is left as it was.
  if (s.empty() || s.size() > 18) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *v = n;
  return true;
}

}  // namespace

// The type is lowered, the charset keeps its case and is empty when none is given; the first
// charset parameter wins. For `Text/HTML; Charset="UTF-8"` the type is text/html and the charset
// UTF-8.
void ParseContentType(std::string_view value, std::string *type, std::string *charset) {
  const size_t semi = value.find(';');
  *type = Lower(Trim(value.substr(0, semi)));
  charset->clear();
  size_t at = semi;
  while (at != std::string_view::npos) {
    const size_t next = value.find(';', at + 1);
    std::string_view param = Trim(value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    const size_t eq = param.find('=');
    if (eq != std::string_view::npos && IEqual(Trim(param.substr(0, eq)), "charset")) {
      std::string_view v = Trim(param.substr(eq + 1));
      // Quotes go only as a matching pair; a lone one stays part of the value, which is then cut
      // to 64 bytes.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      *charset = std::string(v.substr(0, 64));
      return;
    }
    at = next;
  }
}

// ---------------------------------------------------------------- records

WarcReader::WarcReader(Read read) : read_(std::move(read)), buf_(kReadChunk) {}

// Makes at least one unread byte available; false at the end or on an error.
bool WarcReader::Fill() {
  // The buffer is refilled only once all of it is read, so unread bytes are never overwritten;
  // pointers into buf_ do not outlive a refill.
  if (at_ < have_) return true;
  // The end and an error are both final: read_ is not called again after either.
  if (eof_ || !error_.empty()) return false;
  at_ = have_ = 0;
  std::string why;
  const long n = read_(buf_.data(), buf_.size(), &why);
  if (n < 0) {
    error_ = why.empty() ? "read error" : why;
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  have_ = static_cast<size_t>(n);
  return true;
}

// One line without its line end; false at the end of the stream before a
// line end, or when the line is longer than `cap` (the rest is left).
bool WarcReader::ReadLine(std::string &line, size_t cap) {
  line.clear();
  while (Fill()) {
    const char *start = buf_.data() + at_;
    const void *nl = std::memchr(start, '\n', have_ - at_);
    const size_t n = nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - start) : have_ - at_;
    // Tested before the append, so the piece that would pass the cap stays unread; pieces of the
    // line taken earlier are already consumed and remain in `line`.
    if (line.size() + n > cap) return false;
    line.append(start, n);
    at_ += n;
    consumed_ += n;
    if (nl != nullptr) {
      // The line end is not part of `line` but counts in consumed_, which must stay the exact
      // stream offset, as records and messages give it.
      ++at_;
      ++consumed_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }
  return false;
}

// Passes over what the caller left unread of the block. On false blockLeft_ still holds the
// missing bytes, for the message in next().
bool WarcReader::SkipBlock() {
  while (blockLeft_ > 0 && Fill()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(blockLeft_, have_ - at_));
    at_ += n;
    consumed_ += n;
    blockLeft_ -= n;
  }
  return blockLeft_ == 0;
}

// Returns 0 at the end of the block or on a failure, which error_ tells apart. Bytes read before a
// cut are handed over first: with 100 bytes due and 60 present, one call gives 60 and the next
// gives 0 and sets the error with 40 missing. n must be above 0, since getting nothing while bytes
// are due counts as a cut.
size_t WarcReader::readBlock(char *buf, size_t n) {
  if (!inBlock_ || blockLeft_ == 0) return 0;
  size_t done = 0;
  while (done < n && blockLeft_ > 0 && Fill()) {
    // The inner bound by SIZE_MAX keeps the cast from cutting a large blockLeft_ where size_t has
    // 32 bits.
    const size_t k = std::min({n - done, have_ - at_, static_cast<size_t>(std::min<uint64_t>(blockLeft_, SIZE_MAX))});
    std::memcpy(buf + done, buf_.data() + at_, k);
    at_ += k;
    consumed_ += k;
    blockLeft_ -= k;
    done += k;
  }
  if (blockLeft_ > 0 && done == 0 && error_.empty())
    error_ = "the archive ends inside a record (" + std::to_string(blockLeft_) +
             " bytes of its block missing)";
  return done;
}

// Moves to the next record in three steps: the rest of the last block is skipped and its end
// checked, a WARC/ line is searched for, and the header fields are read. The block is then open
// for readBlock(). False with an empty error_ is the plain end of the archive. Problems met on the
// way wait in pending_ and are handed over with the next record found.
bool WarcReader::next(WarcRecord &record) {
  record = WarcRecord{};
  lastBlockBad_ = false;
  if (inBlock_) {
    if (!SkipBlock()) {
      if (error_.empty())
        error_ = "the archive ends inside a record (" + std::to_string(blockLeft_) +
                 " bytes of its block missing)";
      return false;
    }
    inBlock_ = false;
    // A block is followed by two line ends; anything else means its length
    // was wrong, and the next record is searched for.
    int ends = 0;
    bool other = false;
    // Only '\n' is counted and '\r' passed over, so bare line feeds serve as well. The first other
    // byte is left unread, since it starts the next line to be examined.
    while (Fill()) {
      const char c = buf_[at_];
      if (c == '\r') {
        ++at_, ++consumed_;
        continue;
      }
      if (c == '\n') {
        ++at_, ++consumed_, ++ends;
        continue;
      }
      other = true;
      break;
    }
    // At the end of the stream `other` is false and missing line ends are not reported. The 'W' is
    // only a quick sign of a record; the search below tests for the whole "WARC/".
    if (other && (ends < 2 || !(buf_[at_] == 'W'))) {
      lastBlockBad_ = true;
      pending_.push_back("the record before offset " + std::to_string(consumed_) +
                         " does not end where its Content-Length says");
    }
  }
  std::string line;
  for (;;) {
    // Blank lines between records are passed over.
    const uint64_t start = consumed_;
    if (!ReadLine(line, kWarcMaxHeader)) {
      if (!error_.empty()) return false;
      if (!eof_) {
        // A line too long to be a record's first: search on.
        pending_.push_back("a line of more than " + std::to_string(kWarcMaxHeader) + " bytes at offset " + std::to_string(start) + " skipped");
        continue;
      }
      // A last line without its line end is still in `line` here; it is reported only when no
      // earlier problem is pending.
      if (!line.empty() && pending_.empty())
        pending_.push_back("stray bytes at the end of the archive");
      // No record follows to carry the pending problems, so the latest of them becomes the error.
      if (!pending_.empty()) error_ = pending_.back();
      return false;
    }
    if (Trim(line).empty()) continue;
    if (line.compare(0, 5, "WARC/") == 0) {
      record.version = line;
      record.offset = start;
      break;
    }
    // Input whose first line is something else is refused at once; further on, such a line only
    // starts a search.
    if (start == 0) {
      error_ = "not a WARC file (it does not start with a WARC/ line)";
      return false;
    }
    // Successive stray lines give one problem, not one each: the word "search" in the message
    // below marks it as already reported, so that wording and this test must change together.
    if (pending_.empty() || pending_.back().find("search") == std::string::npos)
      pending_.push_back("bytes that are no record at offset " + std::to_string(start) +
                         "; searching for the next record");
  }
  // The header fields, up to a blank line.
  size_t headerBytes = 0;
  bool haveLength = false;
  std::string last;
  for (;;) {
    // The cap is what remains of the limit for the whole header. The two bytes added per line can
    // carry headerBytes past the limit, and without the min the subtraction would wrap round to a
    // huge cap.
    if (!ReadLine(line, kWarcMaxHeader - std::min(headerBytes, kWarcMaxHeader))) {
      if (error_.empty())
        error_ = eof_ ? "the archive ends inside a record header (offset " + std::to_string(record.offset) + ")"
                      : "a record header longer than " + std::to_string(kWarcMaxHeader) + " bytes (offset " + std::to_string(record.offset) + ")";
      return false;
    }
    headerBytes += line.size() + 2;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(Trim(std::string_view(line).substr(0, colon)));
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    if (name == "warc-type") record.type = Lower(value);
    else if (name == "warc-target-uri") {
      std::string_view v = value;
      // The URI may be written between angle brackets, which are not part of it.
      if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
      record.targetUri = std::string(v);
    } else if (name == "warc-date") record.date = std::string(value);
    else if (name == "warc-record-id") record.recordId = std::string(value);
    else if (name == "content-type") record.contentType = std::string(value);
    else if (name == "content-length") haveLength = ParseLength(value, &record.length);
  }
  // The problems found before this record go with it; the clear makes sure that none is reported
  // again with the next.
  record.problems = std::move(pending_);
  pending_.clear();
  if (!haveLength) {
    record.problems.push_back("a record without a valid Content-Length (offset " + std::to_string(record.offset) + ")");
    // Also drops a length that an earlier valid field had set. With an empty block, the next call
    // goes on directly after this header.
    record.length = 0;
  }
  // From here the caller may read all, part or none of the block; next() skips whatever is left.
  blockLeft_ = record.length;
  inBlock_ = true;
  return true;
}

// --------------------------------------------------------------- HTTP

struct HttpResponseDecoder::Inflater {
  z_stream z{};
  bool ready = false;
  bool raw = false;      // "deflate" sent without its zlib wrapper
  bool started = false;  // some output came
  bool fed = false;      // some input came
  bool ended = false;
  std::string head;      // the input before any output, to read it again as bare deflate
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
  // Starts afresh, for the first try or the second as bare deflate. Negative window bits mean a
  // stream without a wrapper; adding 32 lets zlib tell a zlib from a gzip header itself. An
  // earlier state is ended first, or its memory would be lost; the flags other than `raw` and
  // `ready` are kept.
  bool init(bool rawDeflate) {
    if (ready) inflateEnd(&z);
    z = z_stream{};
    raw = rawDeflate;
    ready = inflateInit2(&z, rawDeflate ? -MAX_WBITS : MAX_WBITS + 32) == Z_OK;
    return ready;
  }
};

HttpResponseDecoder::HttpResponseDecoder(Body body) : body_(std::move(body)) {}
HttpResponseDecoder::~HttpResponseDecoder() = default;

// Takes the response in pieces cut anywhere: the header is gathered until complete, and what
// follows it in the same piece is already body. False means an error, or that body_ asked to stop,
// in which case error_ stays empty.
bool HttpResponseDecoder::feed(std::string_view bytes) {
  if (!error_.empty() || stopped_) return false;
  if (!headerDone_) {
    size_t used = 0;
    if (!Header(bytes, &used)) return false;
    bytes.remove_prefix(used);
    if (!headerDone_) return true;
  }
  if (bytes.empty()) return true;
  return chunked_ ? Chunked(bytes) : Decoded(bytes);
}

// To be called after the last piece, since only then does an unfinished state mean a cut response.
bool HttpResponseDecoder::finish() {
  if (!error_.empty() || stopped_) return false;
  if (!headerDone_) {
    error_ = "the HTTP response ends inside its header";
    return false;
  }
  // The chunk of size 0 has been seen once the state is `trailer`, so the body is whole even if
  // the trailer is not.
  if (chunked_ && chunk_ != Chunk::done && chunk_ != Chunk::trailer) {
    error_ = "the chunked HTTP body is cut short";
    return false;
  }
  // Without `fed`, a response that names a coding but has no body would count as cut short.
  if (inflater_ && inflater_->fed && !inflater_->ended) {
    error_ = "the compressed HTTP body (" + contentEncoding_ + ") is cut short";
    return false;
  }
  return true;
}

bool HttpResponseDecoder::Header(std::string_view bytes, size_t *used) {
  // The header ends at the first empty line.
  const size_t before = header_.size();
  // `before` cannot exceed kWarcMaxHeader, as a longer header without an end has already failed,
  // so the subtraction does not wrap. The 4 leaves room for the separator after a header of full
  // length.
  header_.append(bytes.substr(0, std::min(bytes.size(), kWarcMaxHeader + 4 - before)));
  size_t end = header_.find("\r\n\r\n");
  size_t sep = 4;
  const size_t lf = header_.find("\n\n");
  // Bare line feeds end a header too, and the earlier of the two separators counts, so that one
  // inside the body is not taken. The search covers all bytes held, which finds a separator split
  // between pieces. `*used` counts in this piece only: with 100 bytes held before and the
  // separator ending at 120, it is 20.
  if (lf != std::string::npos && (end == std::string::npos || lf < end)) end = lf, sep = 2;
  if (end == std::string::npos) {
    if (header_.size() > kWarcMaxHeader) {
      error_ = "an HTTP header longer than " + std::to_string(kWarcMaxHeader) + " bytes";
      return false;
    }
    *used = bytes.size();
    return true;
  }
  *used = end + sep - before;
  const std::string_view head = std::string_view(header_).substr(0, end);
  size_t at = 0;
  bool first = true;
  // The last line has no '\n' in `head`; setting `at` to one past the size after it ends the loop.
  while (at <= head.size()) {
    const size_t nl = head.find('\n', at);
    const std::string_view line = Trim(head.substr(at, nl == std::string_view::npos ? nl : nl - at));
    at = nl == std::string_view::npos ? head.size() + 1 : nl + 1;
    if (first) {
      first = false;
      if (line.compare(0, 5, "HTTP/") != 0) {
        error_ = "not an HTTP response";
        return false;
      }
      const size_t sp = line.find(' ');
      uint64_t code = 0;
      // The three characters after the first space: "HTTP/1.1 200 OK" gives 200.
      if (sp == std::string_view::npos || !ParseLength(line.substr(sp + 1, 3), &code)) {
        error_ = "an HTTP status line without a status";
        return false;
      }
      status_ = static_cast<int>(code);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name == "content-type") ParseContentType(value, &contentType_, &charset_);
    else if (name == "content-encoding") contentEncoding_ = Lower(value);
    else if (name == "transfer-encoding") chunked_ = Lower(value).find("chunked") != std::string::npos;
  }
  // `head` is a view of this string and must not be used from here on; the fields kept are copies.
  header_.clear();
  header_.shrink_to_fit();
  headerDone_ = true;
  if (contentEncoding_ == "gzip" || contentEncoding_ == "x-gzip" || contentEncoding_ == "deflate") {
    inflater_ = std::make_unique<Inflater>();
    if (!inflater_->init(false)) {
      error_ = "cannot start the decompressor";
      return false;
    }
  } else if (!contentEncoding_.empty() && contentEncoding_ != "identity") {
    // The value is compared as a whole, so a list of several codings ends here as well.
    error_ = "an HTTP body in a content coding that is not read (" + contentEncoding_ + ")";
    return false;
  }
  return true;
}

// A state machine whose state lasts between calls, since a piece can end inside a size line, a
// chunk's data or the line end after it.
bool HttpResponseDecoder::Chunked(std::string_view bytes) {
  while (!bytes.empty()) {
    switch (chunk_) {
      case Chunk::size: {
        const size_t nl = bytes.find('\n');
        const std::string_view part = bytes.substr(0, nl);
        // Bounds the size line with its extension over all the pieces it comes in.
        if (chunkLine_.size() + part.size() > 1024) {
          error_ = "a malformed chunk size in the HTTP body";
          return false;
        }
        chunkLine_.append(part);
        if (nl == std::string_view::npos) return true;
        bytes.remove_prefix(nl + 1);
        // Drops an extension and the '\r': "1A;x=1\r" leaves "1A", which is 1 * 16 + 10 = 26
        // bytes.
        std::string_view digits = Trim(std::string_view(chunkLine_).substr(0, chunkLine_.find(';')));
        uint64_t n = 0;
        // Fifteen hex digits are 60 bits, so n cannot overflow.
        if (digits.empty() || digits.size() > 15) {
          error_ = "a malformed chunk size in the HTTP body";
          return false;
        }
        for (char c : digits) {
          const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
          if (v < 0) {
            error_ = "a malformed chunk size in the HTTP body";
            return false;
          }
          n = n * 16 + static_cast<uint64_t>(v);
        }
        chunkLine_.clear();
        chunkLeft_ = n;
        chunk_ = n == 0 ? Chunk::trailer : Chunk::data;
        break;
      }
      case Chunk::data: {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, bytes.size()));
        if (!Decoded(bytes.substr(0, k))) return false;
        bytes.remove_prefix(k);
        chunkLeft_ -= k;
        // The data's own line end comes first; read as a size line it would be empty and so
        // malformed.
        if (chunkLeft_ == 0) chunk_ = Chunk::dataEnd;
        break;
      }
      case Chunk::dataEnd: {
        const size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) return true;
        bytes.remove_prefix(nl + 1);
        chunk_ = Chunk::size;
        break;
      }
      case Chunk::trailer:
      case Chunk::done:
        return true;  // trailer fields are not needed
    }
  }
  return true;
}

bool HttpResponseDecoder::Decoded(std::string_view bytes) {
  if (!inflater_) {
    // The callback ends the decoding by returning false; this is kept apart from an error, and
    // feed() then refuses further pieces.
    if (!body_(bytes)) stopped_ = true;
    return !stopped_;
  }
  Inflater &f = *inflater_;
  char out[kReadChunk];
  if (!bytes.empty()) f.fed = true;
  if (f.ended && !bytes.empty() && contentEncoding_ != "deflate") {
    // Another gzip member follows the one that ended with the last piece.
    inflateReset(&f.z);
    // The new member must reach its own end too, or finish() reports a cut body.
    f.ended = false;
  }
  if (!f.started && !f.raw && contentEncoding_ == "deflate" && f.head.size() < kReadChunk)
    f.head.append(bytes);
  // The cast is for zlib's non-const input pointer; inflate() only reads through it.
  f.z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  f.z.avail_in = static_cast<uInt>(bytes.size());
  while (f.z.avail_in > 0 && !f.ended) {
    f.z.next_out = reinterpret_cast<Bytef *>(out);
    f.z.avail_out = sizeof out;
    const int rc = inflate(&f.z, Z_NO_FLUSH);
    const size_t got = sizeof out - f.z.avail_out;
    // Only before any output, as bytes already given to body_ cannot be taken back, and only while
    // `head` surely holds the whole input so far.
    if (rc == Z_DATA_ERROR && !f.started && !f.raw && contentEncoding_ == "deflate" && got == 0 &&
        f.head.size() < kReadChunk) {
      // "deflate" is often sent as a bare deflate stream: all of it so far
      // is read again as one.
      const std::string again = std::move(f.head);
      f.head.clear();
      if (!f.init(true)) break;
      f.fed = true;
      // `again` includes the current piece, so nothing is left to do here afterwards. `raw` is now
      // set, which keeps this from happening a second time.
      return Decoded(again);
    }
    // Z_BUF_ERROR only says that no progress was possible and is no fault when output came; any
    // other code, a wanted dictionary included, ends the decoding.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0)) {
      error_ = "the compressed HTTP body (" + contentEncoding_ + ") is corrupt";
      return false;
    }
    if (got > 0) {
      f.started = true;
      if (!body_(std::string_view(out, got))) {
        stopped_ = true;
        return false;
      }
    }
    if (rc == Z_STREAM_END) {
      // Set even for a stream with empty output: it was read to its end, so the bare deflate try
      // no longer applies.
      f.started = true;
      // Concatenated gzip members go on; anything after a deflate stream is dropped.
      if (f.z.avail_in > 0 && !f.raw && contentEncoding_ != "deflate") {
        inflateReset(&f.z);
        continue;
      }
      // For deflate this stays set, so the loop is not entered for later pieces and they are
      // dropped; for gzip the next piece starts a new member.
      f.ended = true;
    }
  }
  return true;
}

}  // namespace wmlconv
