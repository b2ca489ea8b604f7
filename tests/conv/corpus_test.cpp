// Every deck of the sample corpus: detection picks the right variant, every
// output kind converts it to valid UTF-8 without control characters, the
// HTML parses without errors, and a re-encoded deck reads as its original.
#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <functional>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "convert_util.h"
#include "corpus_truth.h"

namespace {

using wmlconv::OutputKind;

std::string Name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

TEST(Corpus, DetectionFindsTheVariant) {
  const std::vector<convtest::TruthDeck> decks = convtest::CorpusTruth();
  if (decks.empty()) GTEST_SKIP() << "no corpus";
  for (const convtest::TruthDeck &d : decks) {
    if (d.format == 0) continue;  // ASCII only: every variant reads it
    const std::optional<std::string> bytes = wmlhost::readFile(d.path);
    ASSERT_TRUE(bytes) << d.path;
    const wmlconv::Detection det = wmlconv::DetectVariant(*bytes, true);
    EXPECT_EQ(det.format, d.format) << Name(d.path) << " (" << d.bytes << "): " << det.detail;
  }
}

TEST(Corpus, EveryDeckConvertsInEveryKind) {
  const std::vector<convtest::TruthDeck> decks = convtest::CorpusTruth();
  if (decks.empty()) GTEST_SKIP() << "no corpus";
  for (const convtest::TruthDeck &d : decks) {
    for (const OutputKind &kind : wmlconv::OutputKinds()) {
      if (kind.make == nullptr) continue;  // not a renderer of one deck
      const convtest::Converted c = convtest::Convert(d.path, kind);
      const std::string what = Name(d.path) + " " + kind.name;
      EXPECT_EQ(c.status, 0) << what << ": " << c.report.error;
      EXPECT_EQ(convtest::CheckUtf8Text(c.out), "") << what;
      if (std::string_view(kind.name) == "html") {
        EXPECT_EQ(convtest::HtmlParseErrors(c.out), "") << what;
      }
      if (std::string_view(kind.name) == "json") {
        EXPECT_TRUE(nlohmann::json::accept(c.out)) << what;
      }
    }
  }
}

// Equal, except that U+FFFD in `got` stands for any one character of `want`
// (a character the deck's set cannot hold, counted as replaced).
bool SameOrReplaced(const std::string &want, const std::string &got) {
  const auto *a = reinterpret_cast<const uint8_t *>(want.data());
  const auto *b = reinterpret_cast<const uint8_t *>(got.data());
  const auto na = static_cast<int32_t>(want.size()), nb = static_cast<int32_t>(got.size());
  int32_t i = 0, j = 0;
  while (i < na && j < nb) {
    UChar32 x, y;
    U8_NEXT(a, i, na, x);
    U8_NEXT(b, j, nb, y);
    if (x != y && y != 0xFFFD) return false;
  }
  return i == na && j == nb;
}

// The model without what says how the deck was read; with `attributes`
// false, also without link titles and image alt texts.
std::string Content(const std::string &json, bool attributes) {
  nlohmann::json j = nlohmann::json::parse(json);
  for (const char *k : {"format", "encoding", "detection", "replaced"}) j.erase(k);
  std::function<void(nlohmann::json &)> strip = [&](nlohmann::json &v) {
    if (v.is_object()) {
      if (v.contains("href")) v.erase("title");
      if (v.contains("src")) v.erase("alt");
      for (auto &[k, x] : v.items()) strip(x);
    } else if (v.is_array()) {
      for (auto &x : v) strip(x);
    }
  };
  if (!attributes) strip(j);
  return j.dump();
}

// Decks whose link titles or image alt texts hold numeric references in a
// set other than Unicode: inside an attribute value the filter hands such a
// reference over as its low 8 bits, so those values differ from the
// original's (text and card titles do not).  They are compared without
// titles and alt texts; any other deck is compared whole.  (An ISO-2022-JP
// deck would be listed too: its attribute values end at the first escape;
// the corpus has none re-encoded that way.)
const std::set<std::string> kAttributeReferenceDecks = {
    "142-monternet-freshmenu.big5.wml",  // alt texts with &#x...; of characters Big5 lacks
    "205-wenku8-novel.big5.wml",         // link titles likewise
};

// The transcoded decks are real decks re-encoded (characters a set lacks as
// numeric references): read right, they give the original's document.
TEST(Corpus, ReencodedDecksReadAsTheirOriginals) {
  const std::vector<convtest::TruthDeck> decks = convtest::CorpusTruth();
  if (decks.empty()) GTEST_SKIP() << "no corpus";
  std::map<std::string, std::string> original;  // real deck name -> its text
  for (const convtest::TruthDeck &d : decks)
    if (d.group == "real") original[Name(d.path)] = d.path;
  int compared = 0;
  for (const convtest::TruthDeck &d : decks) {
    if (d.group != "transcoded") continue;
    // 136-monternet-music.big5.wml comes from 136-monternet-music.wml.
    std::string name = Name(d.path);
    const size_t ext = name.rfind('.', name.size() - 5);
    if (ext == std::string::npos) continue;
    name = name.substr(0, ext) + ".wml";
    const auto it = original.find(name);
    if (it == original.end()) continue;
    const convtest::Converted a = convtest::Convert(it->second, wmlconv::Kind("json"));
    const convtest::Converted b = convtest::Convert(d.path, wmlconv::Kind("json"));
    const bool attributes = kAttributeReferenceDecks.count(Name(d.path)) == 0;
    const std::string want = Content(a.out, attributes), got = Content(b.out, attributes);
    // A listed deck is listed for a reason.
    if (!attributes) {
      EXPECT_FALSE(SameOrReplaced(Content(a.out, true), Content(b.out, true))) << Name(d.path);
    }
    EXPECT_TRUE(SameOrReplaced(want, got)) << Name(d.path) << " against " << name << "\n"
                                           << want << "\n" << got;
    ++compared;
  }
  EXPECT_GT(compared, 60);
}

}  // namespace
