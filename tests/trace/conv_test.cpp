// The converter as a program: its output kinds, options and exit status.
#include <gtest/gtest.h>

#include <cstdio>

#include "decks.h"

namespace {

struct ConvCase {
  const char *name;
  std::string deck;  // written to a temporary file, passed last; empty: no deck
  std::vector<std::string> args;
  int status;
  std::string out;       // expected stdout, or a part of it when partial
  bool partial = false;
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
      {"html_links_and_escapes", kLinkDeck, {"--to", "html"}, 0,
       "a &lt;b&gt; <a href=\"x.wml?q=1\">go</a> <b>bold</b>"
       "<img src=\"i.png\" alt=\"pic\">",
       true},
      {"json_model", "<wml><card title=\"T\"><p>a</p></card></wml>", {"--to", "json"}, 0,
       "{\"number\":1,\"title\":\"T\",\"blocks\":[{\"type\":\"paragraph\",\"align\":\"left\","
       "\"runs\":[{\"text\":\"a\"}]}],\"links\":[]}",
       true},
      {"unknown_format_goes_on", "<wml/>", {"--to", "trace", "--format", "9999"}, 1,
       "> VwStreamOpen 0x270f\nSOAbort 0x1cd\n> VwStreamSection\n", true},
      {"unknown_format_name", "<wml/>", {"--format", "ebcdic"}, 2, ""},
      {"binary_is_not_wml", std::string("\x7f" "ELF\0\0\0\0\x01\x02\0\0\0\0\0\0", 16), {}, 4, ""},
      {"text_without_markup", "just words\n", {}, 4, ""},
      {"no_instance", "<wml/>", {"--to", "trace", "--fail-alloc", "1"}, 1, ""},
      {"no_instance_lock", "<wml/>", {"--to", "trace", "--fail-lock", "1"}, 1, ""},
      {"bad_kind", "<wml/>", {"--to", "pdf"}, 2, ""},
      {"bad_stop", "<wml/>", {"--stop", "0"}, 2, ""},
      {"bad_resume", "<wml/>", {"--resume", "later"}, 2, ""},
      {"bad_file_api", "<wml/>", {"--file-api", "16"}, 2, ""},
      {"missing_deck", "", {"/nonexistent/deck.wml"}, 3, ""},
      {"folder_without_outdir", "", {"/"}, 2, ""},
      {"no_deck", "", {}, 2, ""},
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
  std::string path;
  if (!c.deck.empty()) {
    path = ::testing::TempDir() + "conv_" + c.name + ".wml";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.deck.data(), 1, c.deck.size(), f);
    std::fclose(f);
    argv.push_back(path);
  }
  const tracetest::ProcessResult r = tracetest::RunProcess(argv);
  if (!path.empty()) std::remove(path.c_str());
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.partial) {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  } else if (c.status == 0 || c.status == 1) {
    EXPECT_EQ(r.out, c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Converter, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ConvCase> &info) {
                           return info.param.name;
                         });

}  // namespace
