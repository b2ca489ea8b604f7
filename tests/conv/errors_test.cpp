// What the converter says when it cannot convert: one line naming the file
// and the reason, and the status for it; standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "convert_util.h"
#include "scratch_dir.h"

namespace {

using wmlconv::OutputKind;

struct ErrorCase {
  const char *name;
  std::string path;   // used as is when bytes is empty
  std::string bytes;  // written to a temporary file otherwise
  int status;
  std::string message;  // a part of report.error
};

TEST(Errors, NameTheFileAndTheReason) {
  const ErrorCase cases[] = {
      {"missing", "/nonexistent/deck.wml", "", wmlconv::kExitUnreadable,
       "/nonexistent/deck.wml: No such file or directory"},
      {"directory", "/", "", wmlconv::kExitUnreadable, "/: Is a directory"},
      {"binary", "", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20),
       wmlconv::kExitNotWml, "binary data"},
      {"no_markup", "", "hello, world\n", wmlconv::kExitNotWml, "no markup"},
      {"utf16", "", std::string("\xFF\xFE<\0w\0m\0l\0>\0", 10), wmlconv::kExitNotWml, "UTF-16"},
      {"utf16_no_bom", "", std::string("<\0w\0m\0l\0>\0h\0i\0<\0/\0w\0m\0l\0>\0", 26),
       wmlconv::kExitNotWml, "UTF-16"},
  };
  for (const ErrorCase &c : cases) {
    for (const char *kindName : {"text", "html", "json"}) {
      const OutputKind &kind = wmlconv::Kind(kindName);
      convtest::Converted r;
      if (!c.bytes.empty()) {
        r = convtest::ConvertBytes(c.name, c.bytes, kind);
      } else {
        r = convtest::Convert(c.path, kind);
      }
      EXPECT_EQ(r.status, c.status) << c.name << ": " << r.report.error;
      EXPECT_NE(r.report.error.find(c.message), std::string::npos) << c.name << ": " << r.report.error;
      EXPECT_EQ(r.report.error.find('\n'), std::string::npos) << c.name;
      EXPECT_EQ(r.out, "") << c.name;  // nothing written before the filter ran
    }
  }
  // An empty file is no deck either.
  const convtest::Converted e = convtest::ConvertBytes("empty_file", "", wmlconv::Kind("text"));
  EXPECT_EQ(e.status, wmlconv::kExitNotWml) << e.report.error;
}

TEST(Errors, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const ScratchDir dir;
  const std::string path = dir.write("unreadable.wml", "<wml/>");
  ::chmod(path.c_str(), 0);
  const convtest::Converted r = convtest::Convert(path, wmlconv::Kind("text"));
  EXPECT_EQ(r.status, wmlconv::kExitUnreadable);
  EXPECT_NE(r.report.error.find("Permission denied"), std::string::npos) << r.report.error;
}

TEST(Errors, AFormatTheFilterDoesNotServe) {
  wmlconv::ConvertOptions o;
  o.format = 9999;
  const convtest::Converted r =
      convtest::ConvertBytes("unserved", "<wml><card><p>a</p></card></wml>", wmlconv::Kind("text"), o);
  EXPECT_EQ(r.status, wmlconv::kExitFailed);
  EXPECT_NE(r.report.error.find("does not serve format 9999 (valid: auto, utf-8"), std::string::npos)
      << r.report.error;
  EXPECT_EQ(r.out, "");  // refused before the filter ran
}

