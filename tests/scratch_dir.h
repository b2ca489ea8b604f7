// scratch_dir.h - a folder of a test's own for the files it writes.
//
// Test programs run side by side (ctest -j, and the tests of several source
// trees on one machine), so a file written under a fixed name in the
// temporary folder may meanwhile be written over, read or removed by
// another test.  A ScratchDir is made afresh under the test temporary
// folder, with a name no other holds, and removed with all it holds when it
// goes.
#ifndef WML_TESTS_SCRATCH_DIR_H
#define WML_TESTS_SCRATCH_DIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class ScratchDir {
 public:
  ScratchDir() {
    std::string t = ::testing::TempDir();
    if (!t.empty() && t.back() != '/') t += '/';
    t += "wmltest-XXXXXX";
    if (::mkdtemp(t.data()) != nullptr) {
      path_ = t;
    } else {
      ADD_FAILURE() << "cannot make a folder like " << t;
      path_ = "/nonexistent/scratch";  // every write fails, visibly
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  // The path of `name` (which may hold folders) in this folder.
  std::string file(const std::string &name) const { return (path_ / name).string(); }
  // Writes `bytes` to `name`, making its folders; answers its path.
  std::string write(const std::string &name, const std::string &bytes) const {
    const std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

#endif  // WML_TESTS_SCRATCH_DIR_H
