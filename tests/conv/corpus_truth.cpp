/*
 * Joins two tab-separated tables, one per corpus folder, into a single list of decks with their
 * right format. Transcoded rows carry the format id in a column; real rows have it worked out from
 * the notes through kNotes. A last pass opens each listed deck to see whether it names an encoding
 * itself.
 */
#include "corpus_truth.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "detect.h"
#include "wmlhost.h"

namespace convtest {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The first line is dropped as a header, and a file that cannot be read gives no rows. A trailing
// tab adds no column, as getline finds nothing after it, so callers check the row's size before
// indexing.
std::vector<std::vector<std::string>> Rows(const std::string &path) {
  std::vector<std::vector<std::string>> rows;
  const std::optional<std::string> text = wmlhost::readFile(path);
  if (!text) return rows;
  std::istringstream in(*text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::istringstream l(line);
    std::string col;
    while (std::getline(l, col, '\t')) cols.push_back(col);
    if (!cols.empty()) rows.push_back(cols);
  }
  return rows;
}

// What a real deck's notes say its bytes are, first match wins.
struct BytesNote {
  const char *phrase;
  uint16_t format;
};
constexpr BytesNote kNotes[] = {
    {"utf-8 bytes", 1151},        {"koi8-r bytes", 1158}, {"windows-1251 bytes", 1157},
    {"cp1251 bytes", 1157},       {"gb2312 bytes", 1156}, {"euc-kr bytes", 1162},
    {"latin-1 bytes", 1151},      {"iso-8859-1 bytes", 1151}, {"ascii only", 0},
};

}  // namespace

std::vector<TruthDeck> CorpusTruth() {
  std::vector<TruthDeck> decks;
  const std::string dir = wmlhost::corpusDir(WML_SOURCE_DIR);
  if (dir.empty()) return decks;
  for (const auto &row : Rows(dir + "/transcoded/SOURCES.tsv")) {
    if (row.size() < 4) continue;
    TruthDeck d;
    d.path = dir + "/transcoded/" + row[0];
    d.group = "transcoded";
    // The fourth column must begin with a number, or stoul throws.
    d.format = static_cast<uint16_t>(std::stoul(row[3]));
    d.bytes = row[2];
    decks.push_back(d);
  }
  for (const auto &row : Rows(dir + "/real/SOURCES.tsv")) {
    if (row.size() < 7) continue;
    TruthDeck d;
    d.path = dir + "/real/" + row[0];
    d.group = "real";
    const std::string notes = Lower(row[6]);
    bool known = false;
    for (const BytesNote &n : kNotes)
      if (notes.find(n.phrase) != std::string::npos) {
        d.format = n.format;
        d.bytes = n.phrase;
        known = true;
        break;
      }
    // A deck whose notes match no phrase is left out, since listing it with format 0 would claim
    // it is ASCII only.
    if (!known) continue;
    decks.push_back(d);
  }
  for (TruthDeck &d : decks) {
    if (const std::optional<std::string> bytes = wmlhost::readFile(d.path))
      d.declares = !wmlconv::XmlDeclaredEncoding(*bytes).empty() ||
                   !wmlconv::MetaDeclaredCharset(*bytes).empty();
  }
  return decks;
}

}  // namespace convtest
