// archive_reader.cpp - members of zip, tar and WARC files, one at a time.
#include "archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "warc.h"
#include "wbxml.h"

namespace wmlconv {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Only s is folded, so tail must already be in lower case; ".GZ" as the tail would match nothing.
bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Names a file system or another system's shell gives a meaning of its own.
bool IsDeviceName(std::string_view part) {
  // A name is judged by what stands before its first dot, in upper case: "con.wml" and
  // "Com1.tar.gz" count, "console" does not.
  std::string stem(part.substr(0, part.find('.')));
  for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};
  if (std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices)) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// One part of a path made safe: reserved and control characters become
// '_', a leading '.' or '-' is prefixed, the length is capped.
std::string SafePart(std::string_view part, bool *changed) {
  std::string out;
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass, so UTF-8 names keep their letters. Slash, backslash and ':' are
    // outside the kept set, so one part cannot turn into two.
    const bool keep = std::isalnum(c) || c >= 0x80 || std::strchr("._-~+,=@%()!", ch) != nullptr;
    if (!keep) *changed = true;
    out += keep ? ch : '_';
  }
  if (out.size() > 120) {
    out.resize(120);
    *changed = true;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '-')) out.insert(out.begin(), '_');
  // Tested on the finished text, since replacing and cutting can change the stem. "NUL.wml"
  // becomes "_NUL.wml", whose stem is no device.
  if (IsDeviceName(out)) {
    out.insert(out.begin(), '_');
    *changed = true;
  }
  return out;
}

// The media types a deck comes in.
enum class Kind { none, text, compiled, xml };
// The comparison is exact, so callers pass the bare type in lower case. Kind::xml is only a
// candidate: ReadRecord looks into the data before it accepts such a record.
Kind DeckKind(std::string_view type) {
  if (type == "text/vnd.wap.wml") return Kind::text;
  if (type == "application/vnd.wap.wmlc") return Kind::compiled;
  if (type == "text/xml" || type == "application/xml") return Kind::xml;
  return Kind::none;
}

// XML that opens a deck: a WML document type or a wml element near its start.
bool LooksLikeDeck(const Spool &s) {
  // At most 2048 bytes are examined. The text marks are sought in a lower-case copy, but the WBXML
  // test gets the untouched bytes, because folding would alter binary data.
  char head[2048];
  const size_t n = s.readAt(0, head, sizeof head);
  std::string lower(head, n);
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("<wml") != std::string::npos || lower.find("dtd wml") != std::string::npos ||
         LooksLikeWbxml(std::string_view(head, n));
}

// ------------------------------------------------------------ libarchive

struct ArchiveHandle {
  // Freed by the destructor, so every early return in open() releases it. It can be null, which
  // open() tests before any other use.
  struct archive *a = archive_read_new();
  ~ArchiveHandle() {
    if (a != nullptr) archive_read_free(a);
  }
  std::string error() const {
    const char *e = archive_error_string(a);
    return e != nullptr ? e : "unreadable archive";
  }
  // The index -1 names the filter nearest the file, so this counts compressed bytes as read, not
  // inflated ones.
  uint64_t consumed() const {
    const la_int64_t n = archive_filter_bytes(a, -1);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }
};

// Serves one opened archive in one of three ways, fixed at construction: WARC records through
// warc_, a lone compressed file as a single member, or zip and tar entries. next() also returns
// true for a member that failed, with problem set and no data; false means the end. Reading only
// goes forward, so a member cannot be visited again.
class LibarchiveReader : public ArchiveReader {
 public:
  LibarchiveReader(std::unique_ptr<ArchiveHandle> h, const std::string &path, const ArchiveOptions &o,
                   struct archive_entry *first, std::string prefix)
      : h_(std::move(h)), path_(path), o_(o), raw_(archive_format(h_->a) == ARCHIVE_FORMAT_RAW) {
    // open() has already drawn the first bytes of raw input to look at them. They are kept so that
    // the WARC reader, which pulls through RawRead, still sees the file from its first byte. Its
    // callback holds this, so the object must stay at its address.
    if (raw_) {
      prefix_ = std::move(prefix);
      if (prefix_.compare(0, 5, "WARC/") == 0) {
        warc_ = std::make_unique<WarcReader>([this](char *buf, size_t n, std::string *why) -> long {
          return RawRead(buf, n, why);
        });
      }
    }
    // open() has read the first header as well; NextEntry starts with this entry, since asking
    // libarchive for the next one would skip it.
    first_ = first;
  }

