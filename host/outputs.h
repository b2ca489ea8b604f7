// outputs.h - what wmlconv prints: the trace, the text, HTML or JSON of a run.
#ifndef WMLCONV_OUTPUTS_H
#define WMLCONV_OUTPUTS_H

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "wmlhost.h"

namespace wmlconv {

// Characters in a host character set, converted to UTF-8 with iconv.
class CharConverter {
 public:
  CharConverter();
  ~CharConverter();
  CharConverter(const CharConverter &) = delete;
  CharConverter &operator=(const CharConverter &) = delete;
  void setCharSet(uint32_t hostCode) { charSet_ = hostCode; }
  // UTF-8 of one SOEmitChar code in the current set; U+FFFD when it has none.
  std::string toUtf8(uint32_t code);
  // The iconv name of a host code (empty for Unicode code points).
  static const char *iconvName(uint32_t hostCode);

 private:
  uint32_t charSet_ = 0x14B00000u;
  std::map<std::string, void *> open_;  // iconv descriptors by name
};

void AppendUtf8(std::string &out, uint32_t cp);

class Output : public wmlhost::Sink {
 public:
  virtual void finish() {}
};

// kind: trace, text, html or json.
std::unique_ptr<Output> MakeOutput(const std::string &kind, std::ostream &out);

}  // namespace wmlconv

#endif  // WMLCONV_OUTPUTS_H
