// convert_util.h - running the converter in-process for the tests.
#ifndef TESTS_CONV_CONVERT_UTIL_H
#define TESTS_CONV_CONVERT_UTIL_H

#include <string>

#include "convert.h"

namespace convtest {

struct Converted {
  int status = -1;
  std::string out;
  wmlconv::ConvertReport report;
};

// The filter linked into the test program, shared by every call.
const wmlhost::FilterApi &Filter();

Converted Convert(const std::string &path, const wmlconv::OutputKind &kind,
                  wmlconv::ConvertOptions options = {});
// Writes bytes to a temporary file named after `name` and converts it.
Converted ConvertBytes(const std::string &name, const std::string &bytes,
                       const wmlconv::OutputKind &kind, wmlconv::ConvertOptions options = {});

// "" when the text is valid UTF-8 without control characters other than
// tab and line feed; else what is wrong and where.
std::string CheckUtf8Text(const std::string &text);

// The errors libxml2's HTML parser reports for a page, one per line ("" for
// none).  "Tag section invalid" is not counted: the parser predates HTML5's
// sectioning elements.
std::string HtmlParseErrors(const std::string &html);

}  // namespace convtest

#endif  // TESTS_CONV_CONVERT_UTIL_H