TEST(Errors, UnconvertibleCharactersAreCountedAndTold) {
  wmlconv::ConvertOptions o;
  o.format = 1160;  // Shift-JIS: 0x85 0x40 is no character
  const convtest::Converted r =
      convtest::ConvertBytes("replaced", "<wml><card><p>a\x85\x40" "b</p></card></wml>", wmlconv::Kind("text"), o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a\xEF\xBF\xBD" "b\n");
  EXPECT_EQ(r.report.replaced, 1u);
  ASSERT_EQ(r.report.warnings.size(), 1u);
  EXPECT_NE(r.report.warnings[0].find("1 characters could not be converted"), std::string::npos);
}

// Bytes read as Latin-1 that the filter shows as no character, or in a set
// the deck declares but no variant reads, are told with their count.
TEST(Errors, LatinBytesTheFilterCannotShowAreTold) {
  struct LatinCase {
    const char *name;
    std::string deck;
    std::vector<std::string> warnings;  // a part of each, in order
  };
  const std::string card = "<wml><card title=\"a\x80" "b\"><p>\x8E\x9E\xE9</p></card></wml>";
  const LatinCase cases[] = {
      {"c1", card, {"3 bytes in 0x80-0x9F that the filter reads as no character"}},
      {"declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><wml><card><p>\xB1\xE6 \x80</p></card></wml>",
       {"declares ISO-8859-2, which no variant reads: it was read as Latin-1/Windows-1252, so 3 "
        "characters above 0x7F may be wrong",
        "1 bytes in 0x80-0x9F"}},
      // The filter switches to the declared set itself: nothing to tell.
      {"meta_switch",
       "<wml><head><meta http-equiv=\"Content-Type\" content=\"x; charset=iso-8859-2\"/></head>"
       "<card><p>\xB1\xE6</p></card></wml>",
       {}},
      {"utf8", "<wml><card><p>caf\xC3\xA9</p></card></wml>", {}},
  };
  for (const LatinCase &c : cases) {
    const convtest::Converted r = convtest::ConvertBytes(c.name, c.deck, wmlconv::Kind("text"));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.report.error;
    ASSERT_EQ(r.report.warnings.size(), c.warnings.size()) << c.name;
    for (size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_NE(r.report.warnings[i].find(c.warnings[i]), std::string::npos) << r.report.warnings[i];
  }
}

// What the conversion changes without an error is told, with a count the
// batch summary sums by kind.
TEST(Warnings, SilentChangesAreToldWithTheirCounts) {
  using wmlconv::WarningKind;
  const auto value = [](size_t n) { return std::string(n, 'v'); };
  const auto links = [&](size_t n) {
    return "<wml><card title=\"" + value(n) + "\"><p><a href=\"" + value(n) + "\" title=\"" +
           value(n) + "\">x</a><img src=\"" + value(n) + "\" alt=\"" + value(n) +
           "\"/></p></card></wml>";
  };
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // Valid UTF-8 for more than the detector looks at, then a Latin-1 byte.
  std::string longUtf8 = "<wml><card><p>";
  while (longUtf8.size() < 70000) longUtf8 += "caf\xC3\xA9 ";
  longUtf8 += "\xE9</p></card></wml>";
  const struct {
    const char *name;
    std::string deck;
    WarningKind kind;
    uint64_t count;  // 0: no warning of the kind
    const char *text;
  } cases[] = {
      {"below_limit", links(1020), WarningKind::cutValue, 0, ""},
      // The card title is cut at 1,022 characters, the values at 1,021.
      {"title_at_limit", "<wml><card title=\"" + value(1022) + "\"><p>x</p></card></wml>",
       WarningKind::cutValue, 1, "1 value (a link's href"},
      {"all_cut", links(2000), WarningKind::cutValue, 5, "limit of 1021 characters (1022 for a title)"},
      {"declared", declared + "<wml><card><p>caf\xE9 \xE6\x97</p></card></wml>",
       WarningKind::invalidUtf8, 3, "(the deck declares UTF-8)"},
      {"cut_at_end", declared + "<wml><card><p>x</p></card></wml>\xE6\x97", WarningKind::invalidUtf8,
       2, "2 bytes are no part of a valid UTF-8 sequence"},
      {"past_the_start", longUtf8, WarningKind::invalidUtf8, 1, "past the start, which was valid UTF-8"},
      {"valid", declared + "<wml><card><p>caf\xC3\xA9</p></card></wml>", WarningKind::invalidUtf8, 0, ""},
      // Not taken for UTF-8: its bytes are Latin-1, as the filter reads them.
      {"latin1", "<wml><card><p>caf\xE9</p></card></wml>", WarningKind::invalidUtf8, 0, ""},
  };
  for (const auto &c : cases) {
    const convtest::Converted r =
        convtest::ConvertBytes(std::string("warn_") + c.name, c.deck, wmlconv::Kind("text"));
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.report.error;
    uint64_t count = 0;
    for (const wmlconv::WarningCount &w : r.report.counts)
      if (w.kind == c.kind) count += w.count;
    EXPECT_EQ(count, c.count) << c.name;
    ASSERT_EQ(r.report.counts.size(), r.report.warnings.size()) << c.name;
    if (c.count == 0) continue;
    bool told = false;
    for (const std::string &w : r.report.warnings) told |= w.find(c.text) != std::string::npos;
    EXPECT_TRUE(told) << c.name << ": " << (r.report.warnings.empty() ? "" : r.report.warnings[0]);
    if (c.kind == WarningKind::invalidUtf8) {
      EXPECT_EQ(r.report.invalidUtf8, c.count) << c.name;
      EXPECT_NE(wmlconv::Explain(r.report).find(std::to_string(c.count) + " bytes were not valid UTF-8"),
                std::string::npos)
          << c.name;
    }
  }
}

TEST(Errors, StandardInputIsReadThroughACopy) {
  const ScratchDir dir;
  const std::string path = dir.write("stdin.wml", "<wml><card title=\"In\"><p>piped</p></card></wml>");
  const int saved = ::dup(STDIN_FILENO);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  // A temporary folder that is not there: the copy goes to /tmp.
  const char *tmpdir = std::getenv("TMPDIR");
  const std::string savedTmpdir = tmpdir != nullptr ? tmpdir : "";
  ::setenv("TMPDIR", "/nonexistent/tmp", 1);
  const convtest::Converted r = convtest::Convert("-", wmlconv::Kind("text"));
  if (tmpdir != nullptr) ::setenv("TMPDIR", savedTmpdir.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_EQ(r.status, 0) << r.report.error;
  EXPECT_EQ(r.out, "In\n==\n\npiped\n");
}

}  // namespace
