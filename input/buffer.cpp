// buffer.cpp - the buffered input over a host file.
//
// Every reader takes its bytes through the inline WmlNextByte (input.h); this
// file holds the slow side: creating and freeing the input, refilling the
// buffer when it runs dry, and repositioning.  Give-backs are relative seeks
// that normally stay inside the buffer and never call the host.
//
// Positions: basePos is the file offset of buffer[0]; the next unread byte is
// at basePos + filled - remaining.  Seek targets are 32-bit file offsets.
// Positions are told to the host and kept in the save area in 32 bits, and
// all ones stands for no position, so the input ends at offset 0xFFFFFFFF
// whatever the file's size and whichever file calls it offers: no byte at or
// beyond it is read, every position of the input fits 32 bits, and no seek
// can wrap around to the start of the file.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "input/input.h"

namespace {

constexpr uint32_t kBufferOption = WML_OPTION_BUFFER_KB;  // buffer size in KB
constexpr uint32_t kOptionAreaSize = 16;
constexpr uint32_t kDefaultBufferSize = 2048;   // when the option is unavailable
// Upper bound of the option.  Beyond it the size would overflow the 32-bit
// byte count (and the signed `remaining`), or ask the heap for a buffer no
// deck needs; such a value, like 0, is ignored in favour of the default.
constexpr uint32_t kMaxBufferKb = 64 * 1024;
// Zero bytes allocated past the buffer's end, never filled: a reader may
// load a few bytes beyond the last one filled (see kWmlInputSlack).
constexpr uint32_t kSlack = kWmlInputSlack;

constexpr uint64_t kInputEnd = 0xFFFFFFFFu;     // the first offset never read
constexpr uint32_t kInfoLargeFile = 24;         // get-info: 64-bit pair usable
constexpr uint16_t kSeekFromStart = 0;
constexpr uint16_t kModeRelative = 1;

uint32_t BufferSizeFromOption() {
  uint8_t value[kOptionAreaSize] = {};
  uint32_t size = kOptionAreaSize;
  if (UTGetGlobalOption(kBufferOption, value, &size) != 0) return kDefaultBufferSize;
  uint32_t kb;
  std::memcpy(&kb, value, sizeof kb);
  if (kb == 0 || kb > kMaxBufferKb) return kDefaultBufferSize;
  return kb * 1024;
}

// Leaves the buffer empty with the next byte at basePos: every later read
// tries to fill again.
int EmptyBuffer(WmlInput *in) {
  in->filled = 0;
  in->remaining = 0;
  in->next = in->buffer + 1;
  return -1;
}

// Puts the host file at basePos unless it is already there, so that whatever
// the host did with the file between two fills does not matter.
bool PlaceFile(WmlInput *in) {
  HostFile f = in->file;
  const bool large =
      f->getInfo(f, kInfoLargeFile, nullptr) == 0 && f->seek64 != nullptr && f->tell64 != nullptr;
  if (large) {
    uint64_t pos = 0;
    f->tell64(f, &pos);
    return pos == in->basePos || f->seek64(f, kSeekFromStart, in->basePos) == 0;
  }
  uint32_t pos = 0;
  f->tell(f, &pos);
  return pos == in->basePos || f->seek(f, kSeekFromStart, static_cast<uint32_t>(in->basePos)) == 0;
}

}  // namespace

WmlInput *WmlInputCreate(HostFile file) {
  const uint32_t bufSize = BufferSizeFromOption();
  auto *in = static_cast<WmlInput *>(std::calloc(1, sizeof(WmlInput)));
  auto *buffer = static_cast<uint8_t *>(std::calloc(1, size_t{bufSize} + kSlack));
  if (in == nullptr || buffer == nullptr) {
    std::free(buffer);
    std::free(in);
    return nullptr;
  }
  in->remaining = 0;
  in->filled = 0;
  in->basePos = 0;
  in->next = buffer;
  in->file = file;
  in->buffer = buffer;
  in->bufSize = bufSize;
  return in;
}

HostFile WmlInputDestroy(WmlInput *in) {
  if (in == nullptr) return nullptr;
  HostFile file = in->file;
  std::free(in->buffer);
  std::free(in);
  return file;
}

// Called by WmlNextByte when `remaining` has gone negative.  On return either
// the buffer holds the bytes from the old end of the buffer on and the first
// of them is answered, or the buffer is empty and -1 is answered (end of file,
// or a failing seek or read).
int WmlInputFill(WmlInput *in) {
  in->basePos += in->filled;
  // At the end of the input the host is not asked: it is the end of file.
  if (in->basePos >= kInputEnd) return EmptyBuffer(in);
  if (in->file == nullptr || !PlaceFile(in)) return EmptyBuffer(in);
  HostFile f = in->file;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(in->bufSize, kInputEnd - in->basePos));
  uint32_t got = 0;
  if (f->read(f, in->buffer, want, &got) != 0) return EmptyBuffer(in);
  if (got > want) got = want;  // never trust a count beyond what was asked
  if (got == 0) return EmptyBuffer(in);
  in->filled = got;
  in->remaining = static_cast<int32_t>(got - 1);
  in->next = in->buffer + 1;
  return in->buffer[0];
}

// Mode 1 moves relative to the next unread byte in 32-bit arithmetic (a
// backward step is passed as its two's complement); any other mode is an
// absolute offset.  A target inside the buffer costs no host call; any other
// empties the buffer and seeks the file, and the next read fills from there.
int WmlInputSeek(WmlInput *in, uint32_t offset, uint16_t mode) {
  if (in == nullptr) return -1;
  const uint32_t target = mode == kModeRelative ? offset + WmlInputTell(in) : offset;
  if (target >= in->basePos && target < in->basePos + in->filled) {
    const uint32_t at = static_cast<uint32_t>(target - in->basePos);
    in->remaining = static_cast<int32_t>(in->filled - at);
    in->next = in->buffer + at;
    return 0;
  }
  in->remaining = 0;
  in->filled = 0;
  in->basePos = target;
  if (in->file == nullptr) return -1;
  HostFile f = in->file;
  return f->seek(f, kSeekFromStart, target) == 0 ? 0 : -1;
}
