// Web archive records, HTTP bodies, member paths and the served charset.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "detect.h"
#include "scratch_dir.h"
#include "warc.h"

namespace {

using wmlconv::ArchiveMember;
using wmlconv::ArchiveOptions;
using wmlconv::ArchiveReader;
using wmlconv::HttpResponseDecoder;

// zlib's deflate of `s`: windowBits 31 for gzip, 15 for zlib, -15 for raw.
std::string Compress(const std::string &s, int windowBits) {
  // The braces zero the struct, and zlib reads null zalloc, zfree and opaque fields as a request
  // for its own allocator. deflateInit2 looks at them, so they must be set before it runs.
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // A single deflate call with Z_FINISH has to fit the whole result, so the buffer must exceed the
  // worst case. Incompressible input grows by a few bytes a block plus the wrapper, which 128
  // spare bytes cover for the short decks used here.
  std::string out(s.size() + 128, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer to the bytes deflate really wrote; otherwise zero padding would follow the
  // stream and reach the decoder as extra input.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each chunk is a hexadecimal size line, the data and a line break. The 3052-byte deck cut at 700
// gives four chunks headed "2bc;ext=1" and a last one headed "fc;ext=1" for the remaining 252
// bytes. A `piece` of 0 would never advance the loop.
std::string Chunked(const std::string &body, size_t piece) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += piece) {
    const std::string p = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx;ext=1\r\n", p.size());
    out += size + p + "\r\n";
  }
  // The zero-size chunk ends the body, and a trailer field follows it. Neither the trailer nor the
  // chunk extensions may turn up in the decoded body.
  return out + "0\r\nX-Trailer: y\r\n\r\n";
}

// Holds copies of what the decoder reported, since the decoder itself is gone when Http returns.
struct HttpResult {
  bool ok;
  std::string body, charset, error;
  int status;
};

// Fed `cut` bytes at a time, so that every state meets a piece's end.
HttpResult Http(const std::string &response, size_t cut) {
  HttpResult r{true, "", "", "", 0};
  // The sink may be called many times for one response, so it appends. It refers to `r`, which is
  // declared before the decoder and so outlives it.
  HttpResponseDecoder d([&](std::string_view b) {
    r.body += b;
    return true;
  });
  // Stops at the first refused piece, keeping that failure as the result. `cut` must be above 0;
  // substr shortens the last piece by itself, and a cut of 1 << 20 sends a whole response at once.
  for (size_t at = 0; at < response.size() && r.ok; at += cut) r.ok = d.feed(response.substr(at, cut));
  // The decoder learns only here that no more bytes will come, which is how a body or header that
  // stops early can be told from one still arriving. It is skipped after a failed feed, whose
  // error stands.
  if (r.ok) r.ok = d.finish();
  r.charset = d.charset();
  r.error = d.error();
  r.status = d.status();
  return r;
}

TEST(HttpResponse, BodiesAreDecodedWhateverTheirCodingAndPieces) {
  const std::string deck = "<?xml version=\"1.0\"?><wml><card><p>" + std::string(3000, 'x') + "</p></card></wml>";
  // The blank line that ends the header is left off so that each case can add its own fields
  // first. The charset is quoted here and expected without its quotes.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml; charset=\"Shift_JIS\"\r\n";
  struct Case {
    const char *what;
    std::string response;
  };
  // Where both codings apply, the deck is compressed first and the result is chunked, so decoding
  // has to undo the chunks before the gzip. The last case splits the deck at byte 100 into two
  // complete gzip streams, whose contents must be joined.
  const Case cases[] = {
      {"identity", head + "\r\n" + deck},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(deck, 700)},
      {"gzip", head + "Content-Encoding: gzip\r\n\r\n" + Compress(deck, 31)},
      {"gzip, chunked", head + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            Chunked(Compress(deck, 31), 13)},
      {"deflate with its zlib wrapper", head + "Content-Encoding: deflate\r\n\r\n" + Compress(deck, 15)},
      {"deflate sent bare", head + "Content-Encoding: deflate\r\n\r\n" + Compress(deck, -15)},
      {"two gzip members", head + "Content-Encoding: gzip\r\n\r\n" + Compress(deck.substr(0, 100), 31) +
                               Compress(deck.substr(100), 31)},
  };
  for (const Case &c : cases)
    for (size_t cut : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      const HttpResult r = Http(c.response, cut);
      ASSERT_TRUE(r.ok) << c.what << " cut " << cut << ": " << r.error;
      EXPECT_EQ(r.body, deck) << c.what << " cut " << cut;
      EXPECT_EQ(r.charset, "Shift_JIS") << c.what;
      EXPECT_EQ(r.status, 200);
    }
}