  bool next(ArchiveMember &m) override {
    m = ArchiveMember{};
    m.archive = path_;
    if (done_) return false;
    if (warc_) return NextRecord(m);
    if (raw_) return NextCompressed(m);
    return NextEntry(m);
  }

 private:
  // Returns a byte count, 0 at the end, or -1 with *why set. Prefix bytes and fresh data are never
  // mixed in one call: with 100 prefix bytes left and n at 65536 it returns 100, and the caller
  // asks again.
  long RawRead(char *buf, size_t n, std::string *why) {
    if (prefixAt_ < prefix_.size()) {
      const size_t k = std::min(n, prefix_.size() - prefixAt_);
      std::memcpy(buf, prefix_.data() + prefixAt_, k);
      prefixAt_ += k;
      return static_cast<long>(k);
    }
    const la_ssize_t k = archive_read_data(h_->a, buf, n);
    if (k < 0) {
      *why = h_->error();
      return -1;
    }
    return static_cast<long>(k);
  }

  // Gives the bytes read since the last call, so that no byte is counted for two members: with
  // counted_ at 1000 and 1500 consumed it returns 500, and 0 if called again at once. Entries
  // passed over do not call it, so their bytes fall to the next member reported.
  uint64_t TakeConsumed() {
    const uint64_t now = h_->consumed();
    const uint64_t delta = now - std::min(now, counted_);
    counted_ = std::max(counted_, now);
    return delta;
  }

  // A single compressed file that holds neither a tar nor a WARC: one member.
  bool NextCompressed(ArchiveMember &m) {
    // Set before any reading, because there is just one member whether it succeeds or fails.
    done_ = true;
    std::string name = BaseName(path_);
    for (const char *ext : {".gz", ".bz2", ".xz", ".zst", ".lzma", ".z"})
      if (EndsWithNoCase(name, ext)) {
        name.resize(name.size() - std::strlen(ext));
        break;
      }
    m.name = name;
    m.data = std::make_unique<Spool>(o_.maxInflated);
    if (!m.data->append(prefix_)) return Failed(m, "");
    char buf[kChunk];
    for (;;) {
      std::string why;
      const long k = RawRead(buf, sizeof buf, &why);
      if (k < 0) return Failed(m, why);
      if (k == 0) break;
      if (!m.data->append(std::string_view(buf, static_cast<size_t>(k)))) return Failed(m, "");
    }
    m.archiveBytes = TakeConsumed();
    return true;
  }

  // Turns m into a report of a failure and returns true, as that is still a member to hand out.
  // The spool's own reasons win over why, so callers whose append was refused pass an empty one.
  // Dropping the data keeps half a deck from being passed on.
  bool Failed(ArchiveMember &m, const std::string &why) {
    if (m.data && m.data->overLimit())
      m.problem = "inflates to more than " + SizeWords(o_.maxInflated) + " (--max-member-size); skipped";
    else if (m.data && !m.data->error().empty())
      m.problem = m.data->error();
    else
      m.problem = why;
    m.data.reset();
    m.archiveBytes = TakeConsumed();
    return true;
  }

