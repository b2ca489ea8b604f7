#!/usr/bin/env python3
"""Navigation links of a folder of decks: the elements against the JSON model.

Counts, with a parser of its own (Python's HTML tokenizer, which reads WML's
tags forgivingly), the navigations a reader follows:

  - every anchor whose first task (go, prev, refresh or noop) before its end
    is a go with an href, or a prev;
  - every do inside a card (not in a template) whose first task is such a go
    or a prev;

then converts each deck with `wmlconv --to json` (which reads with WML
navigation on) and counts the links of the model that come from them: the do
links are marked "kind": "do"; the anchor links are the links beyond those of
the same deck read without navigation (`--to trace`, whose link ranges are the
a elements' links).

    bench/navigation_links.py build/default/host/wmlconv ../shared/corpus/real

prints one line per deck whose counts differ and a summary line; exit 1 when
any differ.
"""
import html.parser
import json
import pathlib
import subprocess
import sys

TASKS = {"go", "prev", "refresh", "noop"}


class Counter(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []      # open anchor/do/card/template elements: [name, task or None]
        self.anchors = 0
        self.dos = 0

    def _owner(self):
        for entry in reversed(self.stack):
            if entry[0] in ("anchor", "do"):
                return entry
            if entry[0] in ("card", "template"):
                return None
        return None

    def handle_starttag(self, tag, attrs):
        tag = tag.lower()
        if tag in TASKS:
            owner = self._owner()
            if owner is not None and owner[1] is None:
                href = dict(attrs).get("href")
                owner[1] = "link" if tag == "prev" or (tag == "go" and href) else "none"
            return
        if tag in ("anchor", "do", "card", "template"):
            in_card = any(e[0] == "card" for e in self.stack) and not any(
                e[0] == "template" for e in self.stack)
            self.stack.append([tag, None, in_card])

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag.lower() in ("anchor", "do", "card", "template"):
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        tag = tag.lower()
        if tag not in ("anchor", "do", "card", "template"):
            return
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                for entry in self.stack[i:][::-1]:
                    self._close(entry)
                del self.stack[i:]
                return

    def _close(self, entry):
        name, task, in_card = entry
        if task != "link":
            return
        if name == "anchor":
            self.anchors += 1
        elif name == "do" and in_card:
            self.dos += 1

    def close(self):
        super().close()
        for entry in self.stack[::-1]:
            self._close(entry)
        self.stack = []


def count_elements(data):
    c = Counter()
    c.feed(data.decode("latin-1"))
    c.close()
    return c.anchors, c.dos


def run(conv, args, deck):
    r = subprocess.run([conv] + args + [str(deck)], capture_output=True)
    return r.returncode, r.stdout


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    conv, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    totals = [0, 0, 0, 0]  # anchors, anchor links, dos, do links
    differ = 0
    decks = 0
    for deck in sorted(folder.glob("*.wml")):
        anchors, dos = count_elements(deck.read_bytes())
        status, out = run(conv, ["--to", "json"], deck)
        if status != 0:
            print(f"{deck.name}: wmlconv --to json exit {status}")
            differ += 1
            continue
        model = json.loads(out)
        links = [l for card in model["cards"] for l in card["links"]]
        do_links = sum(1 for l in links if l.get("kind") == "do")
        _, trace = run(conv, ["--to", "trace", "--format", str(model["format"])], deck)
        plain = sum(1 for line in trace.splitlines() if line.startswith(b"SOTaggedRangeBegin 0x8003000c"))
        anchor_links = len(links) - do_links - plain
        decks += 1
        totals[0] += anchors
        totals[1] += anchor_links
        totals[2] += dos
        totals[3] += do_links
        if (anchors, dos) != (anchor_links, do_links):
            differ += 1
            print(f"{deck.name}: anchors {anchors} -> links {anchor_links}, do {dos} -> links {do_links}")
    print(f"{decks} decks: anchors with a go or prev {totals[0]}, their links {totals[1]}; "
          f"do with a go or prev in a card {totals[2]}, their links {totals[3]}; "
          f"{differ} decks differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
