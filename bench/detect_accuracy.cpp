// detect_accuracy - how often variant detection picks the right variant
// over the sample corpus, for each statistical detector: the whole
// detection (declarations first), and the byte stage alone (declarations
// ignored), which is what decides for decks that declare nothing.  Prints
// figures and the decks it got wrong; never run by the tests.
#include <cstdio>
#include <map>
#include <string>

#include "corpus_truth.h"
#include "detect.h"
#include "wmlhost.h"

namespace {

struct Tally {
  int right = 0;
  int total = 0;
  void add(bool ok) {
    right += ok ? 1 : 0;
    ++total;
  }
};

void Print(const char *what, const Tally &t) {
  std::printf("  %-58s %3d / %3d  (%.1f%%)\n", what, t.right, t.total,
              t.total != 0 ? 100.0 * t.right / t.total : 0.0);
}

}  // namespace

int main() {
  const std::vector<convtest::TruthDeck> decks = convtest::CorpusTruth();
  if (decks.empty()) {
    std::fprintf(stderr, "detect_accuracy: no corpus found (set WML_CORPUS_DIR)\n");
    return 1;
  }
  for (const auto s : {wmlconv::Statistician::icu, wmlconv::Statistician::uchardet}) {
    const char *name = s == wmlconv::Statistician::icu ? "ICU ucsdet" : "uchardet";
    Tally transcodedAuto, transcodedBytes, declaredAuto, realNonAsciiAuto, realNonAsciiBytes;
    std::vector<std::string> wrong;
    for (const convtest::TruthDeck &d : decks) {
      const std::optional<std::string> bytes = wmlhost::readFile(d.path);
      if (!bytes) continue;
      const wmlconv::Detection a = wmlconv::DetectVariant(*bytes, true, s);
      const wmlconv::Detection b = wmlconv::DetectFromBytes(*bytes, true, s);
      const auto right = [&](uint16_t f) { return d.format == 0 || f == d.format; };
      if (d.group == "transcoded") {
        transcodedAuto.add(right(a.format));
        transcodedBytes.add(right(b.format));
      } else {
        if (d.declares) declaredAuto.add(right(a.format));
        if (d.format != 0 || d.bytes != "ascii only") {
          realNonAsciiAuto.add(right(a.format));
          realNonAsciiBytes.add(right(b.format));
        }
      }
      if (!right(a.format) || !right(b.format))
        wrong.push_back(d.path.substr(d.path.rfind('/') + 1) + ": truth " +
                        std::to_string(d.format) + ", auto " + std::to_string(a.format) + " (" +
                        a.detail + "), bytes only " + std::to_string(b.format) + " (" + b.detail + ")");
    }
    std::printf("%s\n", name);
    Print("transcoded decks, auto (declarations first)", transcodedAuto);
    Print("transcoded decks, bytes only (declarations ignored)", transcodedBytes);
    Print("real decks that declare an encoding, auto", declaredAuto);
    Print("real decks with non-ASCII bytes, auto", realNonAsciiAuto);
    Print("real decks with non-ASCII bytes, bytes only", realNonAsciiBytes);
    for (const std::string &w : wrong) std::printf("    wrong: %s\n", w.c_str());
  }
  return 0;
}
