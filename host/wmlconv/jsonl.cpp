// jsonl.cpp - the line of one deck.
//
// The document is written as the reader hands it over, straight into the
// line, which waits in a SpillBuf (in memory up to a cap, then in a
// temporary file) until the deck is done: a deck that fails has its
// document cut off again and null written instead, so a line is always
// whole.  When `out` is a SpillBuf already (the batch's ordering buffer),
// the line is written there without a second copy.
#include "jsonl.h"

#include <optional>

#include "formats.h"
#include "json_output.h"
#include "output_kinds.h"
#include "spill.h"

namespace wmlconv {

namespace {

Json VariantJson(const Detection &d) {
  Json v = Json::object();
  v["format"] = d.format;
  const Variant *known = FindVariant(d.format);
  v["name"] = known != nullptr && known->name != nullptr ? Json(known->name) : Json(nullptr);
  v["evidence"] = EvidenceName(d.evidence);
  v["charset"] = d.charset.empty() ? Json(nullptr) : Json(d.charset);
  return v;
}

// The line up to the document's value:
// {"path":...,ORIGIN...,"variant":{...},"document":
std::string LineHead(const std::string &path, const Json &origin, const Detection &d) {
  Json head = Json::object();
  head["path"] = path;
  for (const auto &[key, value] : origin.items()) head[key] = value;
  head["variant"] = VariantJson(d);
  std::string s = DumpJson(head);
  s.pop_back();
  return s + ",\"document\":";
}

int WriteLine(const ConvertOptions &options, const std::string &path, const HeldDeck *input,
              const Json &origin, std::ostream &out, std::string &error, ConvertReport *reportOut) {
  std::optional<SpillBuf> ownBuf;
  std::optional<std::ostream> ownOut;
  auto *spill = dynamic_cast<SpillBuf *>(out.rdbuf());
  std::ostream *line = &out;
  if (spill == nullptr) {
    spill = &ownBuf.emplace();
    line = &ownOut.emplace(spill);
  }
  line->flush();
  const uint64_t mark = spill->size();

  ConvertOptions o = options;
  o.to = &Kind("json");
  o.beforeJson = [&](const Detection &d) { *line << LineHead(path, origin, d); };
  ConvertReport report;
  const int status = input != nullptr ? ConvertInput(o, *input, *line, report)
                                      : ConvertDeck(o, path, *line, report);
  line->flush();
  if (status != kExitOk) {
    spill->truncate(mark);
    *line << LineHead(path, origin, report.detection) << "null";
  }
  Json errors = Json::array();
  if (status != kExitOk) errors.push_back(report.error);
  *line << ",\"errors\":" << DumpJson(errors) << ",\"warnings\":" << DumpJson(Json(report.warnings))
        << "}\n";
  line->flush();
  // A line that cannot be read back whole is a failed write, never a cut line.
  if (ownBuf && !ownBuf->copyTo(out)) out.setstate(std::ios::badbit);
  error = report.error;
  if (reportOut != nullptr) *reportOut = std::move(report);
  return status;
}

}  // namespace

int WriteJsonLine(const ConvertOptions &options, const std::string &path, std::ostream &out,
                  std::string &error, ConvertReport *report) {
  return WriteLine(options, path, nullptr, Json::object(), out, error, report);
}

int WriteJsonLine(const ConvertOptions &options, const HeldDeck &input, const Json &origin,
                  std::ostream &out, std::string &error, ConvertReport *report) {
  return WriteLine(options, input.name, &input, origin, out, error, report);
}

}  // namespace wmlconv
