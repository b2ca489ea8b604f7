// batch_cli.h - the command line for many decks: folders, lists of paths,
// --jobs, --to jsonl, and where the outputs go.
//
//   wmlconv [options] FILES... FOLDERS...
//     -o OUTDIR          one output file per deck, at OUTDIR/PLACE.EXT
//     --to jsonl         one JSON line per deck, to standard output (or -o FILE)
//     --files-from F|-   more decks, one path a line
//     --glob PATTERN     the decks of a folder (default *.wml)
//     --jobs N           decks converted at once (default: the cores)
//     -0, --null         the list's names end with NUL bytes, not line ends
//     --force            replace output files that exist
//     --skip-existing    keep output files that exist, counting their decks skipped
//     --verbose          every deck's warnings, not only their sums
//     --quiet            no progress line, no summary
//
// A single deck without -o, or with -o FILE, converts as the one-deck
// command line does (cli.h).
#ifndef WMLCONV_BATCH_CLI_H
#define WMLCONV_BATCH_CLI_H

#include <CLI/CLI.hpp>
#include <string>

#include "cli.h"
#include "convert.h"

namespace wmlconv {

struct BatchSettings {
  unsigned jobs = 0;  // 0: the number of cores
  std::string glob = "*.wml";
  std::string filesFrom;  // "" none, "-" standard input
  bool nullSeparated = false;  // --files-from names end with NUL (-0, --null)
  bool force = false;
  bool skipExisting = false;
  bool quiet = false;
  std::string maxMemberSize = "64M";  // --max-member-size
  bool verbose = false;  // each deck's warnings, not only their sums
};

// Sets what the batch options decide for every deck (the largest archive
// member or decoded compiled deck); false with the reason for a bad value.
bool ApplyBatchSettings(const BatchSettings &b, ConvertOptions *o, std::string *error);

// True when writing `path` would replace a file's contents (an existing
// regular file); devices such as /dev/null are written to as they are.
bool WouldReplace(const std::string &path);

// Adds the batch options to the converter's command line.
void AddBatchOptions(CLI::App &app, BatchSettings &b);

// The help text's part on many decks.
std::string BatchHelp();

// True when the command line asks for more than the one-deck conversion:
// --files-from, more than one deck, a folder, an archive, or -o naming a
// folder (an existing one, or a path ending in '/').
bool WantsBatch(const CliSettings &s, const BatchSettings &b);

// Runs a batch; `o` is complete (its filter set; for jsonl, its output kind
// is json).  Answers the exit status: 0 when every deck converted, else the
// status of the first deck in list order that failed (3 when only an
// argument was missing or an output could not be written).
int RunBatchCli(const CliSettings &s, const BatchSettings &b, const ConvertOptions &o, bool jsonl);

}  // namespace wmlconv

#endif  // WMLCONV_BATCH_CLI_H
