// cli.cpp - wmlconv's command line.
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "batch_cli.h"
#include "files.h"
#include "formats.h"
#include "output_file.h"

#ifndef WMLCONV_VERSION
// Stands in when the build passes no version of its own; the text is joined to the program name
// for --version.
#define WMLCONV_VERSION "unknown"
#endif

namespace wmlconv {

const char *const kDescription =
    "wmlconv converts a WML deck (a .wml file of a WAP site, or - for standard input)\n"
    "to readable UTF-8 text, a self-contained HTML page, or a JSON document model.\n"
    "It finds the deck's character set by itself (--format auto) and runs the deck\n"
    "through the WML filter plug-in exactly as a document-processing host does.";

// The format list is put in from ValidFormatWords, which the error messages of MakeConvertOptions
// use too, so help and errors name the same words.
std::string HelpFooter() {
  return std::string(
             "Examples:\n"
             "  wmlconv deck.wml                      text on the terminal\n"
             "  wmlconv --to html -o deck.html deck.wml\n"
             "  wmlconv --to json deck.wml            the document model for an indexer\n"
             "  wmlconv --format shift_jis old.wml    the deck's variant given, not detected\n"
             "  wmlconv --explain deck.wml            also say which variant was chosen and why\n"
             "  curl -s http://host/deck.wml | wmlconv -\n"
             "\n"
             "Formats (--format): ") +
         ValidFormatWords() +
         ".\n"
         "  auto picks, in this order: a byte-order mark, the XML declaration's encoding,\n"
         "  a META charset, valid UTF-8, ISO-2022-JP escapes, a statistical guess among\n"
         "  the Asian and Cyrillic sets; else 1151. --list-formats shows them all.\n"
         "\n"
         "Exit status:\n"
         "  0  converted\n"
         "  1  the filter gave up on the deck (a format it does not serve, memory exhausted)\n"
         "  2  bad command line (also a format id the filter does not serve, but for\n"
         "     --to trace)\n"
         "  3  a file could not be read or written (missing, a directory, a pipe or a\n"
         "     device, no permission, no space), an output failure stopped a batch, or\n"
         "     the filter plug-in could not be loaded\n"
         "  4  the input is not a WML deck (binary data, no markup, UTF-16)\n"
         "  5  the host caught the filter misusing host memory (for the filter's tests)\n";
}

// Each option is bound to a field of s by reference, and parsing writes there later, so s must
// stay alive and in place until app.parse has returned. The values s holds on entry are the
// defaults, and capture_default_str copies them into the help at this point, so a default has to
// be set before this call.
void AddOptions(CLI::App &app, CliSettings &s) {
  app.add_option("deck", s.inputs,
                 "The decks to convert: files, folders (searched for --glob), or -\n"
                 "for standard input (also when none is given and standard input is\n"
                 "not a terminal)")
      ->type_name("DECK");
  app.add_option("-o,--output", s.output,
                 "Write to FILE instead of standard output (replaced once the\n"
                 "conversion is complete; a failed one leaves it as it was)")
      ->type_name("FILE");
  std::string toHelp = "What to write:";
  std::vector<std::string> kinds;
  // One pass over OutputKinds builds both the help text and the list of accepted words, so a kind
  // added to that table needs no change here.
  for (const OutputKind &k : OutputKinds()) {
    toHelp += std::string("\n  ") + k.name + ": " + k.help;
    kinds.push_back(k.name);
  }
  app.add_option("-t,--to", s.to, toHelp)
      ->type_name("KIND")
      ->check(CLI::IsMember(kinds))
      ->capture_default_str();
  // The option itself is kept because the value alone can't tell "--format auto" from no --format
  // at all, and a trace treats the two differently.
  s.formatOption = app.add_option("-f,--format", s.format,
                 "The deck's variant: auto (detect it), a name such as shift_jis,\n"
                 "big5, koi8-r, or a format id such as 1160 (see below)")
      ->type_name("NAME|ID")
      ->capture_default_str();
  app.add_option("-w,--width", s.width, "Text: line width in columns; 0 does not wrap")
      ->type_name("N")
      ->check(CLI::Range(0, 10000))
      ->capture_default_str();
  app.add_flag("--wml-navigation", s.wmlNavigation,
               "Traces: read the deck with WML navigation on, as every other output\n"
               "does (anchor and do elements as links to their go or prev task,\n"
               "variables such as $(name) kept as written)");
  app.add_flag("--remote-images", s.remoteImages,
               "HTML and Markdown: let the page load images from other hosts (by\n"
               "default only "
               "images with relative URLs load: a remote one could tell its host\n"
               "that the page was opened; it shows as its alt text)");
  app.add_flag("--explain", s.explain,
               "Tell on standard error which variant was chosen, and why");
  app.add_option("--detector", s.detector,
                 "The statistical detector for decks that declare nothing: uchardet\n(the more accurate on the sample corpus) or icu")
      ->check(CLI::IsMember({"icu", "uchardet"}))
      ->capture_default_str();
  app.add_flag("--list-formats", s.listFormats,
               "List the variants and the plug-in's module information, and exit");
  app.add_option("--filter", s.filterPath,
                 "The filter plug-in to load (default: $WMLFILTER_LIBRARY, else the\ninstalled one)")
      ->type_name("PATH");
  app.set_version_flag("--version", std::string("wmlconv ") + WMLCONV_VERSION);

  const char *kTesting = "Testing the filter";
  s.stopOption = app.add_option("--stop", s.stop,
                                "Answer stop to every paragraph and row break (all), or to\n"
                                "the K-th ones (K,K...), counted from 1")
                     ->type_name("all|K,...")
                     ->group(kTesting);
  app.add_option("--resume", s.resume,
                 "After a stop: continue reading; roundtrip (save and restore the\n"
                 "state first); replay (read on, then restore the first stop's\n"
                 "state and read to the end again)")
      ->check(CLI::IsMember({"continue", "roundtrip", "replay"}))
      ->capture_default_str()
      ->group(kTesting);
  // The upper limit is 1 << 20, or 1048576 KB, which is 1 GB. Zero is a value the user may give,
  // so MakeConvertOptions asks whether the option was present rather than testing the number.
  s.bufferOption = app.add_option("--buffer-kb", s.bufferKb,
                                  "Input buffer size the host option answers (default: the\n"
                                  "option is not available)")
                       ->type_name("N")
                       ->check(CLI::Range(0u, 1u << 20))
                       ->group(kTesting);
  app.add_option("--file-api", s.fileApi, "Host file positions: 32 or 64 bits")
      ->check(CLI::IsMember({32, 64}))
      ->capture_default_str()
      ->group(kTesting);
  app.add_option("--fail-alloc", s.failAlloc, "The N-th host memory allocation fails")
      ->type_name("N")
      ->group(kTesting);
  app.add_option("--fail-lock", s.failLock, "The N-th host memory lock fails")
      ->type_name("N")
      ->group(kTesting);
  // No default is shown because an empty string means "not chosen", which leaves the choice to the
  // output kind.
  app.add_option("--memory", s.memory,
                 "Host memory: checking (moves blocks, finds misuse; the default\n"
                 "for traces) or fast (the default otherwise)")
      ->check(CLI::IsMember({"checking", "fast"}))
      ->group(kTesting);
}

// Fills *o field by field and stops at the first bad value, so after false *o may be partly set
// and should not be used. It counts on the checks AddOptions put on the options; settings filled
// in by other means must keep to the same words.
bool MakeConvertOptions(const CliSettings &s, ConvertOptions *o, std::string *error) {
  o->to = FindOutputKind(s.to);
  // Lines mode has no single-deck form, so its decks are converted as json. The choice of lines is
  // lost from *o here, and RunCli therefore works it out from s.to by itself.
  if (o->to == nullptr || o->to->mode == OutputKind::Mode::lines) o->to = &Kind("json");
  // A trace runs at 1151 unless a format, or auto, is named.
  o->traceDetects = s.formatOption != nullptr && s.formatOption->count() > 0;
  o->traceNavigation = s.wmlNavigation;
  // With auto, o->format stays empty, and DetectStage takes that as the request to detect the
  // variant, or to run a trace at its fixed format.
  if (s.format != "auto") {
    const std::optional<uint16_t> f = ParseFormatWord(s.format);
    if (!f) {
      *error = "unknown format \"" + s.format + "\"; valid: " + ValidFormatWords();
      return false;
    }
    // Stored before the test below, so that a trace keeps an id that FindVariant does not know.
    o->format = *f;
    // Only a trace hands the filter a format it does not serve (to see it
    // give up); a conversion would be garbled, so it is refused here.
    if (o->to->mode != OutputKind::Mode::trace && FindVariant(*f) == nullptr) {
      *error = "the filter does not serve format " + s.format + "; valid: " + ValidFormatWords();
      return false;
    }
  }
  // The command line admits two words here, so whatever is not uchardet is icu.
  o->statistician = s.detector == "uchardet" ? Statistician::uchardet : Statistician::icu;
  o->width = s.width;
  o->remoteImages = s.remoteImages;
  // The stop policy is parsed when --stop was given, so an empty value on the command line goes to
  // the parser instead of passing for an absent option.
  if (s.stopOption != nullptr && s.stopOption->count() > 0) {
    const std::optional<wmlhost::StopPolicy> p = wmlhost::parseStop(s.stop);
    if (!p) {
      *error = "--stop takes all or K[,K...] with K >= 1";
      return false;
    }
    o->testing.stop = *p;
  }
  // Dereferenced without a test: this relies on the IsMember check on --resume, which lets through
  // just continue, roundtrip and replay.
  o->testing.resume = *wmlhost::parseResume(s.resume);
  // Left unset without the option, since a size of 0 and no size are different answers from the
  // host.
  if (s.bufferOption != nullptr && s.bufferOption->count() > 0) o->testing.bufferKb = s.bufferKb;
  o->testing.fileApi = s.fileApi;
  o->testing.failAlloc = s.failAlloc;
  o->testing.failLock = s.failLock;
  // When left unset, HostOptions picks checking for a trace and fast for a conversion.
  if (!s.memory.empty())
    o->testing.memory = s.memory == "fast" ? wmlhost::MemoryMode::fast : wmlhost::MemoryMode::checking;
  return true;
}

namespace {

// Reads two bytes, low byte first, whatever the machine's own order or the pointer's alignment:
// 0x88 0x04 gives 0x0488, which is 1160.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Low byte first as well. Each byte is widened to 32 unsigned bits before its shift, because a top
// byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t U32(const uint8_t *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// stat follows symbolic links, so a link to a folder counts as one. A path that can't be examined
// gives false, and the conversion then reports the error when it opens it.
bool IsDirectory(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Prints the converter's own variant table first, then what the loaded plug-in says of itself, so
// the two lists can be compared.
int ListFormats(const wmlhost::Library &lib) {
  std::printf("variants (--format NAME or ID):\n");
  for (const Variant &v : Variants())
    std::printf("  %u %-13s %s\n", v.format, v.name != nullptr ? v.name : "-", v.description);
  const wmlhost::FilterApi &api = lib.api();
  if (api.overlay != nullptr) {
    std::printf("formats:\n");
    // The table is read as 14 entries of 36 bytes: the id in bytes 0-1 and the name in bytes 3-35.
    // Entry 2, for example, starts at byte 72 and its name at byte 75.
    for (int e = 0; e < 14; ++e) {
      const uint8_t *entry = api.overlay + e * 36;
      const uint16_t id = U16(entry);
      // An id of 0 is an empty slot; the loop goes on, as later slots may be filled.
      if (id == 0) continue;
      // The name may fill its 33 bytes with no closing NUL, so it is copied at full length and
      // then cut at the first NUL, if there is one.
      std::string name(reinterpret_cast<const char *>(entry + 3), 33);
      name.resize(name.find('\0') == std::string::npos ? 33 : name.find('\0'));
      std::printf("  %u %s\n", id, name.c_str());
    }
  }
  std::printf("module information:\n");
  for (uint16_t id = 1; id <= 13; ++id) {
    // Cleared for each id, so that bytes from the previous answer can't show up behind a shorter
    // one.
    uint8_t out[64] = {};
    if (api.getInfo(out, id) == 0) {
      std::printf("  %u: (none)\n", id);
      continue;
    }
    std::string value;
    // The id decides how the answer is read: 7 as fourteen 16-bit numbers (28 bytes), 8 and 9 as
    // text, 12 and 13 as a 32-bit value shown in hex, the others as one 16-bit number.
    switch (id) {
      case 7:
        for (int i = 0; i < 14; ++i) {
          if (i != 0) value += ' ';
          value += std::to_string(U16(out + 2 * i));
        }
        break;
      case 8:
      case 9: value = reinterpret_cast<const char *>(out); break;
      case 12:
      case 13: value = wmlhost::hex(U32(out)); break;
      default: value = std::to_string(U16(out)); break;
    }
    std::printf("  %u: %s\n", id, value.c_str());
  }
  return kExitOk;
}

}  // namespace

// Settles the settings first, then loads the filter, then picks between listing, a batch and a
// single deck. Messages go to standard error, so standard output holds nothing but the result.
int RunCli(int argc, char **argv) {
  // Before any thread starts: INT, TERM and HUP remove the temporaries.
  RemoveTemporariesOnSignals();
  CLI::App app{kDescription, "wmlconv"};
  app.footer(HelpFooter() + "\n" + BatchHelp());
  CliSettings s;
  AddOptions(app, s);
  BatchSettings batch;
  AddBatchOptions(app, batch);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints
    // their text.
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;  // --help, --version
    // A bad command line is told like every other message.
    std::cerr << "wmlconv: " << e.what() << " (wmlconv --help lists the options)\n";
    return kExitUsage;
  }
  // JSON lines carry the document model of --to json, one deck a line.
  const OutputKind *kind = FindOutputKind(s.to);
  const bool jsonl = kind != nullptr && kind->mode == OutputKind::Mode::lines;
  ConvertOptions o;
  std::string error;
  // The batch settings are applied on top of the finished options, and are not looked at when
  // those failed, so error holds the first problem found.
  if (!MakeConvertOptions(s, &o, &error) || !ApplyBatchSettings(batch, &o, &error)) {
    std::cerr << "wmlconv: " << error << "\n";
    return kExitUsage;
  }
  std::string why;
  std::unique_ptr<wmlhost::Library> lib = LoadFilter(s.filterPath, &why);
  if (!lib) {
    std::cerr << "wmlconv: cannot load the filter: " << why << "\n";
    return kExitUnreadable;
  }
  // Comes after loading because the module information is asked of the plug-in, and before the
  // deck checks because a listing needs no deck.
  if (s.listFormats) return ListFormats(*lib);
  // Points into the loaded library, so lib has to outlive the conversions; it is held until RunCli
  // returns.
  o.filter = &lib->api();
  // With no deck, standard input is the deck when it is no terminal.
  if (s.inputs.empty() && batch.filesFrom.empty() && !::isatty(STDIN_FILENO)) s.inputs.push_back("-");
  // One folder with nowhere to put its decks: an error about that folder.
  if (!jsonl && s.inputs.size() == 1 && batch.filesFrom.empty() && s.inputs.front() != "-" &&
      (s.output.empty() || s.output == "-") && IsDirectory(s.inputs.front())) {
    std::cerr << "wmlconv: " << s.inputs.front() << ": " << std::strerror(EISDIR)
              << " (a folder's decks need -o OUTDIR, or --to jsonl)\n";
    return kExitUnreadable;
  }
  // JSON lines take the batch path even for one deck. Below this point a single deck is converted,
  // and the count check that follows makes inputs.front() valid.
  if (jsonl || WantsBatch(s, batch)) return RunBatchCli(s, batch, o, jsonl);
  if (s.inputs.size() != 1) {
    std::cerr << "wmlconv: " << (s.inputs.empty() ? "no deck given" : "give one deck at a time")
              << "\nRun with --help for more information.\n";
    return kExitUsage;
  }

