// json_output.h - the document model for indexers, as JSON (nlohmann-json).
//
// One object per deck (keys in this order; see the README for the whole
// model):
//   {"format": 1160, "encoding": "Shift_JIS", "detection": "meta",
//    "title": "first card's title or null",
//    "cards": [{"number": 1, "id": "the card's id" or null, "title": "..." or null,
//               "blocks": [BLOCK, ...],
//               "links": [{"number": 1, "href": "...", "title": "..."}]}],
//    "replaced": 0}
// BLOCK is {"type": "paragraph", "align": "left|center|right|justify",
//           "runs": [RUN, ...]} (with "continued": true on the later parts of
// a very long paragraph), {"type": "preformatted", "runs": [...]}, or
// {"type": "table", "columns": N, "widths": [twips, ...],
//  "rows": [{"cells": [{"blocks": [BLOCK, ...]}, ...]}, ...]}.
// RUN is {"text": "..."} with "bold", "italic", "underline": true and
// "size": "small"|"big" when so, and "link": N (the card's link number)
// inside a link; or {"break": true}; or {"image": {"src", "alt", "width",
// "height"}} (CSS pixels, only when the deck gives both; a side given as a
// percentage is "widthPercent" or "heightPercent" instead) with "link" too.
// All strings are UTF-8.
//
// JsonOutput writes that object as the reader hands the document over (one
// line, no spaces), so memory stays bounded; JsonModel builds the same
// object in memory.  Both give the same text: JsonOutput's output equals
// JsonModel's result dumped.
#ifndef WMLCONV_JSON_OUTPUT_H
#define WMLCONV_JSON_OUTPUT_H

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "document.h"

namespace wmlconv {

using Json = nlohmann::ordered_json;

// What the model says about the deck's variant.
struct DeckFacts {
  uint16_t format = WML_FORMAT_INTERNET;
  std::string encoding;   // the set read in: the name that decided, the variant's name,
                          // or windows-1252 when nothing decided
  std::string detection;  // EvidenceName of how the variant was chosen
};

Json BlockJson(const Block &b);
Json RowJson(const Row &r);
Json LinkJson(const Link &l);

// The text of a JSON value as both outputs write it.
std::string DumpJson(const Json &j);

class JsonOutput : public DocumentSink {
 public:
  // `newline`: the object ends its line (false inside a larger object).
  JsonOutput(std::ostream &out, DeckFacts facts, bool newline = true);
  void beginCard(const Card &) override;
  void block(const Block &) override;
  void beginTable() override;
  void row(const Row &) override;
  void rowParts(const RowParts &) override;
  void endTable() override;
  void endCard(const Card &, const LinkList &) override;
  void endDocument(uint64_t replaced) override;

 private:
  void start(const Card *first);  // the head, up to the cards array
  void item();                    // a comma before every block but the first

  std::ostream &out_;
  DeckFacts facts_;
  bool newline_;
  bool started_ = false;
  bool anyCard_ = false;
  bool anyBlock_ = false;
  bool tablePending_ = false;  // "table" begun, head not written yet
  bool tableOpen_ = false;
  bool anyRow_ = false;
};

class JsonModel : public DocumentSink {
 public:
  explicit JsonModel(DeckFacts facts);
  void beginCard(const Card &) override;
  void block(const Block &) override;
  void beginTable() override;
  void row(const Row &) override;
  void endTable() override;
  void endCard(const Card &, const LinkList &) override;
  void endDocument(uint64_t replaced) override;
  // The model once endDocument has been called.
  Json take() { return std::move(root_); }

 private:
  Json &blocks();
  Json root_;
  Json *table_ = nullptr;  // the open table block
};

}  // namespace wmlconv

#endif  // WMLCONV_JSON_OUTPUT_H
