// Output that waits without being held whole: the spill buffer, JSON lines
// written as the deck is read (and cut back when the deck fails).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "convert_util.h"
#include "document.h"
#include "json_output.h"
#include "jsonl.h"
#include "output_kinds.h"
#include "scratch_dir.h"
#include "spill.h"

namespace {

using wmlconv::Json;
using wmlconv::SpillBuf;

std::string Copied(SpillBuf &buf) {
  std::ostringstream out;
  EXPECT_TRUE(buf.copyTo(out));
  return out.str();
}

// Bytes written in pieces of every size, truncated back to marks before and
// after the move to the file, come back exactly, whatever the cap.
TEST(SpillBuf, KeepsEveryByteAcrossTheMoveToAFileAndTruncates) {
  std::mt19937 rng(7);
  for (size_t cap : {size_t{1}, size_t{100}, size_t{5000}, size_t{1} << 20}) {
    SpillBuf buf(cap);
    std::ostream out(&buf);
    std::string want;
    for (int step = 0; step < 400; ++step) {
      const size_t n = rng() % 3 == 0 ? rng() % 70000 : rng() % 40;
      std::string piece(n, static_cast<char>('a' + step % 26));
      if (n > 0) piece[n / 2] = '\n';
      if (rng() % 2 == 0) {
        out << piece;
      } else {
        for (char c : piece) out.put(c);  // one character at a time
      }
      want += piece;
      if (step % 37 == 36) {
        out.flush();
        const uint64_t at = rng() % (buf.size() + 1);
        buf.truncate(at);
        want.resize(at);
      }
      ASSERT_EQ(buf.size(), want.size()) << "cap " << cap << " step " << step;
    }
    out.flush();
    EXPECT_EQ(buf.spilled(), want.size() > cap) << cap;
    if (buf.spilled()) {
      EXPECT_LE(buf.memoryBytes(), size_t{128} << 10);
    }
    EXPECT_EQ(Copied(buf), want) << cap;
    buf.settle();
    EXPECT_EQ(Copied(buf), want) << "after settle, cap " << cap;
    out << "tail";
    out.flush();
    EXPECT_EQ(Copied(buf), want + "tail") << cap;
  }
}

// A JSON line holds the streamed model exactly as the model in memory
// dumps it, and a deck that fails at any point, before or after its
// document began, gets a whole line with a null document and the reason.
TEST(JsonLines, WholeLineWhereverTheDeckFails) {
  const std::string path = std::string(WML_SOURCE_DIR) + "/examples/welcome.wml";
  wmlconv::ConvertOptions o;
  o.filter = &convtest::Filter();
  o.to = &wmlconv::Kind("json");
  int failedAfterStart = 0, converted = 0;
  for (uint64_t failAt = 0; failAt < 400; failAt += failAt < 60 ? 1 : 7) {
    o.testing.failAlloc = failAt;
    wmlconv::ConvertReport report;
    const Json model = wmlconv::DeckModel(o, path, report);
    // Into a plain stream and into a spill buffer, as the batch gives it.
    for (bool spilled : {false, true}) {
      std::ostringstream plain;
      SpillBuf buf(64);
      std::ostream intoBuf(&buf);
      std::ostream &out = spilled ? intoBuf : plain;
      std::string error;
      const int status = wmlconv::WriteJsonLine(o, path, out, error);
      out.flush();
      const std::string line = spilled ? Copied(buf) : plain.str();
      ASSERT_EQ(status, report.status) << failAt;
      ASSERT_FALSE(line.empty());
      EXPECT_EQ(line.find('\n'), line.size() - 1) << failAt;
      const Json j = Json::parse(line);
      EXPECT_EQ(j["path"], path);
      EXPECT_EQ(j["document"], model) << failAt;
      EXPECT_EQ(wmlconv::DumpJson(j["document"]), wmlconv::DumpJson(model));
      if (status == 0) {
        EXPECT_TRUE(j["errors"].empty());
      } else {
        EXPECT_EQ(j["errors"], Json::array({error})) << failAt;
        EXPECT_TRUE(j["document"].is_null());
      }
    }
    if (report.status == 0) ++converted;
    else if (report.cards > 0) ++failedAfterStart;
  }
  EXPECT_GT(converted, 0);
  EXPECT_GT(failedAfterStart, 0) << "no failure came after the document began";
}

// Links past the memory cap come back from the file in order, with their
// strings whole (empty, long, binary), on every pass.
TEST(LinkList, LinksPastTheCapComeBackInOrder) {
  std::vector<wmlconv::Link> want;
  wmlconv::LinkList list;
  for (int i = 1; i <= 30000; ++i) {
    wmlconv::Link l;
    l.number = i;
    l.href = i % 7 == 0 ? "" : "/page?n=" + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x');
    l.title = i % 3 == 0 ? std::string("t\0\n", 3) + std::to_string(i) : "";
    l.control = i % 5 == 0;
    if (i == 20000) l.href.assign(100000, 'h');
    want.push_back(l);
    list.push_back(std::move(l));
  }
  ASSERT_EQ(list.size(), want.size());
  for (int pass = 0; pass < 2; ++pass) {
    size_t n = 0;
    for (const wmlconv::Link &l : list) {
      ASSERT_LT(n, want.size());
      ASSERT_EQ(l.number, want[n].number);
      ASSERT_EQ(l.href, want[n].href) << n;
      ASSERT_EQ(l.title, want[n].title) << n;
      ASSERT_EQ(l.control, want[n].control) << n;
      ++n;
    }
    EXPECT_EQ(n, want.size()) << "pass " << pass;
  }
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
}

// A card of many links: every output lists or uses all of them, in order.
TEST(LinkList, ACardOfManyLinksInEveryOutput) {
  std::string deck = "<wml><card><p>";
  constexpr int kLinks = 40000;
  for (int i = 1; i <= kLinks; ++i)
    deck += "<a href=\"/p" + std::to_string(i) + "-" + std::string(30, 'q') + "\">l</a>";
  deck += "</p></card></wml>";
  const convtest::Converted text = convtest::ConvertBytes("links.wml", deck, wmlconv::Kind("text"));
  ASSERT_EQ(text.status, 0) << text.report.error;
  size_t at = 0;
  for (int i = 1; i <= kLinks; ++i) {
    at = text.out.find('[' + std::to_string(i) + "] /p" + std::to_string(i) + "-", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
  const convtest::Converted html = convtest::ConvertBytes("links.wml", deck, wmlconv::Kind("html"));
  at = 0;
  for (int i = 1; i <= kLinks; ++i) {
    at = html.out.find("<a href=\"/p" + std::to_string(i) + "-", at);
    ASSERT_NE(at, std::string::npos) << i;
  }
  const convtest::Converted json = convtest::ConvertBytes("links.wml", deck, wmlconv::Kind("json"));
  const Json links = Json::parse(json.out)["cards"][0]["links"];
  ASSERT_EQ(links.size(), static_cast<size_t>(kLinks));
  EXPECT_EQ(links.back()["number"], kLinks);
  EXPECT_EQ(links[12344]["href"], "/p12345-" + std::string(30, 'q'));
}

// The streamed JSON is the model dumped, also for strings the JSON writers
// escape in their own ways: control characters, quotes, backslashes, DEL,
// characters past U+FFFF, in text, URLs, titles and alt text, inside
// tables and links.
TEST(JsonLines, StreamedJsonIsTheModelForAwkwardStrings) {
  const std::string awkward = "q&quot;b\\s&#1;&#8;&#9;&#10;&#12;&#13;&#31;&#127;&#x1F600;&#xE9;/";
  const std::string deck =
      "<wml><card id=\"c&#1;\" title=\"T " + awkward + "\"><p>" + awkward +
      "<a href=\"/u?" + awkward + "\" title=\"" + awkward + "\">l " + awkward + "</a>"
      "<img src=\"i" + awkward + ".png\" alt=\"" + awkward + "\" width=\"5\" height=\"50%\"/>"
      "<b><i>" + awkward + "</i></b><br/><small>s</small><big>b</big></p>"
      "<p align=\"center\"><table columns=\"2\"><tr><td>" + awkward + "</td><td><u>u</u></td></tr>"
      "</table></p><pre>  " + awkward + "</pre></card></wml>";
  const convtest::Converted streamed = convtest::ConvertBytes("awkward.wml", deck, wmlconv::Kind("json"));
  ASSERT_EQ(streamed.status, 0) << streamed.report.error;
  // The model of the same bytes, from a file as DeckModel reads it.
  const ScratchDir dir;
  const std::string path = dir.write("awkward-model.wml", deck);
  wmlconv::ConvertOptions o;
  o.filter = &convtest::Filter();
  wmlconv::ConvertReport report;
  const Json model = wmlconv::DeckModel(o, path, report);
  ASSERT_EQ(report.status, 0) << report.error;
  Json fromStream = Json::parse(streamed.out);
  EXPECT_EQ(streamed.out, wmlconv::DumpJson(model) + "\n");
}

// The same pieces handed to both JSON sinks give the same text, also with
// strings no deck gives today: control characters, bytes that are no
// UTF-8, a NUL.
TEST(JsonLines, StreamedJsonIsTheModelForAnyString) {
  const std::string odd[] = {std::string("a\0b", 3), "\x01\x1f\x7f", "cut \xE3\x81", "\xFF\xFE",
                             "tab\tnl\nbs\\q\"", "\xF0\x9F\x98\x80 \xC3\xA9", ""};
  wmlconv::DeckFacts facts{1151, "utf-8", "utf-8"};
  std::ostringstream out;
  wmlconv::JsonOutput streamed(out, facts);
  wmlconv::JsonModel model(facts);
  std::vector<wmlconv::DocumentSink *> sinks = {&streamed, &model};
  wmlconv::Card card;
  card.number = 1;
  card.hasTitle = true;
  card.title = odd[1];
  wmlconv::Block block;
  wmlconv::LinkList links;
  int n = 0;
  for (const std::string &text : odd) {
    block.addText(text, {}, ++n);
    wmlconv::Image image;
    image.src = text;
    image.alt = text;
    block.addImage(image);
    links.push_back(wmlconv::Link{n, text, text});
  }
  wmlconv::Row row;
  row.widthsTwips = {100, 200};
  row.cells.resize(2);
  row.cells[1].blocks.push_back(block);
  for (wmlconv::DocumentSink *sink : sinks) {
    sink->beginCard(card);
    sink->block(block);
    sink->beginTable();
    sink->row(row);
    sink->endTable();
    sink->endCard(card, links);
    sink->endDocument(0);
  }
  EXPECT_EQ(out.str(), wmlconv::DumpJson(model.take()) + "\n");
}

}  // namespace
