// hostile_decks.cpp - the hostile deck patterns.
#include "hostile_decks.h"

#include <string_view>

namespace hostile {

namespace {

// Starts most of the decks. Patterns that give Repeat no tail leave these three elements open, so
// the input ends inside them.
constexpr std::string_view kOpen = "<wml><card><p>";

// A fixed-seed generator, so every run builds the same bytes.
struct Lcg {
  uint64_t state;
  uint32_t next() {
    // Relies on unsigned 64-bit wraparound, which C++ defines, so the sequence is the same on
    // every platform.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat with short periods, so the upper ones are used. The
    // result has 31 random bits and its top bit is 0.
    return static_cast<uint32_t>(state >> 33);
  }
};

// head, then unit(i) for i = 0, 1, ... until the deck reaches `bytes`, then
// tail.
template <typename Unit>
std::string Repeat(std::string_view head, size_t bytes, Unit unit, std::string_view tail = {}) {
  std::string d;
  // The slack takes the overshoot of the last unit, so a deck grows without reallocating as long
  // as a unit stays under 4096 bytes.
  d.reserve(bytes + 4096);
  d += head;
  // The tail is counted in advance and units are never cut, so the deck ends at or past `bytes` by
  // less than one unit. A unit must append something or the loop would not end. If head and tail
  // already fill `bytes`, no unit is written.
  for (size_t i = 0; d.size() + tail.size() < bytes; ++i) unit(d, i);
  d += tail;
  return d;
}

// Each 4-byte unit goes one level deeper: 1,000,000 bytes give 249,997 open b elements.
std::string NestB(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t) { d += "<b>x"; });
}

std::string NestCard(size_t bytes) {
  return Repeat("<wml>", bytes, [](std::string &d, size_t) { d += "<card title=\"t\"><p>x"; });
}

// Tags of 100,000 attributes each, known and unknown names mixed.
std::string ManyAttrs(size_t bytes) {
  // The `k % 6` below must match the number of entries here.
  static constexpr std::string_view kAttrs[] = {
      " align=\"left\"", " x=\"1\"", " title=\"t\"", " width=\"5\"", " href=\"u\"", " zz=q"};
  constexpr size_t kPerTag = 100000;
  return Repeat("<wml><card>", bytes, [](std::string &d, size_t i) {
    // One tag is a cycle of 100,001 steps: step 0 opens it, the last step closes it, and those
    // between add one attribute each. Six attributes take 53 bytes, so a tag is about 883 KB. A
    // smaller deck stops inside its first tag, which is why the tail begins with `>`.
    const size_t k = i % (kPerTag + 1);
    if (k == 0) d += "<p";
    else if (k == kPerTag) d += ">text</p>";
    else d += kAttrs[k % 6];
  }, ">end</p></card></wml>");
}

std::string EmptyElements(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t) {
    d += "<br/><p/><b/><i></i><img src=\"i\"/><td/><tr/><a/><card/><select/><u/>";
  });
}

std::string NulBytes(size_t bytes) {
  std::string d(kOpen);
  // Gives exactly `bytes` bytes, unlike Repeat. Below 14 it would cut into the opening tags.
  d.resize(bytes, '\0');
  return d;
}

std::string BinaryNoise(size_t bytes) {
  Lcg g{12345};
  // The generator is captured by reference so that its state advances from unit to unit; a copy
  // inside a const lambda could not.
  return Repeat(kOpen, bytes, [&g](std::string &d, size_t) {
    const uint32_t v = g.next();
    // Three bytes are taken from each draw. The fourth is left out because its top bit would be 0
    // each time.
    d += static_cast<char>(v);
    d += static_cast<char>(v >> 8);
    d += static_cast<char>(v >> 16);
  });
}

std::string TextNode(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t) { d += "lorem ipsum dolor "; },
                "</p></card></wml>");
}

// One cell holding all the text: the pre-scan measures it all, and the
// table is read twice.
std::string TableCellText(size_t bytes) {
  return Repeat("<wml><card><p><table columns=\"2\"><tr><td>", bytes,
                [](std::string &d, size_t) { d += "lorem ipsum dolor "; },
                "</td><td>b</td></tr></table></p></card></wml>");
}

std::string AttrValue(size_t bytes) {
  return Repeat("<wml><card title=\"", bytes, [](std::string &d, size_t) { d += "value "; },
                "\"><p>x</p></card></wml>");
}

// A quote that never closes: every tag after it is inside the value.
std::string QuoteOpen(size_t bytes) {
  // The unit must hold no double quote, since one would end the value.
  return Repeat("<wml><card><p><a href=\"", bytes,
                [](std::string &d, size_t) { d += "<p>x</p> <b>y</b> "; });
}

std::string CommentOpen(size_t bytes) {
  // The unit comes close to the closing mark with `--` and `- >` but must never contain `-->`, not
  // even where two units meet.
  return Repeat("<wml><card><p><!--", bytes,
                [](std::string &d, size_t) { d += "<p>x</p> <b>y</b> -- - > "; });
}

std::string StrayLtAmp(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t) {
    d += "a < b & c <& &< <<&& &amp &#x &#; <1 &abc&def; < /b> &#99999999; ";
  });
}