  // -o FILE: written beside it and moved over it once complete, so that a
  // failed conversion leaves the old file (or none) and never a part.
  OutputFile file;
  FdOutBuf stdoutBuf(STDOUT_FILENO, false);
  std::ostream stdoutStream(&stdoutBuf);
  std::ostream *out = &stdoutStream;
  // "-o -" means standard output, the same as no -o.
  const bool toFile = !s.output.empty() && s.output != "-";
  if (toFile) {
    // Tested before a temporary is made or the deck is read. A kept file counts as success, with
    // exit status 0.
    if (batch.skipExisting && WouldReplace(s.output)) {
      if (!batch.quiet) std::cerr << "wmlconv: " << s.output << ": exists, kept (--skip-existing)\n";
      return kExitOk;
    }
    RemoveStaleTemporaries(FolderOf(s.output));
    if (const int e = file.open(s.output, OutputFile::Existing::replace); e != 0) {
      std::cerr << "wmlconv: " << s.output << ": " << std::strerror(e) << "\n";
      return kExitUnreadable;
    }
    out = &file.stream();
  }
  ConvertReport report;
  // ConvertDeck resets the report and fills it even when it fails, so the explanation and the
  // warnings below are printed in both cases. The detail is empty if the run ended before
  // detection.
  int status = ConvertDeck(o, s.inputs.front(), *out, report);
  if (s.explain && !report.detection.detail.empty())
    std::cerr << "wmlconv: " << (s.inputs.front() == "-" ? "(standard input)" : s.inputs.front())
              << ": " << Explain(report) << "\n";
  for (const std::string &w : report.warnings) std::cerr << "wmlconv: " << w << "\n";
  // A failed write names the output and the system's reason, whatever the deck did.
  if (!toFile) stdoutBuf.drain();
  // Comes ahead of the deck's own status, so a full disk is told with the system's reason and not
  // as a general conversion failure. For standard output the drain above has to come first, or an
  // error in the last buffered bytes would be missed.
  if (const int e = toFile ? file.writeError() : stdoutBuf.error(); e != 0) {
    std::cerr << "wmlconv: " << (toFile ? s.output : std::string("standard output"))
              << ": cannot write: " << std::strerror(e) << "\n";
    return kExitUnreadable;
  }
  if (status == kExitOk && toFile) {
    // Reached when the conversion succeeded and no write failed; on the other paths the file is
    // not committed and the old one stays. The move itself can fail too, and then the exit status
    // is 3.
    if (const int e = file.commit(); e != 0) {
      std::cerr << "wmlconv: " << s.output << ": " << std::strerror(e) << "\n";
      return kExitUnreadable;
    }
  } else if (status != kExitOk) {
    std::cerr << "wmlconv: " << report.error << "\n";
  }
  return status;
}

}  // namespace wmlconv
