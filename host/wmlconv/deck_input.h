// deck_input.h - a deck opened for conversion: the host file the filter
// reads (the deck file itself; standard input or a pipe copied to an
// unlinked temporary file, since the filter seeks; or bytes in memory), its
// first bytes for detection, and the deck's bytes read again at any offset
// (card start tags, the count of Latin-1 bytes) without moving the host
// file.
#ifndef WMLCONV_DECK_INPUT_H
#define WMLCONV_DECK_INPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wmlhost.h"

namespace wmlconv {

class DeckInput {
 public:
  // The deck at `path` ("-": standard input); null with the reason in
  // *error when it cannot be read (missing, a folder, no permission, no
  // regular file, standard input too long to copy).
  static std::unique_ptr<DeckInput> open(const std::string &path, std::string *error);
  // A deck held in memory, which must outlive the input.
  static std::unique_ptr<DeckInput> fromBytes(std::string_view bytes);
  ~DeckInput();
  DeckInput(const DeckInput &) = delete;
  DeckInput &operator=(const DeckInput &) = delete;

  uint64_t size() const { return size_; }
  // Up to `max` bytes from the start, read through the host file's own
  // operations; the file is left at its start.  False on a read error.
  bool readPrefix(size_t max, std::string *prefix);
  // Up to `size` bytes at `offset`; 0 at the end or on an error.
  size_t readAt(uint64_t offset, void *buf, size_t size) const;
  // A deck file that changed (size or time of change) since it was opened:
  // the warning that says so; "" when it did not (or is no file).
  std::string changedWhileRead() const;
  // The host file, for the run (once).
  std::unique_ptr<wmlhost::File> takeFile() { return std::move(file_); }

 private:
  DeckInput() = default;
  std::unique_ptr<wmlhost::File> file_;
  int fd_ = -1;                  // the deck (or its copy), for readAt
  std::string_view bytes_;       // a deck in memory
  bool inMemory_ = false;
  uint64_t size_ = 0;
  bool watch_ = false;  // a deck file: changedWhileRead looks
  int64_t openedSize_ = 0;
  int64_t openedSec_ = 0;
  int64_t openedNsec_ = 0;
};

}  // namespace wmlconv

#endif  // WMLCONV_DECK_INPUT_H