TEST(HttpResponse, BrokenResponsesSayWhy) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  struct Case {
    std::string response, error;
  };
  // The chunk size "10" is hexadecimal, so 16 bytes are promised and three arrive. The gzip stream
  // cut to 8 bytes does not even hold its 10-byte fixed header, and must count as cut short, not
  // corrupt.
  const Case cases[] = {
      {head + "Content-Encoding: gzip\r\n\r\nnot gzip at all", "corrupt"},
      {head + "Content-Encoding: gzip\r\n\r\n" + Compress("<wml/>", 31).substr(0, 8), "cut short"},
      {head + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc", "cut short"},
      {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "chunk size"},
      {head + "Content-Encoding: br\r\n\r\nxx", "not read (br)"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml", "ends inside its header"},
      {"GET / HTTP/1.1\r\n\r\n", "not an HTTP response"},
  };
  for (const Case &c : cases) {
    const HttpResult r = Http(c.response, 5);
    EXPECT_FALSE(r.ok) << c.response;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.response << ": " << r.error;
  }
}

TEST(MemberPath, NamesBecomeSafeRelativePaths) {
  struct Case {
    const char *name;
    bool uri;
    const char *path;
    bool changed;
  };
  // With `uri` set, the scheme, user info and fragment go, a query moves in front of the
  // extension, and a path ending in a slash gets "index". In "a/./b/../../../c.wml" two of the
  // ".." steps undo b and a, and the third, which would climb out, is dropped. `changed` does not
  // mark every difference: turned backslashes, a folded query and the underscore before a leading
  // dot leave it false.
  const Case cases[] = {
      {"real/001.wml", false, "real/001.wml", false},
      {"../../etc/passwd.wml", false, "etc/passwd.wml", true},
      {"/abs/x.wml", false, "abs/x.wml", true},
      {"a/./b/../../../c.wml", false, "c.wml", true},
      {"dir\\sub\\x.wml", false, "dir/sub/x.wml", false},
      {"C:\\x.wml", false, "C_/x.wml", true},
      {"CON.wml", false, "_CON.wml", true},
      {"lpt1", false, "_lpt1", true},
      {".hidden.wml", false, "_.hidden.wml", false},
      {"a b|c?.wml", false, "a_b_c_.wml", true},
      {"http://h:8000/a/b.wml?x=1&y=2", true, "h_8000/a/b_x=1_y=2.wml", false},
      {"http://h/", true, "h/index", false},
      {"http://h", true, "h/index", false},
      {"http://h/dir/", true, "h/dir/index", false},
      {"http://h/../../x.wml", true, "h/x.wml", true},
      {"http://user:pw@h/x.wml#frag", true, "h/x.wml", false},
      {"http://h/nul.wml", true, "h/_nul.wml", true},
  };
  for (const Case &c : cases) {
    // Reset for each name, so that a true left by an earlier case cannot pass for this one's
    // answer.
    bool changed = false;
    EXPECT_EQ(wmlconv::SafeMemberPath(c.name, c.uri, &changed), c.path) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
  }
  // The number goes before the extension of the last path component only: the dot in the folder
  // "a.d" is no extension, so "index" gets its number at the end.
  EXPECT_EQ(wmlconv::NumberedPath("h/a/b.wml", 2), "h/a/b-2.wml");
  EXPECT_EQ(wmlconv::NumberedPath("h/a.d/index", 3), "h/a.d/index-3");
  EXPECT_EQ(wmlconv::ArchiveStem("dumps/crawl.warc.gz"), "dumps/crawl");
  EXPECT_EQ(wmlconv::ArchiveStem("decks.tar.zst"), "decks");
}

// The charset a deck was served with: after a byte-order mark, before the
// XML declaration; a set no variant reads is passed over.
TEST(ServedCharset, RanksAfterTheBomAndBeforeTheDeclaration) {
  const std::string declared = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><wml></wml>";
  struct Case {
    std::string deck, served;
    uint16_t format;
    wmlconv::Evidence evidence;
  };
  // All but the last deck declare Shift_JIS in the same words, so only the served name can move
  // the result from 1160 to 1158. ISO-8859-5 must give the same answer as no served name, and the
  // byte-order mark in the last case must beat both.
  const Case cases[] = {
      {declared, "KOI8-R", 1158, wmlconv::Evidence::http},
      {declared, "", 1160, wmlconv::Evidence::xmlDeclaration},
      {declared, "ISO-8859-5", 1160, wmlconv::Evidence::xmlDeclaration},
      {"\xEF\xBB\xBF" + declared, "KOI8-R", 1151, wmlconv::Evidence::bom},
  };
  for (const Case &c : cases) {
    const wmlconv::Detection d =
        wmlconv::DetectVariant(c.deck, true, wmlconv::Statistician::uchardet, c.served);
    EXPECT_EQ(d.format, c.format) << c.served;
    EXPECT_EQ(d.evidence, c.evidence) << c.served;
  }
}

// A WARC written here record by record, read back through libarchive.
class WarcFile : public ::testing::Test {
 protected:

  static std::string Record(const std::string &type, const std::string &uri, const std::string &block,
                            long lengthShift = 0) {
    return "WARC/1.0\r\nWARC-Type: " + type + "\r\nWARC-Target-URI: <" + uri +
           ">\r\nWARC-Date: 2024-01-02T03:04:05Z\r\nWARC-Record-ID: <urn:uuid:" + uri.substr(uri.size() - 5) +
           ">\r\nContent-Type: application/http;msgtype=response\r\nContent-Length: " +
           std::to_string(static_cast<long>(block.size()) + lengthShift) + "\r\n\r\n" + block + "\r\n\r\n";
  }
  // The response carries no Content-Length of its own, so its body runs to the end of the WARC
  // record's block.
  static std::string Response(const std::string &type, const std::string &body, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\n\r\n" + body;
  }

  std::vector<ArchiveMember> Read(const std::string &bytes, std::map<std::string, uint64_t> *skipped = nullptr,
                                  ArchiveOptions o = {}) {
    const std::string path = dir_.write("t.warc", bytes);
    std::string why;
    auto r = ArchiveReader::open(path, o, &why);
    EXPECT_TRUE(r) << why;
    std::vector<ArchiveMember> members;
    // EXPECT_TRUE records the failure but goes on, and the ASSERT macros cannot be used in a
    // function that returns a value. This return keeps a null reader from being used below.
    if (!r) return members;
    ArchiveMember m;
    while (r->next(m)) members.push_back(std::move(m));
    // Taken after the loop, when the records have been read and the counts are complete.
    if (skipped != nullptr) *skipped = r->skipped();
    return members;
  }

  // A member without data gives an empty string, so comparing it with kDeck fails cleanly instead
  // of following a null pointer.
  static std::string Text(const ArchiveMember &m) {
    if (!m.data) return "";
    std::string s(m.data->size(), '\0');
    m.data->readAt(0, s.data(), s.size());
    return s;
  }

  ScratchDir dir_;
};

// Has no XML declaration, so under a general XML type only its wml root can mark it as a deck.
const std::string kDeck = "<wml><card><p>hello</p></card></wml>";

TEST_F(WarcFile, DecksAreTakenAndTheRestCounted) {
  const std::string warc =
      Record("warcinfo", "urn:x:00000", "software: test\r\n") +
      Record("request", "http://h/a.wml", "GET /a.wml HTTP/1.1\r\n\r\n") +
      Record("response", "http://h/a.wml", Response("text/vnd.wap.wml; charset=KOI8-R", kDeck)) +
      Record("response", "http://h/b.xml", Response("text/xml", "<?xml version=\"1.0\"?><note/>")) +
      Record("response", "http://h/c.xml", Response("application/xml", kDeck)) +
      Record("response", "http://h/gone", Response("text/vnd.wap.wml", kDeck, 404)) +
      Record("revisit", "http://h/a.wml", "") + Record("metadata", "http://h/a.wml", "x: y\r\n") +
      Record("resource", "file:///r.wml", kDeck).replace(0, 0, "");
  std::map<std::string, uint64_t> skipped;
  const std::vector<ArchiveMember> m = Read(warc, &skipped);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].name, "http://h/a.wml");
  EXPECT_EQ(m[0].httpCharset, "KOI8-R");
  EXPECT_EQ(m[0].date, "2024-01-02T03:04:05Z");
  EXPECT_EQ(m[0].recordId, "<urn:uuid:a.wml>");
  EXPECT_EQ(Text(m[0]), kDeck);
  EXPECT_EQ(m[1].name, "http://h/c.xml");
  // The resource record's Content-Type is application/http here: no deck.
  EXPECT_EQ(skipped["request records"], 1u);
  EXPECT_EQ(skipped["revisit records"], 1u);
  EXPECT_EQ(skipped["metadata records"], 1u);
  EXPECT_EQ(skipped["warcinfo records"], 1u);
  EXPECT_EQ(skipped["responses other than 200"], 1u);
  // The two are b.xml, whose root is note, and the resource record.
  EXPECT_EQ(skipped["not decks"], 2u);
}

