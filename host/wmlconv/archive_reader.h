// archive_reader.h - decks inside zip and tar files (plain, gzip, bzip2, xz,
// zstd) and web archives (WARC, plain or gzip), read with libarchive as a
// stream, one member at a time.
//
//   auto r = ArchiveReader::open("crawl.warc.gz", options, &why);
//   ArchiveMember m;
//   while (r->next(m)) convert(m);      // m.data holds the member, or m.problem says why not
//   r->skipped();                       // what was passed over, by kind
//
// Only the member being handed out is held (in memory up to kSpoolMemory,
// past it in a temporary file; never more than options.maxInflated), so a
// large archive costs no more memory than a small one and no copy of itself.
//
// Which members are decks: in zip and tar files, regular files whose name
// matches the glob (as for folders) or ends in .wmlc; in a WARC, response
// records with status 200 whose Content-Type is text/vnd.wap.wml or
// application/vnd.wap.wmlc, or text/xml or application/xml with a body that
// opens a deck, and resource records of those types.  Every other record is
// counted by its type (request, metadata, revisit, warcinfo, ...) or as
// "not a deck".
#ifndef WMLCONV_ARCHIVE_H
#define WMLCONV_ARCHIVE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch.h"
#include "spool.h"

namespace wmlconv {

struct ArchiveOptions {
  std::string glob = "*.wml";
  uint64_t maxInflated = uint64_t{64} << 20;  // the largest member accepted
};

struct ArchiveMember {
  std::string archive;  // the archive's path, as given
  std::string name;     // the member's name, or for WARC its target URI
  bool uri = false;     // name is a WARC target URI
  std::string date;     // WARC-Date
  std::string recordId; // WARC-Record-ID
  std::string httpCharset;  // the charset of the HTTP (or record) Content-Type
  std::string contentType;  // the media type, when the archive says
  uint64_t archiveBytes = 0;  // archive bytes read for this member
  std::unique_ptr<Spool> data;  // the member's bytes; null when problem is set
  std::string problem;          // why the member could not be read
  std::vector<std::string> notes;  // warnings about it (a name made safe, ...)

  // "crawl.warc.gz:http://host/a.wml": the member in messages.
  std::string display() const { return archive + ":" + name; }
};

// By its first bytes: a zip, tar, gzip, bzip2, xz or zstd file, or a WARC.
bool LooksLikeArchive(const std::string &path);

class ArchiveReader {
 public:
  // Null (with the reason) when the file cannot be read as an archive.
  static std::unique_ptr<ArchiveReader> open(const std::string &path, const ArchiveOptions &o,
                                             std::string *why);
  virtual ~ArchiveReader() = default;

  // The next deck member (data or problem set); false when there is none.
  virtual bool next(ArchiveMember &m) = 0;

  // Members passed over, by kind: "request", "metadata", "revisit", "not a deck", ...
  const std::map<std::string, uint64_t> &skipped() const { return skipped_; }

 protected:
  std::map<std::string, uint64_t> skipped_;
};

// A relative path for a member under an output folder: no absolute path,
// no '.' or '..' part, no device name (CON, NUL, COM1, ...), no control
// or reserved character.  For a URI (uri), the host (and port) is the first
// folder, the path follows, and a query goes into the last name before its
// extension ("http://h:8000/a/b.wml?x=1" -> "h_8000/a/b_x=1.wml"); a path
// ending in '/' names "index".  *changed tells when a member name had to be
// changed beyond that (it tried to leave the folder, ...).
std::string SafeMemberPath(std::string_view name, bool uri, bool *changed);

// "name-2.wml" for the second member that wants "name.wml".
std::string NumberedPath(const std::string &path, uint64_t n);

// The part of an archive's path that names its folder of outputs:
// "dumps/crawl.warc.gz" -> "dumps/crawl".
std::string ArchiveStem(const std::string &place);

// The decks of a list with each archive in it (by its first bytes; a file
// named *.wml is taken for a deck unread) replaced by its deck members, read
// in turn when the batch asks for the next deck.  A member's place under an
// output folder is the archive's place without its extensions, then the
// member's safe path, numbered when an earlier member took it.  An archive
// that cannot be read is one failed deck with the reason.
// 64-bit hashes in an open-addressing table (8 bytes a slot, at most half
// of them used): the output places an archive's members took.
class HashSet {
 public:
  // False when `h` was there already.
  bool insert(uint64_t h);
  bool contains(uint64_t h) const;
  void clear() {
    slots_.clear();
    used_ = 0;
  }

 private:
  size_t Find(uint64_t h) const;
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
};

class ArchiveFeed : public DeckFeed {
 public:
  ArchiveFeed(std::vector<DeckEntry> decks, const ArchiveOptions &o, const std::string &outDir,
              const std::string &extension);
  ~ArchiveFeed() override;
  bool next(DeckEntry &deck) override;
  uint64_t known() const override { return known_; }
  uint64_t knownBytes() const override { return list_.knownBytes(); }
  bool mayGrow() const override { return true; }

  // Archives read, and the members passed over in them, for the summary:
  // "2 archives: 14 request records, 3 metadata records, 5 not decks" ("" without archives).
  std::string summary() const;

 private:
  bool NextMember(DeckEntry &deck);

  ListFeed list_;
  ArchiveOptions o_;
  bool places_;  // output places are needed
  std::unique_ptr<ArchiveReader> reader_;
  DeckEntry archive_;  // the list entry being read
  HashSet taken_;  // hashes of the places used in it
  // For a place wanted again, the number its last copy got (few: only
  // places that were wanted twice).
  std::unordered_map<uint64_t, uint64_t> numbered_;
  uint64_t known_ = 0;
  uint64_t archives_ = 0;
  std::map<std::string, uint64_t> skipped_;
};

}  // namespace wmlconv

#endif  // WMLCONV_ARCHIVE_H