  // zip and tar entries.
  bool NextEntry(ArchiveMember &m) {
    for (;;) {
      struct archive_entry *e = first_;
      first_ = nullptr;
      if (e == nullptr) {
        const int rc = archive_read_next_header(h_->a, &e);
        if (rc == ARCHIVE_EOF) {
          done_ = true;
          return false;
        }
        // ARCHIVE_WARN still comes with a usable entry, so only worse results end the archive. The
        // damage is told once, as a member of its own, and done_ makes the next call return false.
        if (rc < ARCHIVE_WARN) {
          done_ = true;
          m.name = "(after the last member read)";
          m.problem = "the archive is damaged or cut short: " + h_->error();
          m.archiveBytes = TakeConsumed();
          return true;
        }
      }
      // The UTF-8 form is null when the name cannot be converted; the stored form serves then, and
      // a missing name becomes empty.
      const char *p = archive_entry_pathname_utf8(e);
      if (p == nullptr) p = archive_entry_pathname(e);
      const std::string name = p != nullptr ? p : "";
      if (archive_entry_filetype(e) != AE_IFREG) {
        // Directories are passed over without a count; links, devices and the like are counted for
        // the summary.
        if (archive_entry_filetype(e) != AE_IFDIR) ++skipped_["not regular files"];
        continue;
      }
      const std::string base = BaseName(name);
      // The pattern sees only the base name, so folders inside the archive do not matter. A name
      // ending in ".wmlc" is taken whatever the pattern says, in upper or lower case.
      const bool deck = ::fnmatch(o_.glob.c_str(), base.c_str(), 0) == 0 || EndsWithNoCase(base, ".wmlc");
      if (!deck) {
        ++skipped_["not decks"];
        continue;
      }
      m.name = name;
      // A stated size over the limit is refused before anything is inflated. The size can be
      // absent or wrong, so the spool gets the same limit for the bytes that really come.
      if (archive_entry_size_is_set(e) && static_cast<uint64_t>(archive_entry_size(e)) > o_.maxInflated) {
        m.problem = "is " + SizeWords(static_cast<uint64_t>(archive_entry_size(e))) + ", more than " +
                    SizeWords(o_.maxInflated) + " (--max-member-size); skipped";
        m.archiveBytes = TakeConsumed();
        return true;
      }
      m.data = std::make_unique<Spool>(o_.maxInflated);
      char buf[kChunk];
      for (;;) {
        const la_ssize_t k = archive_read_data(h_->a, buf, sizeof buf);
        if (k < 0) {
          // Only a fatal error ends the archive; after a lesser one the next call goes on with the
          // following header.
          if (k == ARCHIVE_FATAL) done_ = true;
          return Failed(m, "cannot read it: " + h_->error());
        }
        if (k == 0) break;
        if (!m.data->append(std::string_view(buf, static_cast<size_t>(k)))) return Failed(m, "");
      }
      m.archiveBytes = TakeConsumed();
      return true;
    }
  }

  // WARC records.
  bool NextRecord(ArchiveMember &m) {
    for (;;) {
      WarcRecord rec;
      if (haveAhead_) {
        // Moved out because ReadRecord fills ahead_ anew while rec is still in use.
        rec = std::move(ahead_);
        haveAhead_ = false;
      } else if (!warc_->next(rec)) {
        done_ = true;
        // A plain end returns false. An error is first reported as a last member, named by its
        // offset, and done_ ends the archive after that.
        if (warc_->error().empty()) return false;
        m.name = "(offset " + std::to_string(warc_->offset()) + ")";
        m.problem = warc_->error();
        m.archiveBytes = TakeConsumed();
        return true;
      }
      for (std::string &p : rec.problems) m.notes.push_back(std::move(p));
      const std::string &type = rec.type;
      if (type != "response" && type != "resource") {
        ++skipped_[type.empty() ? "records without a type" : type + " records"];
        continue;
      }
      m.name = rec.targetUri.empty() ? "(record " + rec.recordId + ")" : rec.targetUri;
      // Makes SafeMemberPath read the name as a URI, with a host and a query.
      m.uri = true;
      m.date = rec.date;
      m.recordId = rec.recordId;
      if (ReadRecord(rec, m)) return true;
      // ReadRecord may have set the media type and data before it turned the record down; a fresh
      // member keeps them from showing up on the next one.
      m = ArchiveMember{};
      m.archive = path_;
    }
  }

