// jsonl.cpp - the line of one deck.
#include "jsonl.h"

#include "formats.h"
#include "json_output.h"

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

}  // namespace

namespace {

int WriteLine(const ConvertOptions &options, const std::string &path, const HeldDeck *input,
              const Json &origin, std::ostream &out, std::string &error, ConvertReport *reportOut) {
  ConvertReport report;
  Json line = Json::object();
  line["path"] = path;
  for (const auto &[key, value] : origin.items()) line[key] = value;
  Json document = input != nullptr ? DeckModelOf(options, *input, report) : DeckModel(options, path, report);
  line["variant"] = VariantJson(report.detection);
  line["document"] = std::move(document);
  Json errors = Json::array();
  if (report.status != kExitOk) errors.push_back(report.error);
  line["errors"] = std::move(errors);
  line["warnings"] = report.warnings;
  // Replacing bad bytes keeps a path that is not UTF-8 from throwing; the
  // model's own strings are UTF-8 already.
  out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  error = report.error;
  const int status = report.status;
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
