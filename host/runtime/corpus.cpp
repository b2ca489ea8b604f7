// corpus.cpp - finding the shared sample decks and their format ids.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "wmlhost.h"

namespace wmlhost {

namespace fs = std::filesystem;

namespace {

// Locates a corpus directory and turns its .wml files into a list of sample decks, each with a
// path, a group name and a format id. sampleDecks gets the root from corpusDir, lists the two
// groups through WmlFiles, and looks up ids for the transcoded group in the map that Formats
// reads. A missing directory or table gives fewer decks or the default id, not an error.
std::vector<fs::path> WmlFiles(const fs::path &dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".wml") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// File name -> format id, from the fourth column of a SOURCES.tsv.
std::map<std::string, uint16_t> Formats(const fs::path &tsv) {
  std::map<std::string, uint16_t> m;
  std::ifstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    // Rows whose fourth column does not start with a digit, such as a header, are skipped;
    // std::stoul would throw on text without a number.
    if (cols.size() >= 4 && !cols[3].empty() && std::isdigit(static_cast<unsigned char>(cols[3][0])))
      m[cols[0]] = static_cast<uint16_t>(std::stoul(cols[3]));
  }
  return m;
}

}  // namespace

std::string corpusDir(const std::string &sourceDir) {
  if (const char *env = std::getenv("WML_CORPUS_DIR")) return env;
  const fs::path src(sourceDir);
  // Nearest first: for /a/b/c this tries /a/b/shared/corpus, then /a/shared/corpus.
  for (const fs::path &up : {src / "..", src / ".." / ".."}) {
    std::error_code ec;
    if (fs::is_directory(up / "shared" / "corpus", ec)) return (up / "shared" / "corpus").string();
  }
  return {};
}

std::vector<SampleDeck> sampleDecks(const std::string &sourceDir) {
  std::vector<SampleDeck> decks;
  const std::string dir = corpusDir(sourceDir);
  if (dir.empty()) return decks;
  const fs::path corpus(dir);
  for (const fs::path &p : WmlFiles(corpus / "real")) decks.push_back({p.string(), "real", WML_FORMAT_INTERNET});
  const std::map<std::string, uint16_t> formats = Formats(corpus / "transcoded" / "SOURCES.tsv");
  for (const fs::path &p : WmlFiles(corpus / "transcoded")) {
    const auto it = formats.find(p.filename().string());
    decks.push_back({p.string(), "transcoded", it != formats.end() ? it->second : uint16_t{WML_FORMAT_INTERNET}});
  }
  return decks;
}

}  // namespace wmlhost