  // The member of a response or resource record; false when it is no deck.
  bool ReadRecord(const WarcRecord &rec, ArchiveMember &m) {
    m.data = std::make_unique<Spool>(o_.maxInflated);
    Spool &out = *m.data;
    Kind kind = Kind::none;
    bool skip = false;
    // Held back until the record's length has been checked. The word "spool" is a mark, not a
    // message: it says the spool knows the reason, and it becomes an empty why for Failed.
    std::string failure;
    char buf[kChunk];
    // The block of a resource record is the document itself, while that of a response is an HTTP
    // message whose decoded body goes to the spool.
    if (rec.type == "resource") {
      std::string type;
      ParseContentType(rec.contentType, &type, &m.httpCharset);
      m.contentType = type;
      kind = DeckKind(type);
      skip = kind == Kind::none;
      while (!skip && failure.empty()) {
        const size_t k = warc_->readBlock(buf, sizeof buf);
        if (k == 0) break;
        if (!out.append(std::string_view(buf, k))) failure = "spool";
      }
    } else {
      HttpResponseDecoder http([&](std::string_view body) { return out.append(body); });
      bool decided = false;
      while (!skip && failure.empty()) {
        const size_t k = warc_->readBlock(buf, sizeof buf);
        if (k == 0) {
          if (warc_->error().empty() && !http.finish()) failure = http.error();
          break;
        }
        if (!http.feed(std::string_view(buf, k))) {
          // feed() fails both when the spool refuses the body and when the message is malformed;
          // the spool's state tells which.
          failure = out.overLimit() || !out.error().empty() ? "spool" : "its HTTP response: " + http.error();
          break;
        }
        // Done once, after the piece that completes the header. Body bytes in that piece are
        // already in the spool; they go with the member if it is refused.
        if (!decided && http.headerDone()) {
          decided = true;
          m.contentType = http.contentType();
          m.httpCharset = http.charset();
          kind = DeckKind(http.contentType());
          if (http.status() != 200) {
            ++skipped_["responses other than 200"];
            return false;
          }
          skip = kind == Kind::none;
        }
      }
      if (!decided && failure.empty() && warc_->error().empty()) {
        failure = "its HTTP response: " + (http.error().empty() ? std::string("no HTTP header") : http.error());
      }
    }
    if (skip) {
      ++skipped_["not decks"];
      return false;
    }
    if (!warc_->error().empty()) {
      done_ = true;
      return Failed(m, warc_->error());
    }
    // The record must end where its length says; the next header tells.
    haveAhead_ = warc_->next(ahead_);
    // Comes before the test of failure, because a wrong length can itself break the HTTP message
    // and is then the better reason to give.
    if (warc_->previousBlockBad()) {
      // What the reader found on its way to the next record belongs to this one.
      m.data.reset();
      m.problem = "its record's Content-Length (" + std::to_string(rec.length) +
                  ") does not match the record; skipped" +
                  (haveAhead_ ? " (the next record starts at offset " + std::to_string(ahead_.offset) + ")"
                              : std::string());
      ahead_.problems.clear();
      m.archiveBytes = TakeConsumed();
      return true;
    }
    if (!failure.empty()) return Failed(m, failure == "spool" ? "" : failure);
    // The XML types do not say whether the document is a deck, so the content decides once it is
    // all spooled. A refusal leaves the look-ahead record in place for the next turn in
    // NextRecord.
    if (kind == Kind::xml && !LooksLikeDeck(out)) {
      ++skipped_["not decks"];
      return false;
    }
    m.archiveBytes = TakeConsumed();
    return true;
  }

  // Must stay declared before raw_, whose initializer reads the format through h_.
  std::unique_ptr<ArchiveHandle> h_;
  std::string path_;
  ArchiveOptions o_;
  bool raw_;
  struct archive_entry *first_ = nullptr;
  std::string prefix_;
  size_t prefixAt_ = 0;
  std::unique_ptr<WarcReader> warc_;
  WarcRecord ahead_;
  bool haveAhead_ = false;  // a record error found by the look-ahead is told with the next call
  bool done_ = false;
  uint64_t counted_ = 0;
};

}  // namespace

