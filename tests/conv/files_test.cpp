// The converter's small file steps: temporary files that leave nothing
// behind, whole writes and reads and their failures, the folder of a path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "files.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Sets $TMPDIR for the life of the object (unset for nullptr), then puts it
// back.
class TmpdirAs {
 public:
  explicit TmpdirAs(const char *value) {
    if (const char *old = std::getenv("TMPDIR")) {
      saved_ = old;
      had_ = true;
    }
    if (value != nullptr) ::setenv("TMPDIR", value, 1);
    else ::unsetenv("TMPDIR");
  }
  ~TmpdirAs() {
    if (had_) ::setenv("TMPDIR", saved_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::string ReadBack(int fd) {
  std::string s(64, '\0');
  const ssize_t n = ::pread(fd, s.data(), s.size(), 0);
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}

// The file is made where $TMPDIR says, else in /tmp, reads back what was
// written, and leaves no name behind in its folder.
TEST(Files, TemporaryFilesGoWhereTmpdirSaysAndLeaveNoName) {
  const ScratchDir dir;
  const std::string here = dir.path().string();
  const struct {
    const char *tmpdir;
    std::string folder;
  } cases[] = {
      {here.c_str(), here},
      {"", "/tmp"},
      {nullptr, "/tmp"},
      {"/nonexistent/tmp", "/tmp"},  // a folder that cannot take one
  };
  for (const auto &c : cases) {
    const TmpdirAs env(c.tmpdir);
    std::string folder;
    const int fd = wmlconv::UnlinkedTemporaryFile(&folder);
    ASSERT_GE(fd, 0) << (c.tmpdir ? c.tmpdir : "(unset)") << ": " << std::strerror(errno);
    EXPECT_EQ(folder, c.folder);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(wmlconv::WriteAll(fd, "spooled", 7), 7u);
    EXPECT_EQ(ReadBack(fd), "spooled");
    ::close(fd);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Files, WholeWritesAndReadsAtTheEndOrAtAnOffset) {
  const ScratchDir dir;
  const int fd = ::open(dir.file("w").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(wmlconv::WriteAll(fd, "abcdef", 6), 6u);
  EXPECT_EQ(wmlconv::WriteAll(fd, "XY", 2, 2), 2u);  // over "cd", the file offset unmoved
  EXPECT_EQ(wmlconv::WriteAll(fd, "g", 1), 1u);
  EXPECT_EQ(wmlconv::WriteAll(fd, "", 0), 0u);
  EXPECT_EQ(ReadBack(fd), "abXYefg");
  char buf[16] = {};
  EXPECT_EQ(wmlconv::ReadAll(fd, buf, 3, 1), 3u);
  EXPECT_EQ(std::string(buf, 3), "bXY");
  EXPECT_EQ(wmlconv::ReadAll(fd, buf, sizeof buf, 3), 4u);  // short at the end of the file
  EXPECT_EQ(std::string(buf, 4), "Yefg");
  EXPECT_EQ(wmlconv::ReadAll(fd, buf, sizeof buf, 7), 0u);
  ::close(fd);
}

// A write that fails answers how far it got, with the system's reason.
TEST(Files, AFailedWriteSaysWhy) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  errno = 0;
  EXPECT_EQ(wmlconv::WriteAll(full, "abc", 3), 0u);
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
  const ScratchDir dir;
  const int readOnly = ::open(dir.write("r", "x").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  errno = 0;
  EXPECT_EQ(wmlconv::WriteAll(readOnly, "abc", 3), 0u);
  EXPECT_EQ(errno, EBADF);
  ::close(readOnly);
}

TEST(Files, FolderOfAPath) {
  const struct {
    const char *path, *folder;
  } cases[] = {
      {"out.txt", "."}, {"/out.txt", "/"}, {"d/out.txt", "d"}, {"/a/b/out.txt", "/a/b"},
      {"./out.txt", "."}, {"d/", "d"}, {"", "."},
  };
  for (const auto &c : cases) EXPECT_EQ(wmlconv::FolderOf(c.path), c.folder) << c.path;
}

}  // namespace
