// json_output.cpp - the document model, streamed or in memory.
#include "json_output.h"

#include <rapidjson/writer.h>
#include <unicode/utf8.h>

#include <climits>
#include <string_view>

#include "html_output.h"
#include "utf8_next.h"

namespace wmlconv {

namespace {

// ---------------------------------------------------------------------------
// The streamed output writes blocks, rows and links straight into a buffer,
// without a tree of values for each, its strings escaped by RapidJSON's
// Writer (a string with nothing to escape is copied as it is); the bytes
// are those nlohmann-json dumps for the model (keys in
// the same order, no spaces).  A string the two libraries escape
// differently (control characters other than \b \f \n \r \t, which
// nlohmann-json writes as lower-case \u00xx, and bytes that are no valid
// UTF-8, which it replaces) is written as nlohmann-json writes it.  The
// Writer's own stack of levels and its string buffer are not used: both
// do arithmetic on a null pointer before their first allocation, which the
// undefined-behaviour sanitizer rejects.

// The Writer's output stream: appends to a string.
struct StringOut {
  using Ch = char;
  std::string *text;
  void Put(char c) { text->push_back(c); }
  void Flush() {}
};

class JsonText {
 public:
  JsonText() : out_{&text_}, escaper_(out_) {}
  void raw(std::string_view s) { text_.append(s); }
  void number(uint64_t v) { text_ += std::to_string(v); }
  // A string's escaped text without its quotes: a piece of a longer string
  // (valid UTF-8 cut at a character, which escapes as it does in the whole).
  void stringPiece(std::string_view s) {
    const size_t at = text_.size();
    string(s);
    text_.pop_back();
    text_.erase(at, 1);
  }
  void string(std::string_view s) {
    switch (Kind(s)) {
      case StringKind::verbatim:
        // Nothing to escape: copied in one piece.
        text_ += '"';
        text_.append(s);
        text_ += '"';
        break;
      case StringKind::plain: escaper_.string(s.data(), s.size()); break;
      case StringKind::other:
        text_ += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
        break;
    }
  }
  // Writes the text to `out` and starts again.
  void emit(std::ostream &out) {
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  class Escaper : public rapidjson::Writer<StringOut> {
   public:
    explicit Escaper(StringOut &out) : rapidjson::Writer<StringOut>(out) {}
    void string(const char *s, size_t n) { WriteString(s, static_cast<rapidjson::SizeType>(n)); }
  };

  // How a string is written: as it is (valid UTF-8 without control
  // characters, quotes or backslashes), escaped by the Writer (valid UTF-8
  // whose only control characters are \b \f \n \r \t), or as
  // nlohmann-json writes it.
  enum class StringKind { verbatim, plain, other };
  static StringKind Kind(std::string_view s) {
    const char *p = s.data();
    const auto n = static_cast<int32_t>(s.size());
    if (s.size() > static_cast<size_t>(INT32_MAX)) return StringKind::other;
    StringKind kind = StringKind::verbatim;
    for (int32_t i = 0; i < n;) {
      const auto b = static_cast<unsigned char>(p[i]);
      if (b >= 0x20 && b < 0x80) {
        if (b == '"' || b == '\\') kind = StringKind::plain;
        ++i;
        continue;
      }
      if (b < 0x20) {
        if (b != '\b' && b != '\f' && b != '\n' && b != '\r' && b != '\t') return StringKind::other;
        kind = StringKind::plain;
        ++i;
        continue;
      }
      if (NextCodePoint(p, i, n) < 0) return StringKind::other;
    }
    return kind;
  }

  std::string text_;
  StringOut out_;
  Escaper escaper_;
};

// What follows a run's text or image: its style and link.
void WriteRunEnd(JsonText &w, const Inline &item) {
  if (item.kind == Inline::Kind::text) {
    if (item.style.bold) w.raw(",\"bold\":true");
    if (item.style.italic) w.raw(",\"italic\":true");
    if (item.style.underline) w.raw(",\"underline\":true");
    if (item.style.size != 0) w.raw(item.style.size < 0 ? ",\"size\":\"small\"" : ",\"size\":\"big\"");
  }
  if (item.link != 0) {
    w.raw(",\"link\":");
    w.number(static_cast<uint64_t>(item.link));
  }
  w.raw("}");
}

void WriteRun(JsonText &w, const Block &b, const Inline &item) {
  switch (item.kind) {
    case Inline::Kind::lineBreak: w.raw("{\"break\":true}"); return;
    case Inline::Kind::image: {
      const Image &im = b.imageOf(item);
      w.raw("{\"image\":{\"src\":");
      w.string(im.src);
      w.raw(",\"alt\":");
      w.string(im.alt);
      if (im.hasSize) {
        for (const auto &[name, len] : {std::pair{"width", im.width}, std::pair{"height", im.height}}) {
          w.raw(",\"");
          w.raw(name);
          w.raw(len.percent ? "Percent\":" : "\":");
          w.number(len.percent ? len.value : TwipsToPixels(len.value));
        }
      }
      w.raw("}");
      break;
    }
    case Inline::Kind::text:
      w.raw("{\"text\":");
      w.string(b.textOf(item));
      break;
  }
  WriteRunEnd(w, item);
}

void WriteBlockHead(JsonText &w, const Block &b) {
  if (b.kind == Block::preformatted) {
    w.raw("{\"type\":\"preformatted\"");
  } else {
    w.raw("{\"type\":\"paragraph\",\"align\":\"");
    w.raw(AlignName(b.align));
    w.raw("\"");
  }
  if (b.continued) w.raw(",\"continued\":true");
  w.raw(",\"runs\":[");
}

void WriteBlock(JsonText &w, const Block &b) {
  WriteBlockHead(w, b);
  for (size_t n = 0; n < b.items.size(); ++n) {
    if (n > 0) w.raw(",");
    WriteRun(w, b, b.items[n]);
  }
  w.raw("]}");
}

void WriteLink(JsonText &w, const Link &l) {
  w.raw("{\"number\":");
  w.number(static_cast<uint64_t>(l.number));
  w.raw(",\"href\":");
  w.string(l.href);
  w.raw(",\"title\":");
  if (l.title.empty()) w.raw("null");
  else w.string(l.title);
  if (l.control) w.raw(",\"kind\":\"do\"");
  w.raw("}");
}

Json RunJson(const Block &b, const Inline &item) {
  Json run = Json::object();
  switch (item.kind) {
    case Inline::Kind::lineBreak: run["break"] = true; return run;
    case Inline::Kind::image: {
      const Image &image = b.imageOf(item);
      Json im = Json::object();
      im["src"] = image.src;
      im["alt"] = image.alt;
      if (image.hasSize) {
        for (const auto &[name, len] : {std::pair{"width", image.width}, std::pair{"height", image.height}}) {
          if (len.percent) im[std::string(name) + "Percent"] = len.value;
          else im[name] = TwipsToPixels(len.value);
        }
      }
      run["image"] = std::move(im);
      break;
    }
    case Inline::Kind::text:
      run["text"] = std::string(b.textOf(item));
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
  for (const Inline &item : b.items) runs.push_back(RunJson(b, item));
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
  JsonText w;
  WriteBlock(w, b);
  w.emit(out_);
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
  JsonText w;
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
        w.emit(out_);
      }
    out_ << "]}";
  }
  out_ << "]}";
}

// As row() writes it, from the parts of each cell's blocks: a block is
// begun at its first item that is no line break (a block of line breaks
// only is left out), and a run that goes on into the next part is ended
// there.
void JsonOutput::rowParts(const RowParts &r) {
  if (tablePending_) {
    tablePending_ = false;
    tableOpen_ = true;
    item();
    Row head;
    head.widthsTwips = r.widthsTwips();
    out_ << Open(TableHead(&head)) << ",\"rows\":[";
  }
  if (anyRow_) out_ << ',';
  anyRow_ = true;
  JsonText w;
  out_ << "{\"cells\":[";
  for (size_t c = 0; c < r.widthsTwips().size(); ++c) {
    out_ << (c > 0 ? ",{\"blocks\":[" : "{\"blocks\":[");
    bool firstBlock = true;
    bool begun = false;     // the block's head is written
    size_t breaks = 0;      // line breaks before it is begun
    size_t runs = 0;        // written in the block
    const Inline *open = nullptr;  // the run whose end is not written yet
    Inline last;            // its copy, once its part is gone
    const auto endRun = [&] {
      w.raw("\"");
      WriteRunEnd(w, *open);
    };
    r.forEachPart(c, [&](const Block &part) {
      if (!part.continued) {
        begun = false;
        breaks = runs = 0;
      }
      for (size_t n = 0; n < part.items.size(); ++n) {
        const Inline &i = part.items[n];
        if (!begun) {
          if (i.kind == Inline::Kind::lineBreak) {
            ++breaks;
            continue;
          }
          if (!firstBlock) w.raw(",");
          firstBlock = false;
          begun = true;
          Block head{part.kind, part.align, false, {}};
          WriteBlockHead(w, head);
          for (; runs < breaks; ++runs) w.raw(runs > 0 ? ",{\"break\":true}" : "{\"break\":true}");
        }
        if (open != nullptr) {
          if (n == 0 && part.continued && i.kind == Inline::Kind::text && i.style == open->style &&
              i.link == open->link) {
            w.stringPiece(part.textOf(i));  // the run goes on
            if (part.items.size() > 1 || !part.more) {
              endRun();
              open = nullptr;
            }
            continue;
          }
          endRun();
          open = nullptr;
        }
        if (runs++ > 0) w.raw(",");
        if (i.kind == Inline::Kind::text && n + 1 == part.items.size() && part.more) {
          // It may go on in the next part.
          w.raw("{\"text\":\"");
          w.stringPiece(part.textOf(i));
          last = i;
          open = &last;
          continue;
        }
        WriteRun(w, part, i);
      }
      if (!part.more) {
        if (open != nullptr) endRun();
        open = nullptr;
        if (begun) w.raw("]}");
      }
      w.emit(out_);
    });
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
  JsonText w;
  bool first = true;
  for (const Link &l : links) {
    if (!first) out_ << ',';
    first = false;
    WriteLink(w, l);
    w.emit(out_);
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
