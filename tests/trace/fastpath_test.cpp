// The fast paths change nothing a host can see.  Every deck runs through the
// filter as built (in-process) and through the plug-in built without its
// fast paths; the two must give the same trace, the same counts of every
// host memory service and the same run result: without stops, stopping at
// every break under each resume mode, with a 1 KB input buffer, and with an
// allocation or a lock failing part way.  The decks are the golden and
// corpus decks and a few thousand generated ones that mix text, markup,
// references, shift functions, escape sequences, double-byte bytes, long
// runs of multibyte text and long tables.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decks.h"
#include "wmlhost.h"

namespace {

using tracetest::Deck;
using wmlhost::Resume;
using wmlhost::RunOptions;
using wmlhost::Session;

const wmlhost::FilterApi &GeneralFilter() {
  static std::unique_ptr<wmlhost::Library> lib = [] {
    std::string why;
    auto l = wmlhost::Library::open(WML_FILTER_GENERAL_PATH, &why);
    if (!l) ADD_FAILURE() << "cannot load " << WML_FILTER_GENERAL_PATH << ": " << why;
    return l;
  }();
  static const wmlhost::FilterApi none;
  return lib ? lib->api() : none;
}

struct Outcome {
  std::vector<std::string> trace;
  wmlhost::ServiceCounts counts;
  bool ok = false;
  uint32_t reads = 0;
  std::vector<std::string> errors;
};

Outcome Run(const std::string &deck, const RunOptions &o, bool general) {
  Outcome out;
  std::unique_ptr<Session> s =
      general ? std::make_unique<Session>(wmlhost::File::fromBytes(deck), o, GeneralFilter())
              : std::make_unique<Session>(deck, o);
  const wmlhost::RunResult r = s->runDocument();
  s->finish();
  out.trace = s->trace();
  out.counts = s->host().counts();
  out.ok = r.ok();
  out.reads = r.reads;
  out.errors = s->memoryErrors();
  return out;
}

// The first line where the traces part, for the failure message.
std::string FirstDifference(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const std::string x = i < a.size() ? a[i] : "(end)";
    const std::string y = i < b.size() ? b[i] : "(end)";
    if (x != y) return "line " + std::to_string(i + 1) + ": fast " + x + " | general " + y;
  }
  return "";
}

// Runs both builds under o; answers the run's count of allocations.
uint64_t ExpectSame(const std::string &deck, const RunOptions &o, const std::string &what) {
  const Outcome fast = Run(deck, o, false);
  const Outcome general = Run(deck, o, true);
  EXPECT_EQ(fast.trace, general.trace) << what << ": " << FirstDifference(fast.trace, general.trace);
  EXPECT_EQ(fast.counts.alloc, general.counts.alloc) << what;
  EXPECT_EQ(fast.counts.lock, general.counts.lock) << what;
  EXPECT_EQ(fast.counts.unlock, general.counts.unlock) << what;
  EXPECT_EQ(fast.counts.realloc, general.counts.realloc) << what;
  EXPECT_EQ(fast.counts.free, general.counts.free) << what;
  EXPECT_EQ(fast.counts.option, general.counts.option) << what;
  EXPECT_EQ(fast.ok, general.ok) << what;
  EXPECT_EQ(fast.reads, general.reads) << what;
  EXPECT_EQ(fast.errors, general.errors) << what;
  return fast.counts.alloc;
}

// The modes every deck runs in; with rng, also an allocation and a lock
// failing at places it picks.
void ExpectSameInEveryMode(const std::string &deck, uint16_t format, bool navigation,
                           std::mt19937 *rng, const std::string &name) {
  RunOptions base;
  base.format = format;
  base.navigation = navigation;
  const uint64_t allocs = ExpectSame(deck, base, name + " no stops");
  for (Resume mode : {Resume::continueReading, Resume::roundtrip, Resume::replay}) {
    RunOptions o = base;
    o.stop.all = true;
    o.resume = mode;
    ExpectSame(deck, o, name + " stop all, resume " + std::to_string(static_cast<int>(mode)));
  }
  RunOptions small = base;
  small.bufferKb = 1;
  small.fileApi = 64;
  ExpectSame(deck, small, name + " 1 KB buffer");
  if (rng != nullptr && allocs > 0) {
    RunOptions o = base;
    o.failAlloc = 1 + (*rng)() % allocs;
    ExpectSame(deck, o, name + " fail alloc " + std::to_string(o.failAlloc));
    o.failAlloc = 0;
    o.failLock = 1 + (*rng)() % allocs;
    ExpectSame(deck, o, name + " fail lock " + std::to_string(o.failLock));
  }
}

class FastPaths : public ::testing::TestWithParam<Deck> {};

