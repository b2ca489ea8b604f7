// wmlconv - converts a WML deck by driving the filter plug-in like a real
// host: loads libwmlfilter.so, runs one document through the recording host
// and prints its trace, text, HTML or JSON.
//
// Host memory is checking for --to trace and fast otherwise (--memory).
// Exit status: 0 success; 1 the filter could not allocate its instance;
// 2 bad options; 3 the deck or the filter cannot be loaded; 4 host memory
// misuse or leaks; 5 user words mismatch; 6 the document did not end.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "outputs.h"
#include "wmlhost.h"

namespace {

enum Exit {
  kExitOk = 0,
  kExitAllocProc = 1,
  kExitOptions = 2,
  kExitLoad = 3,
  kExitMemory = 4,
  kExitUserWords = 5,
  kExitIncomplete = 6,
};

// Both readers put the value together low byte first, whatever the machine's own byte order, and
// need no alignment: the bytes 7F 04 give 0x047F, which is 1151.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t *p) {
  // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80
  // or more shifted by 24 would reach the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Prints what the loaded plug-in reports about itself, without a deck or a session. A null overlay
// leaves out the formats part; the module information is asked for either way.
int ListFormats(const wmlhost::Library &lib) {
  const wmlhost::FilterApi &api = lib.api();
  if (api.overlay != nullptr) {
    std::printf("formats:\n");
    for (int e = 0; e < 14; ++e) {
      // An entry spans 36 bytes: the id in the first two and a name field of 33 bytes from offset
      // 3. An id of 0 is passed over rather than ending the loop, so gaps in the table are
      // allowed.
      const uint8_t *entry = api.overlay + e * 36;
      const uint16_t id = U16(entry);
      if (id == 0) continue;
      std::string name(reinterpret_cast<const char *>(entry + 3), 33);
      // The name ends at its first NUL, but one that fills all 33 bytes has none, so the string is
      // built at full width first and cut afterwards.
      name.resize(name.find('\0') == std::string::npos ? 33 : name.find('\0'));
      std::printf("  %u %s\n", id, name.c_str());
    }
  }
  std::printf("module information:\n");
  for (uint16_t id = 1; id <= 13; ++id) {
    // Zeroed anew for each id, so a short answer shows no bytes left over from the previous id.
    uint8_t out[64] = {};
    if (api.getInfo(out, id) == 0) {
      std::printf("  %u: (none)\n", id);
      continue;
    }
    std::string value;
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

int main(int argc, char **argv) {
  CLI::App app{"Converts a WML deck through the filter plug-in."};
  std::string to = "text", stop, resume = "continue", memory, filterPath, deckPath;
  unsigned format = 1151, bufferKb = 0, fileApi = 32;
  uint64_t failAlloc = 0, failLock = 0;
  bool listFormats = false;
  app.add_flag("--list-formats", listFormats, "List the served formats and module information");
  app.add_option("--filter", filterPath,
                 "Path of the filter plug-in (default: $WMLFILTER_LIBRARY, else the installed one)");
  app.add_option("--to", to, "Output: trace, text, html or json")
      ->check(CLI::IsMember({"trace", "text", "html", "json"}));
  app.add_option("--format", format, "Format id given to VwStreamOpen")
      ->check(CLI::Range(0u, 65535u));
  CLI::Option *stopOpt =
      app.add_option("--stop", stop, "Answer stop to every (all) or the K-th breaks (K,K...)");
  app.add_option("--resume", resume, "After a stop: continue, roundtrip or replay")
      ->check(CLI::IsMember({"continue", "roundtrip", "replay"}));
  CLI::Option *bufOpt =
      app.add_option("--buffer-kb", bufferKb, "Option 112 answers N")->check(CLI::Range(0u, 1u << 20));
  app.add_option("--file-api", fileApi, "32 or 64")->check(CLI::IsMember({32u, 64u}));
  app.add_option("--fail-alloc", failAlloc, "The N-th SYSNativeAlloc call fails");
  app.add_option("--fail-lock", failLock, "The N-th SYSNativeLock call fails");
  app.add_option("--memory", memory,
                 "Host memory: checking (moves blocks, poisons; default for trace) or fast")
      ->check(CLI::IsMember({"checking", "fast"}));
  app.add_option("deck", deckPath, "The WML deck");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // A request for help also arrives as a ParseError, with exit code 0; whatever else the parser
    // rejects becomes status 2 in place of the library's own codes.
    const int r = app.exit(e);
    return r == 0 ? kExitOk : kExitOptions;
  }

  wmlhost::RunOptions o;
  o.format = static_cast<uint16_t>(format);
  // The count tells whether the option was given, not its value. The same holds for --buffer-kb
  // below, where 0 is a legal answer and differs from leaving the option out.
  if (stopOpt->count() > 0) {
    auto p = wmlhost::parseStop(stop);
    if (!p) {
      std::cerr << "wmlconv: --stop takes all or K[,K...] with K >= 1\n";
      return kExitOptions;
    }
    o.stop = *p;
  }
  // The parser has already turned away words other than the three listed, so the result is
  // dereferenced untested; a word added to that list must be known to parseResume too.
  o.resume = *wmlhost::parseResume(resume);
  if (bufOpt->count() > 0) o.bufferKb = bufferKb;
  o.fileApi = static_cast<int>(fileApi);
  o.failAlloc = failAlloc;
  o.failLock = failLock;
  // The trace is the exact record, so it runs over checking memory unless
  // told otherwise; the other kinds are for reading and default to fast.
  if (memory.empty()) memory = to == "trace" ? "checking" : "fast";
  o.memory = memory == "fast" ? wmlhost::MemoryMode::fast : wmlhost::MemoryMode::checking;

  std::string why;
  std::unique_ptr<wmlhost::Library> lib = filterPath.empty()
                                              ? wmlhost::Library::openDefault(&why)
                                              : wmlhost::Library::open(filterPath, &why);
  if (!lib) {
    std::cerr << "wmlconv: cannot load the filter: " << why << "\n";
    return kExitLoad;
  }
  // Listing needs the library but no deck, so it comes before the test for a deck path.
  if (listFormats) return ListFormats(*lib);
  if (deckPath.empty()) {
    std::cerr << "wmlconv: no deck given\n" << app.help();
    return kExitOptions;
  }
  std::unique_ptr<wmlhost::File> file = wmlhost::File::fromPath(deckPath);
  if (!file) {
    std::cerr << "wmlconv: cannot read " << deckPath << "\n";
    return kExitLoad;
  }

  // The session gets a raw pointer to the output and works through lib's api(), so both are
  // declared outside the block below and outlive it.
  std::unique_ptr<wmlconv::Output> out = wmlconv::MakeOutput(to, std::cout);
  o.sink = out.get();
  o.keepTrace = false;
  o.abortOnUnreadErrors = false;
  int status = kExitOk;
  {
    wmlhost::Session s(std::move(file), o, lib->api());
    if (s.proc() == nullptr) return kExitAllocProc;  // nothing printed
    const wmlhost::RunResult r = s.runDocument();
    // Memory errors are read only after the session is finished, and the output is completed and
    // flushed before the first message goes to stderr.
    s.finish();
    out->finish();
    std::cout.flush();
    const std::vector<std::string> &errors = s.memoryErrors();
    for (const std::string &e : errors) std::cerr << "wmlconv: host memory: " << e << "\n";
    if (!r.problem.empty() && r.userWordsOk) std::cerr << "wmlconv: " << r.problem << "\n";
    // A run can fail in several ways but has one status: a user words mismatch wins over memory
    // errors, and these win over an incomplete document. With memory errors and a problem
    // together, both are printed and the status is 4.
    if (!r.userWordsOk) {
      std::cerr << "wmlconv: user words mismatch\n";
      status = kExitUserWords;
    } else if (!errors.empty()) {
      status = kExitMemory;
    } else if (!r.ok()) {
      status = kExitIncomplete;
    }
  }
  return status;
}