TEST_F(WarcFile, ALyingLengthFailsItsRecordOnlyAndACutOneEndsTheArchive) {
  const std::string good = Record("response", "http://h/1.wml", Response("text/vnd.wap.wml", kDeck));
  // With the length nine bytes short, the block ends before "rd></wml>", and those bytes stand
  // where the reader expects the blank lines that close a record. It has to find the next record's
  // start for the third deck to be read.
  const std::string liar =
      Record("response", "http://h/2.wml", Response("text/vnd.wap.wml", kDeck), -9);
  const std::string last = Record("response", "http://h/3.wml", Response("text/vnd.wap.wml", kDeck));
  std::vector<ArchiveMember> m = Read(good + liar + last);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m[0].problem.empty());
  EXPECT_NE(m[1].problem.find("Content-Length"), std::string::npos) << m[1].problem;
  EXPECT_EQ(Text(m[2]), kDeck) << m[2].problem;

  // The 20 bytes removed are the four that close the record and the last 16 of the deck, so the
  // file ends within the block.
  m = Read(good + last.substr(0, last.size() - 20));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(Text(m[0]), kDeck);
  EXPECT_NE(m[1].problem.find("ends inside a record"), std::string::npos) << m[1].problem;
}

TEST_F(WarcFile, AMemberPastTheSizeCapFailsAlone) {
  const std::string big = Record("response", "http://h/big.wml",
                                 Response("text/vnd.wap.wml", "<wml>" + std::string(5000, 'x') + "</wml>"));
  const std::string small = Record("response", "http://h/s.wml", Response("text/vnd.wap.wml", kDeck));
  ArchiveOptions o;
  // The big body is 5011 bytes and uncompressed, so the cap must hold for plain records too. The
  // small deck has 36 bytes and stays well below it.
  o.maxInflated = 1000;
  const std::vector<ArchiveMember> m = Read(big + small, nullptr, o);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NE(m[0].problem.find("more than 1000 bytes"), std::string::npos) << m[0].problem;
  EXPECT_EQ(Text(m[1]), kDeck);
}

}  // namespace