TEST_P(FastPaths, SameCallsAsTheGeneralPaths) {
  const Deck &d = GetParam();
  const std::optional<std::string> deck = wmlhost::readFile(d.path);
  ASSERT_TRUE(deck);
  ExpectSameInEveryMode(*deck, d.format, d.navigation, nullptr, d.path);
}

INSTANTIATE_TEST_SUITE_P(Decks, FastPaths, ::testing::ValuesIn(tracetest::AllDecks()),
                         [](const ::testing::TestParamInfo<Deck> &i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Generated decks: pieces drawn at random, so that plain text meets every
// byte that ends a run of it (markup, comments, '$', '/', '&', shift
// functions, ESC, bytes from 0x80) in every context (cards, head, pre,
// tables, links).
const char *const kPieces[] = {
    "<wml>", "</wml>", "<card id=\"c\" title=\"T\">", "</card>", "<head>", "</head>",
    "<p>", "</p>", "<p align=\"center\">", "<br/>", "<b>", "</b>", "<i>", "</i>", "<pre>",
    "</pre>", "<table columns=\"2\">", "</table>", "<tr>", "</tr>", "<td>", "</td>",
    "<a href=\"x.wml?a=1&amp;b\" title=\"t\">", "</a>", "<img src=\"i.wbmp\" alt=\"a\" width=\"9\"/>",
    "<META http-equiv=\"Content-Type\" content=\"text/vnd.wap.wml; charset=Shift_JIS\"/>",
    "<meta http-equiv=\"content-type\" content=\"charset=euc-jp\">", "<>", "</>", "/>", "<!-- c -->",
    "<!-- it's \"q -->", "<!-- <b> a > b / &amp; --->", "<!---->", "<!--", "-->", "<!-",
    "<?xml version=\"1.0\"?>", "<x y=z>", "<B>", "<BIG>", "<Small>", "<em>", "</EM>", "<u>",
    "<select>", "<option>", "</option>", "</select>", "<input name=\"n\"/>", "<center>", "</center>",
    "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;", "&eacute;", "&Eacute;", "&foo;", "&#65;", "&#x263A;",
    "&#0x41;", "&#;", "& ", "&<", "$$", "$(v)", "$", "/", "//", "a/b", "<", ">", "=", "\"", "'",
    "\x0e", "\x0f", "\x1b$B", "\x1b(B", "\x1b(J", "\x1b$)C", "\x1bN", "\x1bO", "\x1bxyz", "\x1b",
    "\x82\xa0", "\xa4\xa2", "\x88\x9f", "\xc3\xa9", "\xe3\x81\x82", "\xf0\x9f\x98\x80", "\x80",
    "\x93", "\x8e\xa1", "\xff", "\t", "\n", "\r\n", "  ", " ",
    // Tags whose words take the reader's detours: a double quote right
    // before '>', quotes inside a word, spaces around '=', empty and
    // one-character values, a URL value of one character or equal to an
    // attribute's name, bare values, and multibyte characters in values
    // (a lead byte right before the closing quote takes the quote as its
    // trail).
    "<p title=\">x\" align=\"right\">", "<img alt=\">\" src=\"a\"/>", "<p al'ign'=\"center\">",
    "<a title='it\"s' href=\"u\">", "<img src = \"a b\" alt = 'c' width= 3 />", "<img alt=\"\"/>",
    "<p\talign\n=\r\"center\"\n>", "<a href=\"x\" title=\"t\">", "<a href=\"title\" title=\"t\">",
    "<a href=x.wml title=y>", "<img src=a/b.wbmp alt=x/>", "<img alt=\"\x82\xa0\x82\xa2\" src=\"s\"/>",
    "<a title=\"\xe3\x81\x82\xc3\xa9\" href=\"\xe3\x81\x82\">", "<img alt=\"\xa4\" src=\"s\">",
    "<p align=\"\x82\">", "<a href=\"a<b\" title=\"c>d\">", "<a href=\"a\tb\">", "<P ALIGN=CENTER>",
    // Tags read whole from the buffer, and those that leave it for the
    // general reader: a quoted delimiter as the value, a '/' with no '>'
    // after it, an end tag with attributes, spaces in odd places, URL
    // values that name attributes, unknown attributes with and without
    // values, missing values, a tag cut short, names and values with bytes
    // from 0x80, and more attributes than a tag keeps.
    "<p align=\">\">", "<p align=\"<\" title=t>", "<a href=\">\">", "<a href=\" \" title=t>",
    "<br/ >", "<br/x>", "<img src=\"i\"/ alt=\"a\">", "</p align=\"x\">", "< / b >", "<b/>",
    "< b\n>", "<a href=\"alt\" alt=\"x\">", "<a href='src' src=\"q\" title=\"w\">", "<a href=\"u\" 'title'=\"t\">",
    "<card id=\"c1\" newcontext=\"false\" ordered='true'>", "<p mode=wrap x = y align=right>",
    "<img alt=\"a&amp;b\" src=\"s\"/>", "<p align=>", "<p align= >", "<p align=\"x\"<b>",
    "<p\r\nALIGN='Right'\r\n>", "<\xe3\x81\x82>", "<p \x82\xa0=\"x\" align=center>",
    "<td align=\"\xc3\xa9\">", "<a title=\"\x82\xa0\" href=u>", "<b =x>", "<i/ >", "<u//>",
    ("<img width=1 height=2 alt=a title=t align=left type=x width=3 height=4 alt=b title=u "
     "align=right type=y width=5 height=6 alt=c title=v align=center type=z/>"),
    // Characters past U+FFFF, in text and in attribute text.
    "&#x1F600;", "&#128512;", "&#x10000;", "&#x110000;", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf",
    "<card title=\"\xf0\x9f\x98\x80&#x1F600;\">", "<a href=\"x\" title=\"\xf0\x9f\x98\x80&#x1F4D6;\">",
    "<img src=\"i\" alt=\"&#x1F600;\xf0\x9f\x98\x80\"/>",
    // Attribute text with escape sequences and shifts.
    "<card title=\"\x1b$B\x24\x22\x1b(B\">", "<a href=\"y\" title=\"a\x1b$B\x30\x21\x1b(Bb\">",
    "<img src=\"j\" alt=\"\x0e\xa1\xa1\x0f\x1b$)C\x0e\xb0\xa1\x0f\"/>", "<p align=\"\x1b(Jright\">",
};
const char *const kWords[] = {"Hello", "a", "word", "text", "x", "1234", "MiXeD", "tail"};
const uint16_t kFormats[] = {1151, 1151, 1151, 1160, 1161, 1159, 1154, 1156, 1162, 1157, 1163};

// With WML navigation: anchors, do elements and their tasks in every
// order, open and unclosed, with variables.
const char *const kNavigationPieces[] = {
    "<anchor>", "<anchor title=\"t&amp;\">", "</anchor>", "<ANCHOR>", "<go href=\"g.wml?a=1&b\"/>",
    "<go href=\"#c\">", "<go>", "</go>", "<prev/>", "<refresh/>", "<noop/>",
    "<do type=\"accept\" label=\"L b\">", "<do type=\"options\">", "<do label=\"\">", "</do>",
    "<postfield name=\"n\" value=\"$(v)\"/>", "<setvar name=\"v\" value=\"1\"/>",
    "<template>", "</template>", "<onevent type=\"onenterforward\">", "</onevent>",
    "<timer value=\"10\"/>", "$(v:e)", "$name", "$(", "<go href=\"$(u)\"/>",
    "<anchor title=\"x\"><go href=\"a.wml\" method=\"post\"/>Go</anchor>",
    "<do type='prev' label='Back'><prev/></do>", "<GO HREF=b.wml/>",
};

std::string GeneratedDeck(std::mt19937 &rng, bool navigation = false) {
  std::string d = rng() % 4 == 0 ? "" : "<wml><card>";
  const size_t pieces = 5 + rng() % 120;
  for (size_t i = 0; i < pieces; ++i) {
    switch (rng() % 3) {
      case 0:
        if (navigation && rng() % 2 == 0)
          d += kNavigationPieces[rng() % std::size(kNavigationPieces)];
        else
          d += kPieces[rng() % std::size(kPieces)];
        break;
      case 1:
        // A run of plain text of some length.
        for (size_t n = 1 + rng() % 6; n > 0; --n) {
          d += kWords[rng() % std::size(kWords)];
          d += ' ';
        }
        break;
      default:
        if (rng() % 8 == 0) {
          d += static_cast<char>(rng() % 256);  // any byte at all
        } else if (rng() % 12 == 0) {
          // A long run of text in one multibyte form (with spaces, runs of
          // white space and now and then a stray byte), so that characters
          // meet the end of a 1 KB buffer at every offset.
          const char *const units[] = {"\x82\xa0", "\x88\x9f", "\xa4\xa2", "\xb0\xa1",
                                       "\xc3\xa9", "\xe3\x81\x82", "\xe4\xb8\x80",
                                       "\xf0\x9f\x98\x80", "\xa1\xa1", "\xe9"};
          const char *unit = units[rng() % std::size(units)];
          for (size_t n = 200 + rng() % 1400; n > 0; --n) {
            const unsigned r = rng() % 64;
            d += r == 0 ? " " : r == 1 ? "\n  \t" : r == 2 ? "\x8e" : r == 3 ? "a" : unit;
          }
        } else if (rng() % 10 == 0) {
          // A run of tags with text between, so that the end of a 1 KB
          // buffer falls inside tags at every offset.
          const char *const tags[] = {"<p align=\"left\">", "<b>", "</b>", "<br/>", "</p>",
                                      "<a href=\"p.wml?x=1\" title=\"Next\">", "</a>", "<i>",
                                      "<img src=\"i.wbmp\" alt=\"i\" width=\"16\"/>", "</i>",
                                      "<small>", "</small>", "<card id='k' title='K'>"};
          for (size_t n = 20 + rng() % 60; n > 0; --n) {
            d += tags[rng() % std::size(tags)];
            if (rng() % 2 == 0) d += kWords[rng() % std::size(kWords)];
          }
        } else if (rng() % 10 == 0) {
          // A long table of short cells, so that the tags of bare names and
          // the text the read-ahead measures meet the end of a 1 KB buffer
          // at every offset: names in any case, empty-element forms, cells
          // and rows left open or closed twice, comments, images, a nested
          // table, multibyte text, and now and then no end at all.
          const char *const cells[] = {
              "<td>", "</td>", "<tr>", "</tr>", "<TD>", "</Td>", "<tR>", "<td/>", "<tr/>", "<br/>",
              "<p>", "</p>", "<BR>", "<b>", "</b>", "<td >", "<td align=\"right\">", "<!-- </table> -->",
              "<img width=\"40\"/>", "<img>", "<table>", "<>", "</>", "<x>", "<tdx>", "<meta>",
              "\x82\xa0\x82\xa2", "\xe3\x81\x82\xe3\x81\x84", "\xa4\xa2", "&amp;", "$$", " / ",
              "\n", "\t", "  "};
          d += rng() % 2 == 0 ? "<table columns=\"3\">" : "<TABLE columns=\"9\" align=\"center\">";
          for (size_t n = 40 + rng() % 300; n > 0; --n) {
            if (rng() % 3 == 0) {
              d += cells[rng() % std::size(cells)];
            } else {
              d += kWords[rng() % std::size(kWords)];
              d += ' ';
            }
          }
          if (rng() % 6 != 0) d += rng() % 2 == 0 ? "</table>" : "</TABLE>";
        } else if (rng() % 16 == 0) {
          // Words and values past the limits of the word, the echo and the
          // callers' buffers.
          const std::string long_word(20 + rng() % 1200, "xY9"[rng() % 3]);
          const char *const forms[] = {"<img width=\"%\" alt=%>", "<p align=%>", "<%>",
                                       "<a href=\"%\" title='%'>", "<table columns=%>"};
          for (const char *f = forms[rng() % std::size(forms)]; *f != '\0'; ++f)
            if (*f == '%')
              d += long_word;
            else
              d += *f;
        } else {
          d += kWords[rng() % std::size(kWords)];
        }
        break;
    }
  }
  if (rng() % 2 == 0) d += "</card></wml>";
  return d;
}

constexpr int kShards = 16;
constexpr int kDecksPerShard = 200;

class GeneratedFastPaths : public ::testing::TestWithParam<int> {};

TEST_P(GeneratedFastPaths, SameCallsAsTheGeneralPaths) {
  const int shard = GetParam();
  std::mt19937 rng(0x5eed0000u + static_cast<uint32_t>(shard));
  for (int i = 0; i < kDecksPerShard; ++i) {
    const std::string deck = GeneratedDeck(rng);
    const uint16_t format = kFormats[rng() % std::size(kFormats)];
    ExpectSameInEveryMode(deck, format, false, &rng,
                          "shard " + std::to_string(shard) + " deck " + std::to_string(i) +
                              " format " + std::to_string(format));
    if (HasFailure()) return;  // one deck's differences are enough to read
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, GeneratedFastPaths, ::testing::Range(0, kShards));

// The same with WML navigation on, over decks that hold its elements.
class GeneratedNavigationFastPaths : public ::testing::TestWithParam<int> {};

TEST_P(GeneratedNavigationFastPaths, SameCallsAsTheGeneralPaths) {
  const int shard = GetParam();
  std::mt19937 rng(0x4e4a0000u + static_cast<uint32_t>(shard));
  for (int i = 0; i < kDecksPerShard / 2; ++i) {
    const std::string deck = GeneratedDeck(rng, true);
    const uint16_t format = kFormats[rng() % std::size(kFormats)];
    ExpectSameInEveryMode(deck, format, true, &rng,
                          "navigation shard " + std::to_string(shard) + " deck " +
                              std::to_string(i) + " format " + std::to_string(format));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, GeneratedNavigationFastPaths, ::testing::Range(0, kShards / 2));

}  // namespace
