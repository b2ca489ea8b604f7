/*
 * Builds the deck lists the trace tests iterate over and runs a child process while capturing what
 * it prints. Golden decks take their settings from the words of a neighbouring .args file, while
 * corpus decks bring their format from the sample listing. The full list starts from the golden
 * one and renames its entries, so names from different sources stay apart. Nothing is shared
 * between calls; each one reads the folders again.
 */
#include <fcntl.h>
#include "decks.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "wmlhost.h"

extern char **environ;

namespace tracetest {

namespace fs = std::filesystem;

namespace {

// Test names must be unique within a suite, and this mapping can merge stems: "a-b" and "a_b" both
// become "a_b".
std::string TestName(std::string stem) {
  for (char &c : stem)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return stem;
}

std::vector<fs::path> WmlFiles(const fs::path &dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".wml") files.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the test order the same on every
  // machine.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// A final line feed adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitWords(const std::string &text) {
  std::vector<std::string> words;
  std::stringstream ss(text);
  std::string w;
  while (ss >> w) words.push_back(w);
  return words;
}

std::vector<Deck> GoldenDecks() {
  std::vector<Deck> decks;
  for (const fs::path &p : WmlFiles(fs::path(WML_SOURCE_DIR) / "tests" / "golden")) {
    Deck d;
    d.name = TestName(p.stem().string());
    d.path = p.string();
    fs::path args = p;
    args.replace_extension(".args");
    if (auto text = wmlhost::readFile(args.string())) d.args = SplitWords(*text);
    // Stopping one word early keeps args[i + 1] in range, and writing i + 1 < size avoids unsigned
    // wraparound when there are no words. A repeated --format leaves the last value in force.
    for (size_t i = 0; i + 1 < d.args.size(); ++i)
      if (d.args[i] == "--format") d.format = static_cast<uint16_t>(std::stoul(d.args[i + 1]));
    d.navigation = std::find(d.args.begin(), d.args.end(), "--wml-navigation") != d.args.end();
    decks.push_back(std::move(d));
  }
  return decks;
}

std::vector<Deck> AllDecks() {
  std::vector<Deck> decks = GoldenDecks();
  for (Deck &d : decks) d.name = "golden_" + d.name;
  const std::vector<wmlhost::SampleDeck> samples = wmlhost::sampleDecks(WML_SOURCE_DIR);
  for (const wmlhost::SampleDeck &d : samples)
    decks.push_back({d.group + "_" + TestName(fs::path(d.path).stem().string()), d.path, d.format,
                     {}});
  for (const wmlhost::SampleDeck &d : samples) {
    if (d.group != "real") continue;
    std::string text = wmlhost::readFile(d.path).value_or("");
    // Lowercasing this copy lets "<ANCHOR" match too; the deck itself is read again from its path.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find("<anchor") == std::string::npos && text.find("<do") == std::string::npos) continue;
    decks.push_back({"nav_" + d.group + "_" + TestName(fs::path(d.path).stem().string()), d.path,
                     d.format, {"--wml-navigation"}, true});
  }
  return decks;
}

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::string &stdinPath) {
  ProcessResult r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return r;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!stdinPath.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errPipe[0]);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  // posix_spawn needs a null-terminated array. The pointers borrow from argv, which outlives the
  // call.
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or the reads below would never see end of file and the
  // loop would hang.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    r.err = "cannot start " + argv[0];
    return r;
  }
  // Both pipes are drained together, since a child blocked on one full pipe would never close the
  // other.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors and sets their revents to 0, so a finished pipe stays
        // in the array harmlessly.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace tracetest
