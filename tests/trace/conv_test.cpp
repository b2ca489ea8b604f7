// The converter as a program: its output kinds, options and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "decks.h"
#include "scratch_dir.h"

namespace {

struct ConvCase {
  const char *name;
  std::string deck;  // written to a temporary file, passed last; empty: no deck
  std::vector<std::string> args;
  int status;
  std::string out;       // expected stdout, or a part of it when partial
  bool partial = false;
  bool onStdin = false;  // the deck is standard input, not an argument
};

void PrintTo(const ConvCase &c, std::ostream *os) { *os << c.name; }

const std::string kLinkDeck =
    "<wml><card><p>a &lt;b&gt; <a href=\"x.wml?q=1\">go</a> <b>bold</b>"
    "<img src=\"i.png\" alt=\"pic\"/></p></card></wml>";

std::vector<ConvCase> Cases() {
  return {
      {"list_formats", "", {"--list-formats"}, 0, "  1151 Internet WML\n", true},
      {"list_formats_info", "", {"--list-formats"}, 0,
       "  7: 1151 1163 1160 1161 1159 1154 1155 1156 1162 1157 1158 0 0 0\n", true},
      {"text_shift_jis", "<wml><card><p>\x93\xfa\x96\x7b a</p><p>b</p></card></wml>",
       {"--format", "1160"}, 0, "\xe6\x97\xa5\xe6\x9c\xac a\n\nb\n"},
      {"text_cp1251", "<wml><card><p>\xcf\xf0\xe8\xe2\xe5\xf2</p></card></wml>",
       {"--format", "1157"}, 0, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n"},
      {"text_koi8", "<wml><card><p>\xd0\xd2\xc9\xd7\xc5\xd4</p></card></wml>",
       {"--to", "text", "--format", "1158"}, 0,
       "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n"},
      {"text_utf8", "<wml><card><p>caf\xc3\xa9 \xe4\xb8\xad</p></card></wml>", {}, 0,
       "caf\xc3\xa9 \xe4\xb8\xad\n"},
      // Card titles come out whole in UTF-8: double-byte characters read in
      // their set, and references as the characters they name.
      {"text_title_gb2312",
       "<wml><card title=\"\xd2\xf4\xc0\xd6&mdash;\xcf\xc2\xd4\xd8\"><p>a</p></card></wml>",
       {"--format", "1156"}, 0,
       "\xe9\x9f\xb3\xe4\xb9\x90\xe2\x80\x94\xe4\xb8\x8b\xe8\xbd\xbd\n", true},
      {"text_title_shift_jis", "<wml><card title=\"\x93\xfa\x96\x7b&#x263A;\"><p>b</p></card></wml>",
       {"--format", "1160"}, 0, "\xe6\x97\xa5\xe6\x9c\xac\xe2\x98\xba\n", true},
      {"text_title_utf8", "<wml><card title=\"\xe4\xb8\x8a\xe6\xb5\xb7 &#x97F3;\"><p>c</p></card></wml>",
       {}, 0, "\xe4\xb8\x8a\xe6\xb5\xb7 \xe9\x9f\xb3\n", true},
      // ISO-2022-JP (as iconv writes it): the title, the link title and the
      // alt come out as from the deck's UTF-8 source.
      {"text_attributes_iso2022jp",
       "<wml><card title=\"\x1b$BF|K\\\x1b(B\"><p><a href=\"#x\" title=\"\x1b$B<!$X\x1b(B\">"
       "\x1b$B$\"\x1b(B</a> <img src=\"i\" alt=\"\x1b$B2hA|\x1b(B\"/></p></card></wml>",
       {"--format", "1159"}, 0,
       "\xe6\x97\xa5\xe6\x9c\xac\n====\n\n\xe3\x81\x82[1] [\xe7\x94\xbb\xe5\x83\x8f]\n\n"
       "[1] #x \"\xe6\xac\xa1\xe3\x81\xb8\"\n"},
      {"html_links_and_escapes", kLinkDeck, {"--to", "html"}, 0,
       "a &lt;b&gt; <a href=\"x.wml?q=1\">go</a> <b>bold</b>"
       "<img src=\"i.png\" alt=\"pic\">",
       true},
      {"json_model", "<wml><card title=\"T\"><p>a</p></card></wml>", {"--to", "json"}, 0,
       "{\"number\":1,\"id\":null,\"title\":\"T\",\"blocks\":[{\"type\":\"paragraph\",\"align\":\"left\","
       "\"runs\":[{\"text\":\"a\"}]}],\"links\":[]}",
       true},
      {"unknown_format_goes_on", "<wml/>", {"--to", "trace", "--format", "9999"}, 1,
       "> VwStreamOpen 0x270f\nSOAbort 0x1cd\n> VwStreamSection\n", true},
      {"unknown_format_name", "<wml/>", {"--format", "ebcdic"}, 2, ""},
      // A format the filter does not serve is refused before any output.
      {"unserved_format_text", "<wml/>", {"--format", "9999"}, 2, ""},
      {"unserved_format_json", "<wml/>", {"--to", "json", "--format", "1152"}, 2, ""},
      {"format_alias", "<wml><card><p>\x93\xfa</p></card></wml>", {"--format", "sjis"}, 0,
       "\xe6\x97\xa5\n"},
      {"format_alias_cp1251", "<wml><card><p>\xcf</p></card></wml>", {"--format", "CP1251"}, 0,
       "\xd0\x9f\n"},
      // A trace runs at 1151 unless told; auto detects as for the other kinds.
      {"trace_at_1151", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><wml/>", {"--to", "trace"}, 0,
       "> VwStreamOpen 0x47f\n", true},
      {"trace_format_auto", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><wml/>",
       {"--to", "trace", "--format", "auto"}, 0, "> VwStreamOpen 0x488\n", true},
      {"binary_is_not_wml", std::string("\x7f" "ELF\0\0\0\0\x01\x02\0\0\0\0\0\0", 16), {}, 4, ""},
      {"text_without_markup", "just words\n", {}, 4, ""},
      {"no_instance", "<wml/>", {"--to", "trace", "--fail-alloc", "1"}, 1, ""},
      {"no_instance_lock", "<wml/>", {"--to", "trace", "--fail-lock", "1"}, 1, ""},
      {"bad_kind", "<wml/>", {"--to", "pdf"}, 2, ""},
      {"bad_stop", "<wml/>", {"--stop", "0"}, 2, ""},
      {"bad_resume", "<wml/>", {"--resume", "later"}, 2, ""},
      {"bad_file_api", "<wml/>", {"--file-api", "16"}, 2, ""},
      {"missing_deck", "", {"/nonexistent/deck.wml"}, 3, ""},
      {"folder_without_outdir", "", {"/"}, 3, ""},
      {"deck_on_standard_input", "<wml><card><p>in</p></card></wml>", {}, 0, "in\n", false, true},
      {"version", "", {"--version"}, 0, "wmlconv 8.5.8", true},
      {"help_groups_host_options", "", {"--help"}, 0, "Testing the filter:\n  --stop", true},
      {"help_exit_status", "", {"--help"}, 0, "Exit status:\n  0  converted", true},
      {"missing_filter", "<wml/>", {"--filter", "/nonexistent/lib.so"}, 3, ""},
  };
}

class Converter : public ::testing::TestWithParam<ConvCase> {};

TEST_P(Converter, OutputAndStatus) {
  const ConvCase &c = GetParam();
  std::vector<std::string> argv = {WML_CONV_PATH};
  bool hasFilter = false;
  for (const std::string &a : c.args) hasFilter |= a == "--filter";
  if (!hasFilter) argv.insert(argv.end(), {"--filter", WML_FILTER_PATH});
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const ScratchDir dir;
  std::string path;
  if (!c.deck.empty()) {
    path = dir.write(std::string("conv_") + c.name + ".wml", c.deck);
    if (!c.onStdin) argv.push_back(path);
  }
  const tracetest::ProcessResult r = tracetest::RunProcess(argv, c.onStdin ? path : "");
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.partial) {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  } else if (c.status == 0 || c.status == 1) {
    EXPECT_EQ(r.out, c.out);
  }
}

// A bad command line is told as every other message is: one line naming
// the program, status 2.
TEST(CommandLine, BadOnesNameTheProgram) {
  const std::vector<std::vector<std::string>> lines = {
      {"--to", "nonsense"}, {"--bogus"}, {"--width", "abc"}, {"--format", "nonsense"}, {"--jobs", "0"}};
  for (const std::vector<std::string> &args : lines) {
    std::vector<std::string> argv = {WML_CONV_PATH, "--filter", WML_FILTER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("/nonexistent/deck.wml");
    const tracetest::ProcessResult r = tracetest::RunProcess(argv);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err.rfind("wmlconv: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Converter, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ConvCase> &info) {
                           return info.param.name;
                         });

std::string Slurp(const std::string &path) {
  std::string s;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// -o FILE is replaced whole by a conversion that succeeds, and is left as it
// was by one that fails; nothing half written is left behind.
TEST(Converter, OutputFileReplacedOnlyBySuccess) {
  const ScratchDir decks;
  const std::string good = decks.write("out_good.wml", "<wml><card><p>new</p></card></wml>");
  const std::string bad = decks.write("out_bad.wml", "no markup at all\n");
  // A folder of its own, where no other test's temporaries come and go.
  const ScratchDir outDir;
  const std::string out = outDir.file("conv_out.txt");
  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {WML_CONV_PATH, "--filter", WML_FILTER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return tracetest::RunProcess(argv);
  };
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string file;  // what -o holds afterwards ("" none)
  };
  const Step steps[] = {
      {{"--format", "9999", "-o", out, good}, 2, ""},
      {{"-o", out, good, bad}, 2, ""},  // several decks to one file name: refused, nothing made
      {{"-o", out, bad}, 4, ""},
      {{"-o", out, good}, 0, "new\n"},
      {{"--width", "2", "-o", out, good}, 0, "ne\nw\n"},  // replaced, no --force needed
      {{"-o", out, bad}, 4, "ne\nw\n"},                   // a failure keeps the old file
  };
  for (const Step &step : steps) {
    const tracetest::ProcessResult r = run(step.args);
    EXPECT_EQ(r.status, step.status) << step.args[step.args.size() - 1] << ": " << r.err;
    EXPECT_EQ(Slurp(out), step.file) << r.err;
  }
  const std::filesystem::path dir = std::filesystem::path(out).parent_path();
  for (const auto &e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().rfind(".wmlconv", 0), std::string::npos) << e.path();
  // A write error names the output and the reason.
  if (FILE *full = std::fopen("/dev/full", "wb")) {
    std::fclose(full);
    const tracetest::ProcessResult r = run({"-o", "/dev/full", good});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("/dev/full: cannot write: No space left on device"), std::string::npos) << r.err;
  }
}

// A file the user may not read is named with the system's reason.  Root reads
// every file, so under root the converter runs as an unprivileged user.
TEST(Converter, UnreadableFileIsNamedWithItsReason) {
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv";
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> probe = prefix;
    probe.insert(probe.end(), {WML_CONV_PATH, "--version"});
    if (tracetest::RunProcess(probe).status != 0)
      GTEST_SKIP() << "the converter cannot run as an unprivileged user here";
  }
  const ScratchDir dir;
  ::chmod(dir.path().c_str(), 0711);  // the folder may be passed through, the file not read
  const std::string path = dir.write("unreadable.wml", "<wml><card><p>x</p></card></wml>");
  ::chmod(path.c_str(), 0);
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {WML_CONV_PATH, "--filter", WML_FILTER_PATH, path});
  const tracetest::ProcessResult r = tracetest::RunProcess(argv);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find(path + ": Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
