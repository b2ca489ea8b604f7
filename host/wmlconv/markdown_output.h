// markdown_output.h - a deck as CommonMark with GitHub tables.
//
// Each card starts with its title as a level-1 heading (a card without a
// title has none), cards are parted by a thematic break; paragraphs are
// paragraphs, a line break inside one is a hard break (a backslash at the
// end of the line); bold and italic text is **strong** and *emphasis* where
// Markdown can delimit it (the run begins and ends with a letter or digit
// and touches no other delimiter), else <b> and <i>; underline, big and
// small text, and alignment, which Markdown has no way to say, are plain
// text; preformatted text is a fenced code block; links are
// [text](<url> "title"), images ![alt](<src>); a table is a GitHub table
// with an empty header row, each row of the deck a body row, the blocks of
// a cell parted by <br>.  Every character of the deck that Markdown could
// read as markup is escaped with a backslash, so the text reads as written;
// links and images whose URL has any scheme other than the harmless ones
// (IsSafeUrl) lose it, and an image from another host (IsRemoteUrl) shows
// as its alt text unless RenderSetup::remoteImages, as in HTML.  A paragraph handed over in parts
// (Block::continued) is written as one.
#ifndef WMLCONV_MARKDOWN_OUTPUT_H
#define WMLCONV_MARKDOWN_OUTPUT_H

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "document.h"
#include "output_kinds.h"

namespace wmlconv {

class MarkdownOutput : public DocumentSink {
 public:
  MarkdownOutput(std::ostream &out, const RenderSetup &setup);
  void beginCard(const Card &) override;
  void link(const Link &) override;
  void block(const Block &) override;
  void beginTable() override;
  void row(const Row &) override;
  void rowParts(const RowParts &) override;
  void endTable() override;
  void endCard(const Card &, const LinkList &) override;
  void endDocument(uint64_t replaced) override;

 private:
  class Writer;
  class Items;
  void endOpenBlock();  // ends an open paragraph or code block
  void startBlock();    // the blank line before a new block
  void tableHead(size_t columns);  // once a table's first row is known
  void inlines(const Block &b, bool inCell, std::string &out);
  void writeBlock(const Block &b);
  void forgetLinks();  // drops the links no run to come can belong to
  std::ostream &out_;
  bool remoteImages_;          // images from other hosts are images, not their alt text
  std::map<int, Link> links_;  // the card's links that runs to come may belong to, by number
  bool cardWritten_ = false;
  bool anyBlock_ = false;       // something written in the current card
  bool paragraphOpen_ = false;  // the last block was a paragraph, not yet ended
  std::string fence_;           // the open code block's fence, "" when none
  bool tableOpen_ = false;
  size_t columns_ = 0;
};

}  // namespace wmlconv

#endif  // WMLCONV_MARKDOWN_OUTPUT_H
