// formats.h - the deck variants the filter serves, by format id and by the
// names people and decks use for their character sets.
//
// A format id is what VwStreamOpen is given; it fixes the character set the
// filter decodes the deck's bytes in until the deck itself switches (a META
// declaration, an ISO 2022 escape).  The converter picks it from a user's
// --format word or from a name found in a deck (an XML declaration, a META
// charset) or reported by a detector.
#ifndef WMLCONV_FORMATS_H
#define WMLCONV_FORMATS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wmlfilter.h"

namespace wmlconv {

// One served variant.
struct Variant {
  uint16_t format;          // format id
  const char *name;         // the --format name ("shift_jis"); null: number only
  const char *description;  // in users' words
};

// The served variants in format-id order (the same ids as the filter's
// format table).
std::span<const Variant> Variants();

// The variant of a format id, or null when the filter does not serve it.
const Variant *FindVariant(uint16_t format);

// A --format word: a variant name (case and '-'/'_' ignored), another name
// of its set (as FormatForCharsetName takes), or a decimal number 0..65535.  A number is passed to the filter as given, served or
// not; nullopt for anything else.
std::optional<uint16_t> ParseFormatWord(std::string_view word);

// The format id for a character-set name as decks declare it and detectors
// report it ("Shift_JIS", "x-sjis", "GB18030", "KOI8-R", "UTF-8", ...), or
// nullopt when no variant reads that set.  Case, '-', '_', ' ' and '.' are
// ignored.
std::optional<uint16_t> FormatForCharsetName(std::string_view name);

// The set the filter itself switches to when a META declaration names
// `name` (compared as the filter does: whole, ASCII case ignored), for the
// names whose sets no variant starts in ("ISO-8859-2" for "iso-8859-2");
// null for any other name.
const char *FilterMetaSet(std::string_view name);

// "shift_jis, euc-jp, ..., or a number (1151, 1154-1163)": the valid
// --format words, for messages.
std::string ValidFormatWords();

}  // namespace wmlconv

#endif  // WMLCONV_FORMATS_H