// Goes by the first bytes, not the name; a file that cannot be opened or has fewer than four bytes
// is no archive. Tar has its mark at offset 257, so 262 bytes are needed to see it.
bool LooksLikeArchive(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char b[264] = {};
  const ssize_t n = ::pread(fd, b, sizeof b, 0);
  ::close(fd);
  if (n < 4) return false;
  const auto starts = [&](const char *magic, size_t len) {
    return static_cast<size_t>(n) >= len && std::memcmp(b, magic, len) == 0;
  };
  // The xz mark is split in two literals because a hex escape takes all hex digits that follow and
  // would swallow the 7.
  return starts("PK\x03\x04", 4) || starts("PK\x05\x06", 4) || starts("\x1f\x8b", 2) ||
         starts("BZh", 3) || starts("\xfd" "7zXZ\x00", 6) || starts("\x28\xb5\x2f\xfd", 4) ||
         starts("WARC/", 5) || (n >= 262 && std::memcmp(b + 257, "ustar", 5) == 0);
}

// Reads the first header, and for raw data up to 64 KiB, to decide what the file is, then hands
// both to the reader so that nothing is lost. On failure it returns null with *why set.
std::unique_ptr<ArchiveReader> ArchiveReader::open(const std::string &path, const ArchiveOptions &o,
                                                   std::string *why) {
  auto h = std::make_unique<ArchiveHandle>();
  if (h->a == nullptr) {
    *why = "cannot start libarchive";
    return nullptr;
  }
  archive_read_support_filter_all(h->a);
  archive_read_support_format_zip(h->a);
  archive_read_support_format_tar(h->a);
  archive_read_support_format_gnutar(h->a);
  // Raw accepts any data, which lets in a WARC or a lone compressed file but an ordinary file too;
  // the filter count below sorts that one out.
  archive_read_support_format_raw(h->a);
  if (archive_read_open_filename(h->a, path.c_str(), kChunk) != ARCHIVE_OK) {
    *why = h->error();
    return nullptr;
  }
  // libarchive settles the format while reading the first header, so archive_format is asked only
  // after this.
  struct archive_entry *first = nullptr;
  const int rc = archive_read_next_header(h->a, &first);
  if (rc == ARCHIVE_EOF) first = nullptr;
  else if (rc < ARCHIVE_WARN) {
    *why = h->error();
    return nullptr;
  }
  std::string prefix;
  if (first != nullptr && archive_format(h->a) == ARCHIVE_FORMAT_RAW) {
    // The first bytes tell a WARC from a single compressed file.
    prefix.resize(kChunk);
    const la_ssize_t k = archive_read_data(h->a, prefix.data(), prefix.size());
    if (k < 0) {
      *why = h->error();
      return nullptr;
    }
    prefix.resize(static_cast<size_t>(k));
    // The plain file reader counts as a filter, so an uncompressed file has 1 and a gzip file 2. A
    // WARC is accepted with either.
    if (prefix.compare(0, 5, "WARC/") != 0 && archive_filter_count(h->a) <= 1) {
      *why = "not an archive";
      return nullptr;
    }
  }
  return std::make_unique<LibarchiveReader>(std::move(h), path, o, first, std::move(prefix));
}

