// json_output.cpp - the document model, streamed or in memory.
#include "json_output.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unicode/utf8.h>

#include "html_output.h"

namespace wmlconv {

namespace {

// ---------------------------------------------------------------------------
// The streamed output writes blocks, rows and links with RapidJSON's Writer
// straight into a buffer, without a tree of values for each; the bytes are
// those nlohmann-json dumps for the model (keys in the same order, no
// spaces).  A string the two libraries escape differently (control
// characters other than \b \f \n \r \t, which nlohmann-json writes as
// lower-case \u00xx, and bytes that are no valid UTF-8, which it replaces)
// is written as nlohmann-json writes it.
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

bool PlainString(const std::string &s) {
  const auto *p = reinterpret_cast<const uint8_t *>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    const uint8_t b = p[i];
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    if (b < 0x20) {
      if (b != '\b' && b != '\f' && b != '\n' && b != '\r' && b != '\t') return false;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

void String(Writer &w, const std::string &s) {
  if (PlainString(s)) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  } else {
    const std::string dumped = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    w.RawValue(dumped.data(), dumped.size(), rapidjson::kStringType);
  }
}

void Key(Writer &w, const char *key) { w.Key(key); }

void WriteRun(Writer &w, const Inline &item) {
  w.StartObject();
  switch (item.kind) {
    case Inline::Kind::lineBreak:
      Key(w, "break");
      w.Bool(true);
      w.EndObject();
      return;
    case Inline::Kind::image: {
      Key(w, "image");
      w.StartObject();
      Key(w, "src");
      String(w, item.image.src);
      Key(w, "alt");
      String(w, item.image.alt);
      if (item.image.hasSize) {
        for (const auto &[name, len] : {std::pair{"width", item.image.width},
                                        std::pair{"height", item.image.height}}) {
          if (len.percent) {
            const std::string key = std::string(name) + "Percent";
            w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
            w.Uint(len.value);
          } else {
            Key(w, name);
            w.Uint(TwipsToPixels(len.value));
          }
        }
      }
      w.EndObject();
      break;
    }
    case Inline::Kind::text:
      Key(w, "text");
      String(w, item.text);
      if (item.style.bold) Key(w, "bold"), w.Bool(true);
      if (item.style.italic) Key(w, "italic"), w.Bool(true);
      if (item.style.underline) Key(w, "underline"), w.Bool(true);
      if (item.style.size != 0) Key(w, "size"), w.String(item.style.size < 0 ? "small" : "big");
      break;
  }
  if (item.link != 0) Key(w, "link"), w.Int(item.link);
  w.EndObject();
}

void WriteBlock(Writer &w, const Block &b) {
  w.StartObject();
  Key(w, "type");
  if (b.kind == Block::preformatted) {
    w.String("preformatted");
  } else {
    w.String("paragraph");
    Key(w, "align");
    w.String(AlignName(b.align));
  }
  if (b.continued) Key(w, "continued"), w.Bool(true);
  Key(w, "runs");
  w.StartArray();
  for (const Inline &item : b.items) WriteRun(w, item);
  w.EndArray();
  w.EndObject();
}

void WriteLink(Writer &w, const Link &l) {
  w.StartObject();
  Key(w, "number");
  w.Int(l.number);
  Key(w, "href");
  String(w, l.href);
  Key(w, "title");
  if (l.title.empty()) w.Null();
  else String(w, l.title);
  if (l.control) Key(w, "kind"), w.String("do");
  w.EndObject();
}

// The buffer's text to `out`, and the buffer ready for the next value.
void Emit(std::ostream &out, rapidjson::StringBuffer &buf, Writer &w) {
  out.write(buf.GetString(), static_cast<std::streamsize>(buf.GetSize()));
  buf.Clear();
  w.Reset(buf);
}

Json RunJson(const Inline &item) {
  Json run = Json::object();
  switch (item.kind) {
    case Inline::Kind::lineBreak: run["break"] = true; return run;
    case Inline::Kind::image: {
      Json im = Json::object();
      im["src"] = item.image.src;
      im["alt"] = item.image.alt;
      if (item.image.hasSize) {
        for (const auto &[name, len] :
             {std::pair{"width", item.image.width}, std::pair{"height", item.image.height}}) {
          if (len.percent) im[std::string(name) + "Percent"] = len.value;
          else im[name] = TwipsToPixels(len.value);
        }
      }
      run["image"] = std::move(im);
      break;
    }
    case Inline::Kind::text:
      run["text"] = item.text;
      if (item.style.bold) run["bold"] = true;
      if (item.style.italic) run["italic"] = true;
      if (item.style.underline) run["underline"] = true;
      if (item.style.size != 0) run["size"] = item.style.size < 0 ? "small" : "big";
      break;
  }
  if (item.link != 0) run["link"] = item.link;
  return run;
}

Json CardHead(const Card &c) {
  Json card = Json::object();
  card["number"] = c.number;
  card["id"] = c.id.empty() ? Json(nullptr) : Json(c.id);
  card["title"] = c.hasTitle ? Json(c.title) : Json(nullptr);
  return card;
}

Json TableHead(const Row *first) {
  Json t = Json::object();
  t["type"] = "table";
  t["columns"] = first != nullptr ? first->widthsTwips.size() : 0;
  t["widths"] = first != nullptr ? Json(first->widthsTwips) : Json::array();
  return t;
}

// Text of a head object without its closing brace, ready for more members.
std::string Open(const Json &head) {
  std::string s = DumpJson(head);
  s.pop_back();
  return s;
}

}  // namespace

std::string DumpJson(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json BlockJson(const Block &b) {
  Json block = Json::object();
  if (b.kind == Block::preformatted) {
    block["type"] = "preformatted";
  } else {
    block["type"] = "paragraph";
    block["align"] = AlignName(b.align);
  }
  if (b.continued) block["continued"] = true;
  Json runs = Json::array();
  for (const Inline &item : b.items) runs.push_back(RunJson(item));
  block["runs"] = std::move(runs);
  return block;
}

namespace {

// A cell's block that shows nothing (line breaks only) is left out.
bool ShowsNothing(const Block &b) {
  bool empty = true;
  for (const Inline &i : b.items) empty &= i.kind == Inline::Kind::lineBreak;
  return empty;
}

}  // namespace

Json RowJson(const Row &r) {
  Json cells = Json::array();
  for (size_t c = 0; c < r.widthsTwips.size(); ++c) {
    Json blocks = Json::array();
    if (c < r.cells.size())
      for (const Block &b : r.cells[c].blocks)
        if (!ShowsNothing(b)) blocks.push_back(BlockJson(b));
    Json cell = Json::object();
    cell["blocks"] = std::move(blocks);
    cells.push_back(std::move(cell));
  }
  Json row = Json::object();
  row["cells"] = std::move(cells);
  return row;
}

Json LinkJson(const Link &l) {
  Json link = Json::object();
  link["number"] = l.number;
  link["href"] = l.href;
  link["title"] = l.title.empty() ? Json(nullptr) : Json(l.title);
  if (l.control) link["kind"] = "do";  // a do element's control, not the card's text
  return link;
}

namespace {

Json DeckHead(const DeckFacts &f, const Card *first) {
  Json head = Json::object();
  head["format"] = f.format;
  head["encoding"] = f.encoding;
  head["detection"] = f.detection;
  head["title"] = first != nullptr && first->hasTitle ? Json(first->title) : Json(nullptr);
  return head;
}

}  // namespace

// ---------------------------------------------------------------------------
JsonOutput::JsonOutput(std::ostream &out, DeckFacts facts, bool newline)
    : out_(out), facts_(std::move(facts)), newline_(newline) {}

void JsonOutput::start(const Card *first) {
  if (started_) return;
  started_ = true;
  out_ << Open(DeckHead(facts_, first)) << ",\"cards\":[";
}

void JsonOutput::item() {
  if (anyBlock_) out_ << ',';
  anyBlock_ = true;
}

void JsonOutput::beginCard(const Card &c) {
  start(&c);
  if (anyCard_) out_ << ',';
  anyCard_ = true;
  anyBlock_ = false;
  out_ << Open(CardHead(c)) << ",\"blocks\":[";
}

void JsonOutput::block(const Block &b) {
  item();
  rapidjson::StringBuffer buf;
  Writer w(buf);
  WriteBlock(w, b);
  Emit(out_, buf, w);
}

void JsonOutput::beginTable() {
  tablePending_ = true;
  anyRow_ = false;
}

void JsonOutput::row(const Row &r) {
  if (tablePending_) {
    tablePending_ = false;
    tableOpen_ = true;
    item();
    out_ << Open(TableHead(&r)) << ",\"rows\":[";
  }
  if (anyRow_) out_ << ',';
  anyRow_ = true;
  // As RowJson dumps it, a block at a time.
  rapidjson::StringBuffer buf;
  Writer w(buf);
  out_ << "{\"cells\":[";
  for (size_t c = 0; c < r.widthsTwips.size(); ++c) {
    out_ << (c > 0 ? ",{\"blocks\":[" : "{\"blocks\":[");
    bool first = true;
    if (c < r.cells.size())
      for (const Block &b : r.cells[c].blocks) {
        if (ShowsNothing(b)) continue;
        if (!first) out_ << ',';
        first = false;
        WriteBlock(w, b);
        Emit(out_, buf, w);
      }
    out_ << "]}";
  }
  out_ << "]}";
}

void JsonOutput::endTable() {
  if (tablePending_) {
    item();
    out_ << Open(TableHead(nullptr)) << ",\"rows\":[";
    tableOpen_ = true;
  }
  if (tableOpen_) out_ << "]}";
  tablePending_ = tableOpen_ = false;
}

void JsonOutput::endCard(const Card &, const LinkList &links) {
  if (tablePending_ || tableOpen_) endTable();
  out_ << "],\"links\":[";
  rapidjson::StringBuffer buf;
  Writer w(buf);
  bool first = true;
  for (const Link &l : links) {
    if (!first) out_ << ',';
    first = false;
    WriteLink(w, l);
    Emit(out_, buf, w);
  }
  out_ << "]}";
  out_.flush();
}

void JsonOutput::endDocument(uint64_t replaced) {
  start(nullptr);
  out_ << "],\"replaced\":" << replaced << '}';
  if (newline_) out_ << '\n';
  out_.flush();
}

// ---------------------------------------------------------------------------
JsonModel::JsonModel(DeckFacts facts) : root_(DeckHead(facts, nullptr)) {
  root_["cards"] = Json::array();
}

void JsonModel::beginCard(const Card &c) {
  if (root_["cards"].empty())
    root_["title"] = c.hasTitle ? Json(c.title) : Json(nullptr);
  Json card = CardHead(c);
  card["blocks"] = Json::array();
  root_["cards"].push_back(std::move(card));
}

Json &JsonModel::blocks() { return root_["cards"].back()["blocks"]; }

void JsonModel::block(const Block &b) { blocks().push_back(BlockJson(b)); }

void JsonModel::beginTable() { table_ = nullptr; }

void JsonModel::row(const Row &r) {
  if (table_ == nullptr) {
    Json t = TableHead(&r);
    t["rows"] = Json::array();
    blocks().push_back(std::move(t));
    table_ = &blocks().back();
  }
  (*table_)["rows"].push_back(RowJson(r));
}

void JsonModel::endTable() {
  if (table_ == nullptr) {
    Json t = TableHead(nullptr);
    t["rows"] = Json::array();
    blocks().push_back(std::move(t));
  }
  table_ = nullptr;
}

void JsonModel::endCard(const Card &, const LinkList &links) {
  Json list = Json::array();
  for (const Link &l : links) list.push_back(LinkJson(l));
  root_["cards"].back()["links"] = std::move(list);
}

void JsonModel::endDocument(uint64_t replaced) { root_["replaced"] = replaced; }

}  // namespace wmlconv
