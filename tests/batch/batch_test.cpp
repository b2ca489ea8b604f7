// Batch driver: which decks a command line names, where their outputs go,
// and that the thread pool gives the bytes of a serial run, reports every
// failure and replaces nothing unless told to.
#include "batch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "output_file.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using wmlconv::BatchOptions;
using wmlconv::BatchResult;
using wmlconv::DeckEntry;

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CollectDecks, FoldersRecursivelyInNameOrderFilesAsGivenMissingOnesKept) {
  ScratchDir t;
  t.write("in/b.wml", "bb");
  t.write("in/a/z.wml", "z");
  t.write("in/a/notes.txt", "n");
  t.write("in/c.WML", "c");
  t.write("loose.txt", "abc");
  const std::string in = (t.path() / "in").string();
  const std::string loose = (t.path() / "loose.txt").string();
  const std::string missing = (t.path() / "nothing.wml").string();

  const wmlconv::DeckList list = wmlconv::CollectDecks({in, loose, missing}, "*.wml");
  ASSERT_EQ(list.decks.size(), 4u);
  EXPECT_EQ(list.decks[0].relative, "a/z.wml");
  EXPECT_EQ(list.decks[0].path, (t.path() / "in" / "a" / "z.wml").string());
  EXPECT_EQ(list.decks[1].relative, "b.wml");
  EXPECT_EQ(list.decks[1].bytes, 2u);
  // A file is taken whatever its name; its place is its path made relative.
  EXPECT_EQ(list.decks[2].path, loose);
  EXPECT_EQ(list.decks[2].relative, loose.substr(1));
  EXPECT_EQ(list.decks[2].bytes, 3u);
  // A missing one is a deck still, whose conversion will say why it fails.
  EXPECT_EQ(list.decks[3].path, missing);
  EXPECT_TRUE(list.sawFolder);
  EXPECT_TRUE(list.errors.empty());

  const wmlconv::DeckList txt = wmlconv::CollectDecks({in}, "*.txt");
  ASSERT_EQ(txt.decks.size(), 1u);
  EXPECT_EQ(txt.decks[0].relative, "a/notes.txt");
}

TEST(CollectDecks, PlacesOfFilesStayInsideTheOutputFolder) {
  ScratchDir t;
  t.write("d/x.wml", "x");
  const fs::path cwd = fs::current_path();
  fs::current_path(t.path() / "d");
  const wmlconv::DeckList list = wmlconv::CollectDecks({"../d/./x.wml", "x.wml"}, "*.wml");
  fs::current_path(cwd);
  ASSERT_EQ(list.decks.size(), 2u);
  EXPECT_EQ(list.decks[0].relative, "d/x.wml");
  EXPECT_EQ(list.decks[1].relative, "x.wml");
}