// Builds a relative path that is never empty. Read as a URI, h:80/a/b.wml?x=1 gives
// h_80/a/b_x=1.wml; the member name a/../../b gives b, with *changed set.
std::string SafeMemberPath(std::string_view name, bool uri, bool *changed) {
  *changed = false;
  std::vector<std::string> parts;
  std::string query;
  bool folder = false;
  if (uri) {
    std::string_view rest = name;
    // The fragment goes first, as a '?' in it would pass for a query, and the query goes before
    // the path is split, as it may hold slashes.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    const size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    const size_t q = rest.find('?');
    if (q != std::string_view::npos) {
      query = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
    const size_t slash = rest.find('/');
    std::string host(rest.substr(0, slash));
    const size_t at = host.rfind('@');  // user information is no part of the place
    if (at != std::string::npos) host.erase(0, at + 1);
    std::replace(host.begin(), host.end(), ':', '_');
    bool ignored = false;
    if (!host.empty()) parts.push_back(SafePart(host, &ignored));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    folder = rest.empty() || rest.back() == '/';
    name = rest;
  }
  size_t at = 0;
  while (at <= name.size()) {
    // A backslash separates parts only in member names; in a URI it stays inside its part, where
    // SafePart makes it '_'.
    size_t end = name.find_first_of(uri ? "/" : "/\\", at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") {
      if (!uri && at == 1 && end == 0) *changed = true;  // an absolute name
      continue;
    }
    if (part == "..") {
      *changed = true;
      // Stepping up stops at the top, and for a URI at its first part: h/../../x gives h/x.
      if (!parts.empty() && !(uri && parts.size() == 1)) parts.pop_back();
      continue;
    }
    std::string safe = SafePart(part, changed);
    if (!uri && at == end + 1 && parts.empty() && part.size() == 2 && part[1] == ':') *changed = true;  // a drive
    parts.push_back(std::move(safe));
    // Dropping the second part holds the depth at 32 while keeping the host of a URI and the parts
    // nearest the file.
    if (parts.size() > 32) {
      parts.erase(parts.begin() + 1, parts.begin() + 2);
      *changed = true;
    }
  }
  // A URI for a folder or a bare host has no file name: h/a/ becomes h/a/index. Without this, a
  // host would be a file where other members need a folder.
  if (uri && (folder || parts.size() <= 1)) parts.push_back("index");
  if (parts.empty()) parts.push_back("member");
  if (!query.empty()) {
    bool ignored = false;
    std::string &last = parts.back();
    const size_t dot = last.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : last.substr(dot);
    // The query goes before the extension so the file keeps its ending. URIs that differ only past
    // the first 80 bytes of it come out alike, and ArchiveFeed numbers them.
    last = last.substr(0, last.size() - ext.size()) + "_" + SafePart(query, &ignored).substr(0, 80) + ext;
  }
  std::string out;
  for (const std::string &p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Puts n before the extension: a/b.wml with 2 gives a/b-2.wml. A dot in a folder name is no
// extension, so a.b/c gives a.b/c-2.
std::string NumberedPath(const std::string &path, uint64_t n) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string suffix = "-" + std::to_string(n);
  return hasExt ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

// Starts over after each suffix removed, so they may come stacked: x/decks.warc.gz loses .gz, then
// .warc, and gives x/decks. A base name that is nothing but a suffix, such as ".zip", is kept, so
// the stem's last part is not emptied.
std::string ArchiveStem(const std::string &place) {
  std::string s = place;
  for (bool again = true; again;) {
    again = false;
    for (const char *ext : {".gz", ".bz2", ".xz", ".zst", ".tgz", ".tbz2", ".txz", ".tar", ".zip", ".warc", ".z"}) {
      const size_t n = std::strlen(ext);
      const size_t slash = s.rfind('/');
      const size_t base = slash == std::string::npos ? 0 : slash + 1;
      if (s.size() > base + n && EndsWithNoCase(s, ext)) {
        s.resize(s.size() - n);
        again = true;
        break;
      }
    }
  }
  return s;
}

// Returns the slot holding h, or the free one where it would go. The table needs a power of two as
// its size for the mask, and at least one free slot or the search would not end; insert() sees to
// both.
size_t HashSet::Find(uint64_t h) const {
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(h * 0x9E3779B97F4A7C15ull) & mask;
  while (slots_[i] != h && slots_[i] != 0) i = (i + 1) & mask;
  return i;
}

bool HashSet::contains(uint64_t h) const {
  if (h == 0) h = 1;  // 0 marks a free slot
  return !slots_.empty() && slots_[Find(h)] == h;
}

bool HashSet::insert(uint64_t h) {
  if (h == 0) h = 1;
  // Keeps the table at most half full: 32 hashes fit the first 64 slots, and the 33rd insert
  // doubles them to 128. A slot depends on the mask, so the old hashes are placed anew.
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
    for (uint64_t v : old)
      if (v != 0) slots_[Find(v)] = v;
  }
  const size_t i = Find(h);
  if (slots_[i] == h) return false;
  slots_[i] = h;
  ++used_;
  return true;
}

ArchiveFeed::ArchiveFeed(std::vector<DeckEntry> decks, const ArchiveOptions &o,
                         const std::string &outDir, const std::string &extension)
    : list_(std::move(decks), outDir, extension), o_(o), places_(!outDir.empty()) {
  known_ = list_.known();
}

ArchiveFeed::~ArchiveFeed() = default;

// Gives plain decks and archive members as one stream: an archive is opened when its entry comes
// up and drained before the list goes on. It returns false only at the end of the list.
bool ArchiveFeed::next(DeckEntry &deck) {
  for (;;) {
    if (reader_) {
      if (NextMember(deck)) return true;
      for (const auto &[kind, n] : reader_->skipped()) skipped_[kind] += n;
      reader_.reset();
      taken_.clear();
      numbered_.clear();
      --known_;  // the archive itself was counted as one deck
    }
    if (!list_.next(deck)) return false;
    if (deck.path == "-" || EndsWithNoCase(deck.path, ".wml") || !LooksLikeArchive(deck.path))
      return true;
    ++archives_;
    std::string why;
    reader_ = ArchiveReader::open(deck.path, o_, &why);
    // An archive that cannot be opened is still handed out, as a deck whose member carries the
    // problem, and stays counted as one.
    if (!reader_) {
      auto m = std::make_shared<ArchiveMember>();
      m->archive = deck.path;
      m->problem = why;
      deck.member = std::move(m);
      return true;
    }
    // Kept because NextMember builds the output paths of the members from its relative path.
    archive_ = std::move(deck);
    deck = DeckEntry{};
  }
}

bool ArchiveFeed::NextMember(DeckEntry &deck) {
  auto m = std::make_shared<ArchiveMember>();
  if (!reader_->next(*m)) return false;
  // With three entries in the list, one of them an archive of ten members, the count ends at 3 +
  // 10 - 1 = 12.
  ++known_;
  deck = DeckEntry{};
  deck.path = m->display();
  deck.bytes = m->archiveBytes;
  if (places_) {
    bool changed = false;
    const std::string safe = SafeMemberPath(m->name, m->uri, &changed);
    std::string place = ArchiveStem(archive_.relative) + "/" + safe;
    // A place taken before is numbered on from the number its last copy
    // got, past numbers other members' own names took.
    const std::hash<std::string> hash;
    // Only hashes are stored. Two different paths with the same hash would cost an unneeded
    // number, not a shared place.
    const uint64_t wanted = hash(place);
    if (!taken_.insert(wanted)) {
      // The second x.wml starts at max(0, 1) + 1 = 2 and becomes x-2.wml; if a member of that name
      // came earlier, it becomes x-3.wml. The number reached is kept, so the next copy does not
      // search from 2 again.
      uint64_t &last = numbered_[wanted];
      uint64_t n = std::max<uint64_t>(last, 1) + 1;
      const std::string stem = ArchiveStem(archive_.relative) + "/";
      while (!taken_.insert(hash(stem + NumberedPath(safe, n)))) ++n;
      last = n;
      place = stem + NumberedPath(safe, n);
    }
    if (changed)
      m->notes.push_back("the member name " + m->name + " was made a safe relative path: " + place);
    deck.relative = std::move(place);
  }
  deck.member = std::move(m);
  return true;
}

// The counts of an archive are added when next() has drained it, so this is complete only after
// the feed has ended. One archive with three other files gives "1 archive, passed over: 3 not
// decks".
std::string ArchiveFeed::summary() const {
  if (archives_ == 0) return "";
  std::string s = std::to_string(archives_) + (archives_ == 1 ? " archive" : " archives");
  std::string parts;
  for (const auto &[kind, n] : skipped_)
    parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
  return s + (parts.empty() ? ", nothing passed over" : ", passed over: " + parts);
}

}  // namespace wmlconv
