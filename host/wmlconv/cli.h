// cli.h - the wmlconv command line: its options, its help, and main's body.
//
// The options are added to a CLI::App by AddOptions into a CliSettings, so a
// front end that converts many decks can add its own options beside them
// and reuse the rest.
#ifndef WMLCONV_CLI_H
#define WMLCONV_CLI_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"

namespace wmlconv {

struct CliSettings {
  std::vector<std::string> inputs;  // decks ("-" for standard input)
  std::string output;               // -o FILE; "" standard output
  std::string to = "text";
  std::string format = "auto";
  std::string detector = "uchardet";
  int width = 80;
  bool explain = false;
  bool remoteImages = false;
  bool wmlNavigation = false;  // --wml-navigation: also for --to trace
  bool listFormats = false;
  std::string filterPath;
  // Testing the filter.
  std::string stop;
  std::string resume = "continue";
  uint32_t bufferKb = 0;
  int fileApi = 32;
  uint64_t failAlloc = 0;
  uint64_t failLock = 0;
  std::string memory;
  CLI::Option *formatOption = nullptr;
  CLI::Option *stopOption = nullptr;
  CLI::Option *bufferOption = nullptr;
};

// The converter's help texts.
extern const char *const kDescription;
std::string HelpFooter();

void AddOptions(CLI::App &app, CliSettings &s);

// ConvertOptions from parsed settings (filter left unset); on a bad value
// returns false with the message in *error.
bool MakeConvertOptions(const CliSettings &s, ConvertOptions *o, std::string *error);

// The whole program: parses argv, converts, reports; the exit status.
int RunCli(int argc, char **argv);

}  // namespace wmlconv

#endif  // WMLCONV_CLI_H