TEST(OutputPath, ReplacesTheLastExtension) {
  const struct {
    const char *relative, *extension, *want;
  } cases[] = {
      {"a/b.wml", ".txt", "out/a/b.txt"},
      {"deck", ".html", "out/deck.html"},
      {"v1.2/deck.tar.wml", ".json", "out/v1.2/deck.tar.json"},
      {".hidden", ".txt", "out/.hidden.txt"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(wmlconv::OutputPath("out", c.relative, c.extension), c.want) << c.relative;
}

TEST(ReadPathList, OneAPathALineBlankLinesAndCarriageReturnsDropped) {
  std::istringstream in("a.wml\r\n\n dir/b c.wml\nlast");
  EXPECT_EQ(wmlconv::ReadPathList(in),
            (std::vector<std::string>{"a.wml", " dir/b c.wml", "last"}));
}

TEST(ReadPathList, NulSeparatedNamesTakenAsTheyAreAndANulRefusedInLines) {
  using namespace std::string_literals;
  const struct {
    std::string list;
    char separator;
    std::vector<std::string> want;
    bool refused;
  } cases[] = {
      {"a.wml\0new\nline.wml\0\0cr\r.wml\0"s, '\0', {"a.wml", "new\nline.wml", "cr\r.wml"}, false},
      {"last.wml"s, '\0', {"last.wml"}, false},
      {"a.wml\0b.wml\0"s, '\n', {}, true},  // find -print0 without -0
      {"a.wml\nb\0c.wml\n"s, '\n', {}, true},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.list);
    std::string error;
    EXPECT_EQ(wmlconv::ReadPathList(in, c.separator, &error), c.want) << c.list;
    EXPECT_EQ(!error.empty(), c.refused) << c.list;
    if (c.refused) {
      EXPECT_NE(error.find("-0 or --null"), std::string::npos) << error;
    }
  }
}

// A job that takes a random while and fails on decks whose path starts
// with "bad".
int SlowJob(const DeckEntry &d, std::ostream &out, std::string &error,
            std::vector<std::string> &notes) {
  thread_local std::mt19937 rng(std::hash<std::thread::id>()(std::this_thread::get_id()));
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
  out << "{\"path\":\"" << d.path << "\"}\n";
  if (d.path == "deck5") notes.push_back("deck5: a note");
  if (d.path.rfind("bad", 0) == 0) {
    error = d.path + ": bad deck";
    return d.path == "bad1" ? 4 : 1;
  }
  return 0;
}

TEST(RunBatch, StreamOutputInListOrderWhateverTheThreadsAndFailuresReported) {
  std::vector<DeckEntry> decks;
  for (int i = 0; i < 300; ++i) decks.push_back({"deck" + std::to_string(i), "", 10});
  decks[17].path = "bad1";
  decks[200].path = "bad2";

  std::string serial;
  for (unsigned jobs : {1u, 8u}) {
    BatchOptions o;
    o.jobs = jobs;
    std::ostringstream out, log;
    const BatchResult r = wmlconv::RunBatch(decks, o, SlowJob, &out, log);
    EXPECT_EQ(r.decks, 300u);
    EXPECT_EQ(r.failed, 2u);
    EXPECT_EQ(r.bytes, 3000u);
    EXPECT_EQ(r.status, 4) << "the status of the first failed deck in list order";
    EXPECT_NE(log.str().find("wmlconv: bad1: bad deck\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("wmlconv: bad2: bad deck\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("wmlconv: deck5: a note\n"), std::string::npos) << log.str();
    if (jobs == 1) serial = out.str();
    else EXPECT_EQ(out.str(), serial);
  }
  EXPECT_EQ(std::count(serial.begin(), serial.end(), '\n'), 300);
}

// Outputs past the memory a waiting deck may hold (a few MB each, written
// in pieces) go through temporary files and still come whole, in order.
TEST(RunBatch, LargeStreamOutputsComeWholeAndInOrder) {
  std::vector<DeckEntry> decks;
  for (int i = 0; i < 24; ++i) decks.push_back({"deck" + std::to_string(i), "", 1});
  const auto job = [](const DeckEntry &d, std::ostream &out, std::string &,
                      std::vector<std::string> &) {
    const int n = std::stoi(d.path.substr(4));
    // Deck 0 is slow, so that the others finish first and wait.
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t lines = n % 3 == 0 ? 40000 : n % 3 == 1 ? 3 : 150000;
    for (size_t l = 0; l < lines; ++l) out << d.path << ' ' << l << '\n';
    return 0;
  };
  std::string want;
  for (int i = 0; i < 24; ++i) {
    const size_t lines = i % 3 == 0 ? 40000 : i % 3 == 1 ? 3 : 150000;
    for (size_t l = 0; l < lines; ++l) want += "deck" + std::to_string(i) + " " + std::to_string(l) + "\n";
  }
  for (unsigned jobs : {1u, 6u}) {
    BatchOptions o;
    o.jobs = jobs;
    std::ostringstream out, log;
    const BatchResult r = wmlconv::RunBatch(decks, o, job, &out, log);
    EXPECT_EQ(r.failed, 0u) << log.str();
    EXPECT_TRUE(out.str() == want) << "jobs " << jobs << ": " << out.str().size() << " bytes, want "
                                   << want.size();
  }
}

// While one deck's output goes to a reader that is slow to take it, the
// other threads go on finishing and converting the decks after it; the
// output still comes whole and in list order.
TEST(RunBatch, ASlowStreamHoldsUpOnlyTheThreadWritingToIt) {
  constexpr int kDecks = 40;
  constexpr int kAhead = 12;  // decks started while the first write waits
  std::atomic<int> started{0};
  // A stream whose first write waits (10 s at the most) for kAhead decks
  // to have started.
  struct SlowReader : std::streambuf {
    std::atomic<int> *started = nullptr;
    bool waited = false;
    int seen = 0;  // decks started when the wait ended
    std::string got;
    void Gate() {
      if (waited) return;
      waited = true;
      for (int i = 0; i < 1000 && started->load() < kAhead; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = started->load();
    }
    int_type overflow(int_type c) override {
      Gate();
      if (!traits_type::eq_int_type(c, traits_type::eof())) got += traits_type::to_char_type(c);
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
      Gate();
      got.append(s, static_cast<size_t>(n));
      return n;
    }
  } reader;
  reader.started = &started;
  std::ostream stream(&reader);
  std::vector<DeckEntry> decks;
  std::string want;
  for (int i = 0; i < kDecks; ++i) {
    decks.push_back({"deck" + std::to_string(i), "", 1});
    want += "deck" + std::to_string(i) + "\n";
  }
  const auto job = [&started](const DeckEntry &d, std::ostream &out, std::string &,
                              std::vector<std::string> &) {
    ++started;
    out << d.path << "\n";
    return 0;
  };
  BatchOptions o;
  o.jobs = 4;
  std::ostringstream log;
  const BatchResult r = wmlconv::RunBatch(decks, o, job, &stream, log);
  EXPECT_EQ(r.failed, 0u) << log.str();
  EXPECT_GE(reader.seen, kAhead) << "decks started while the first write waited";
  EXPECT_EQ(reader.got, want);
}

TEST(RunBatch, FilesReplacedOnlyWithForceAndFailedDecksLeaveNothing) {
  ScratchDir t;
  const std::string out = (t.path() / "out").string();
  const std::vector<DeckEntry> decks = {
      {"one", "a/one.wml", 1}, {"bad", "a/bad.wml", 1}, {"two", "two.wml", 1},
      {"dup", "two.wml", 1}};
  t.write("out/two.txt", "old");
  BatchOptions o;
  o.jobs = 4;
  o.outDir = out;
  o.extension = ".txt";
  std::ostringstream log;
  BatchResult r = wmlconv::RunBatch(decks, o, SlowJob, nullptr, log);
  EXPECT_EQ(r.failed, 3u) << log.str();
  EXPECT_EQ(Slurp(t.path() / "out/a/one.txt"), "{\"path\":\"one\"}\n");
  EXPECT_FALSE(fs::exists(t.path() / "out/a/bad.txt"));
  EXPECT_FALSE(fs::exists(t.path() / "out/a/bad.txt.part"));
  EXPECT_EQ(Slurp(t.path() / "out/two.txt"), "old");
  EXPECT_NE(log.str().find("two.txt: exists (--force replaces it"), std::string::npos);
  EXPECT_NE(log.str().find("dup: same output file"), std::string::npos) << log.str();

  o.force = true;
  r = wmlconv::RunBatch(decks, o, SlowJob, nullptr, log);
  EXPECT_EQ(r.failed, 2u);
  EXPECT_EQ(Slurp(t.path() / "out/two.txt"), "{\"path\":\"two\"}\n");
}

TEST(RunBatch, AStreamThatFailsStopsTheBatchAndCountsEveryDeckItLost) {
  // /dev/full takes no byte: every deck's line is lost, none half written.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::vector<DeckEntry> decks;
  for (int i = 0; i < 50; ++i) decks.push_back({"deck" + std::to_string(i), "", 1});
  decks[3].path = "bad3";
  for (unsigned jobs : {1u, 4u}) {
    wmlconv::FdOutBuf buf(fd, false);
    std::ostream stream(&buf);
    BatchOptions o;
    o.jobs = jobs;
    o.streamName = "lines.jsonl";
    std::ostringstream log;
    const BatchResult r = wmlconv::RunBatch(decks, o, SlowJob, &stream, log);
    EXPECT_EQ(r.decks, 50u);
    EXPECT_EQ(r.failed, 50u) << "converted, failed and skipped add up to the decks";
    EXPECT_EQ(r.lost, 50u);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.stopped.rfind("wmlconv: lines.jsonl: No space left on device; the batch stopped: 50 "
                              "decks' output not written (the first: deck0",
                              0),
              0u)
        << r.stopped;
  }
  ::close(fd);
}

TEST(RunBatch, SkipExistingKeepsOutputsAndCountsThemSkipped) {
  ScratchDir t;
  t.write("out/a.txt", "old");
  const std::vector<DeckEntry> decks = {{"one", "a.wml", 1}, {"two", "b.wml", 1}};
  BatchOptions o;
  o.outDir = (t.path() / "out").string();
  o.extension = ".txt";
  o.skipExisting = true;
  std::ostringstream log;
  const BatchResult r = wmlconv::RunBatch(decks, o, SlowJob, nullptr, log);
  EXPECT_EQ(r.status, 0) << log.str();
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(Slurp(t.path() / "out/a.txt"), "old");
  EXPECT_EQ(Slurp(t.path() / "out/b.txt"), "{\"path\":\"two\"}\n");
  EXPECT_NE(wmlconv::SummaryLine(r).find("2 decks, 1 converted, 0 failed, 1 skipped"),
            std::string::npos);
}

TEST(OutputFile, CompleteOrNothingInEveryMode) {
  ScratchDir t;
  const fs::path target = t.path() / "x.txt";
  using Existing = wmlconv::OutputFile::Existing;
  // Discarded: an old file stays as it was, and no new one appears.
  t.write("x.txt", "old");
  ::chmod(target.c_str(), 0640);
  {
    wmlconv::OutputFile f;
    ASSERT_EQ(f.open(target.string(), Existing::replace), 0);
    f.stream() << "half";
  }
  EXPECT_EQ(Slurp(target), "old");
  // Replaced on commit, with the old file's mode.
  {
    wmlconv::OutputFile f;
    ASSERT_EQ(f.open(target.string(), Existing::replace), 0);
    f.stream() << "new";
    EXPECT_EQ(Slurp(target), "old") << "nothing is in place before the commit";
    EXPECT_EQ(f.commit(), 0);
  }
  EXPECT_EQ(Slurp(target), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Kept: refused at open, and at commit when the file appeared meanwhile.
  {
    wmlconv::OutputFile f;
    EXPECT_EQ(f.open(target.string(), Existing::keep), EEXIST);
    const fs::path later = t.path() / "later.txt";
    ASSERT_EQ(f.open(later.string(), Existing::keep), 0);
    f.stream() << "mine";
    t.write("later.txt", "theirs");
    EXPECT_EQ(f.commit(), EEXIST);
    EXPECT_EQ(Slurp(later), "theirs");
  }
  // No temporary is left by any of it.
  for (const auto &e : fs::directory_iterator(t.path()))
    EXPECT_FALSE(wmlconv::IsTemporaryName(e.path().filename().string())) << e.path();
  // A write error is kept with its reason.
  wmlconv::OutputFile full;
  if (full.open("/dev/full", Existing::replace) == 0) {
    full.stream() << std::string(1 << 17, 'x');
    EXPECT_EQ(full.writeError(), ENOSPC);
    EXPECT_EQ(full.commit(), ENOSPC);
  }
}

TEST(ProgressLine, TimeLeftFollowsTheBytesStillToRead) {
  // Half the bytes in 10 s: 10 s to go.
  EXPECT_EQ(wmlconv::ProgressLine(1, 4, 500000, 1000000, 1, 10.0),
            "1/4 decks  0.5/1.0 MB  0.1 MB/s  1 failed  ETA 0:10");
  // No sizes known: by the decks left.
  EXPECT_EQ(wmlconv::ProgressLine(1, 4, 0, 0, 0, 10.0),
            "1/4 decks  0.0/0.0 MB  0.0 MB/s  0 failed  ETA 0:30");
}

}  // namespace