// Escape sequences, shifts and fragments of them, in random order.
std::string EscapeNoise(size_t bytes) {
  static constexpr std::string_view kPieces[] = {
      "\x1b$B", "\x1b(B", "\x1b(J", "\x1b$)C", "\x1b$@", "\x1b$A", "\x1b$(D", "\x0e", "\x0f",
      "\x1b", "\x1b$", "\x1b(", "\x1bN", "\x1bO", "0!", "!!", "ab", "<b>", "</b>", "<p>",
      "\x8e\xb1", "\x8f\xa1\xa1"};
  Lcg g{777};
  return Repeat(kOpen, bytes, [&g](std::string &d, size_t) {
    // Pieces are joined without regard to each other, so a cut-off escape can run into text, a tag
    // or another escape.
    d += kPieces[g.next() % (sizeof kPieces / sizeof kPieces[0])];
  });
}

// Character-format elements opened and closed at random, so that the
// nesting, and with it the set of distinct character attributes, keeps
// changing.
std::string FormatMix(size_t bytes) {
  // Of the 34 entries 21 open an element and 10 close one, so the nesting tends to deepen as the
  // deck grows. Repeated entries are there for their weight: `<big>` is drawn three times as often
  // as `</big>`.
  static constexpr std::string_view kPieces[] = {
      "<b>", "<i>", "<u>", "<big>", "<small>", "<em>", "<strong>", "<pre>", "<p align=\"center\">",
      "<p align=\"right\">", "<td>", "<a href=\"x\">", "</b>", "</i>", "</u>", "</big>",
      "</small>", "</em>", "</strong>", "</pre>", "</p>", "</a>", "x", "y ", "<br/>",
      "<b>", "<i>", "<u>", "<big>", "<small>", "<em>", "<strong>", "<center>", "<big>"};
  Lcg g{4242};
  return Repeat(kOpen, bytes, [&g](std::string &d, size_t) {
    d += kPieces[g.next() % (sizeof kPieces / sizeof kPieces[0])];
  });
}

std::string TablesColumns(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t) {
    d += "<table columns=\"2\"><tr><td>a</td><td>bc</td></tr></table>";
  });
}

std::string TablesBare(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t) { d += "<table></table>"; });
}

std::string Links(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t i) {
    // The index makes each target different: page0.wml, page1.wml and so on.
    d += "<a href=\"page" + std::to_string(i) + ".wml\">link</a> ";
  });
}

// Anchors that are never closed and have no task: each one reads ahead to
// the next.
std::string AnchorsOpen(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t) { d += "<anchor>word word word "; });
}

// One anchor whose task comes after all the text.
std::string AnchorLong(size_t bytes) {
  std::string d = std::string(kOpen) + "<anchor>";
  while (d.size() < bytes) d += "word <b>bold</b> <a href=\"x.wml\">in</a> ";
  // The loop above does not count this 46-byte tail, so the deck ends up to 85 bytes past `bytes`.
  return d + "<go href=\"far.wml\"/></anchor></p></card></wml>";
}

// do elements with and without tasks, labels and ends.
std::string DoMany(size_t bytes) {
  return Repeat(kOpen, bytes, [](std::string &d, size_t i) {
    // Step 0 is complete, step 1 has neither task nor end tag, and step 2 has a task but no type
    // or label. The do left open by step 1 is still open when the next one starts.
    if (i % 3 == 0) d += "<do type=\"accept\" label=\"L\"><go href=\"d.wml\"/></do>text ";
    else if (i % 3 == 1) d += "<do type=\"options\">text ";
    else d += "<do><prev/></do>";
  });
}

}  // namespace

const std::vector<Pattern> &patterns() {
  // Built once, on the first call, and const from then on, so references and the pointers from
  // findPattern stay valid. Entries that leave out the last field get `navigation` false.
  static const std::vector<Pattern> all = {
      {"nest-b", "b elements never closed", 1151, &NestB},
      {"nest-card", "cards never closed, each with a title", 1151, &NestCard},
      {"attrs-100k", "tags of 100,000 attributes", 1151, &ManyAttrs},
      {"empty-elements", "empty elements of every kind", 1151, &EmptyElements},
      {"nul-bytes", "zero bytes after the first paragraph", 1151, &NulBytes},
      {"binary-noise", "random bytes", 1151, &BinaryNoise},
      {"text-node", "one text node", 1151, &TextNode},
      {"table-cell-text", "one table cell holding all the text", 1151, &TableCellText},
      {"attr-value", "one card title holding all the text", 1151, &AttrValue},
      {"quote-open", "a quote never closed", 1151, &QuoteOpen},
      {"comment-open", "a comment never closed", 1151, &CommentOpen},
      {"stray-lt-amp", "stray < and & and broken references", 1151, &StrayLtAmp},
      {"escape-noise", "ISO-2022 escapes and shifts at random (JIS)", 1159, &EscapeNoise},
      {"format-mix", "character formats opened and closed at random", 1151, &FormatMix},
      {"tables-columns", "small tables with columns", 1151, &TablesColumns},
      {"tables-bare", "empty tables without columns", 1151, &TablesBare},
      {"links", "links with distinct targets", 1151, &Links},
      {"anchors-open", "anchors never closed, without a task (navigation)", 1151, &AnchorsOpen, true},
      {"anchor-long", "one anchor holding all the text, its task at the end (navigation)", 1151,
       &AnchorLong, true},
      {"do-many", "do elements with and without tasks and ends (navigation)", 1151, &DoMany, true},
  };
  return all;
}

const Pattern *findPattern(const std::string &name) {
  // Compares the text of the names, exactly and with case, not the pointers.
  for (const Pattern &p : patterns())
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace hostile
