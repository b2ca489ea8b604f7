// corpus_truth.h - the variant each sample deck is really in, from the
// corpus' own notes: SOURCES.tsv of transcoded/ gives the format id; the
// notes column of real/SOURCES.tsv says what the bytes are ("UTF-8 bytes",
// "windows-1251 bytes", "ASCII only", ...).
#ifndef TESTS_CONV_CORPUS_TRUTH_H
#define TESTS_CONV_CORPUS_TRUTH_H

#include <cstdint>
#include <string>
#include <vector>

namespace convtest {

struct TruthDeck {
  std::string path;
  std::string group;      // "real" or "transcoded"
  uint16_t format = 0;    // the right variant; 0: ASCII only, any variant reads it
  bool declares = false;  // the deck names an encoding (XML declaration or META)
  std::string bytes;      // what the notes say the bytes are
};

// Every deck of the corpus with its truth; empty without a corpus.
std::vector<TruthDeck> CorpusTruth();

}  // namespace convtest

#endif  // TESTS_CONV_CORPUS_TRUTH_H
