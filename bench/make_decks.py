#!/usr/bin/python3
"""Writes the decks the peer benchmark reads, and their list.

    bench/make_decks.py OUTDIR [--corpus DIR] [--large] [--sizes MB,MB,...]

Every deck is generated from a fixed seed, so two runs write the same bytes.
OUTDIR receives one file per deck and decks.tsv, one line per deck:
name, format id, kind, size in bytes, file name (tab-separated).

Kinds:
  corpus  the real sample decks (DIR/real/*.wml) concatenated, format 1151
  mix     cards of paragraphs with formatting, links, images and a table each
  text    long paragraphs of plain text, few tags
  markup  short tags, attributes and entities in every line
  table   tables of many short cells (the table pre-scan reads each twice)
  sjis    Japanese text and markup in Shift-JIS, format 1160
  utf8    the same Japanese text in UTF-8, format 1151
each at 1 MB and 16 MB, and at 256 MB with --large.

Only the standard library is used.  A deck that already exists with the
listed size is not written again.
"""

import argparse
import os
import random
import sys

MB = 1 << 20

HEAD = (b'<?xml version="1.0"?>\n'
        b'<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" '
        b'"http://www.wapforum.org/DTD/wml1.1.dtd">\n<wml>\n')
TAIL = b'</wml>\n'

WORDS = ("the of and to in is it that for on with as was at by be this from or "
         "have an are which not you one all but were when there can more if out "
         "up so what about time into only over new some could other then them "
         "these two may first any like now my such make people over also back "
         "after use work way even want because good give day most us deck card "
         "phone menu service news weather sports ticket order account price "
         "message search result page next previous home help contact").split()

# Japanese text: kana and common kanji, all of them in JIS X 0208.
KANA = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
KATA = "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン"
KANJI = ("日本語天気予報東京大阪今日明日時間電話番号検索結果次前戻案内情報新着"
         "音楽映画写真地図料金会員登録確認送信受信設定変更終了開始場所駅")
PUNCT = "、。「」・ー"


def sentence(rng, lo=6, hi=18):
    n = rng.randint(lo, hi)
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


def jsentence(rng):
    out = []
    for _ in range(rng.randint(8, 30)):
        r = rng.random()
        if r < 0.45:
            out.append(rng.choice(KANA))
        elif r < 0.65:
            out.append(rng.choice(KATA))
        elif r < 0.92:
            out.append(rng.choice(KANJI))
        else:
            out.append(rng.choice(PUNCT))
    if rng.random() < 0.3:
        out.append(" " + str(rng.randint(1, 9999)) + " ")
    return "".join(out) + "。"


def table(rng, rows, cols, cell):
    lines = ['<table columns="%d" align="L">' % cols]
    for _ in range(rows):
        lines.append("<tr>" + "".join("<td>%s</td>" % cell(rng) for _ in range(cols)) + "</tr>")
    lines.append("</table>")
    return "\n".join(lines)


def card_mix(rng, n):
    out = ['<card id="c%d" title="Card %d">' % (n, n)]
    for para in range(8):
        out.append(
            '<p align="left">%s <b>%s</b> and <i>%s</i> &amp; %s, a <a href="page%d.wml?x=%d" '
            'title="Next">link</a> and <img src="i%d.wbmp" alt="img" width="16" height="16"/> '
            '%s<br/>%s &#169;.</p>'
            % (sentence(rng, 2, 5), rng.choice(WORDS), rng.choice(WORDS), sentence(rng, 3, 8),
               n, para, para, sentence(rng), sentence(rng, 3, 8)))
    out.append("<p>" + table(rng, 2, 3, lambda r: r.choice(WORDS)) + "</p>")
    out.append("</card>")
    return "\n".join(out)


def card_text(rng, n):
    out = ['<card id="t%d" title="Chapter %d">' % (n, n)]
    for _ in range(6):
        body = " ".join(sentence(rng, 8, 24) for _ in range(rng.randint(6, 14)))
        # Long lines are wrapped as real decks wrap them.
        words = body.split(" ")
        lines, line = [], []
        for w in words:
            line.append(w)
            if sum(len(x) + 1 for x in line) > 72:
                lines.append(" ".join(line))
                line = []
        lines.append(" ".join(line))
        out.append("<p>\n" + "\n".join(lines) + "\n</p>")
    out.append("</card>")
    return "\n".join(out)


ENTITIES = ["&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;", "&copy;", "&eacute;", "&#65;",
            "&#x263A;", "&mdash;", "&foo;"]


def card_markup(rng, n):
    out = ['<card id="m%d" title="M%d" newcontext="false">' % (n, n)]
    for _ in range(12):
        parts = []
        for _ in range(rng.randint(6, 14)):
            w = rng.choice(WORDS)
            r = rng.random()
            if r < 0.2:
                parts.append("<b>%s</b>" % w)
            elif r < 0.35:
                parts.append("<i>%s</i>" % w)
            elif r < 0.45:
                parts.append('<a href="/%s/%d.wml#x" title="%s">%s</a>' % (w, rng.randint(1, 99), w, w))
            elif r < 0.55:
                parts.append(rng.choice(ENTITIES))
            elif r < 0.62:
                parts.append('<img src="%s.wbmp" alt="%s" width="%d" height="8"/>'
                             % (w, w, rng.randint(8, 64)))
            elif r < 0.7:
                parts.append("<br/>")
            elif r < 0.78:
                parts.append("<em>%s</em> <u>%s</u>" % (w, rng.choice(WORDS)))
            elif r < 0.84:
                parts.append('<small>%s</small><big>%s</big>' % (w, w))
            else:
                parts.append(w)
        out.append('<p align="%s" mode="wrap">%s</p>' % (rng.choice(["left", "center", "right"]),
                                                         " ".join(parts)))
    out.append("</card>")
    return "\n".join(out)


def card_table(rng, n):
    out = ['<card id="tb%d" title="Table %d">' % (n, n)]
    for _ in range(3):
        cols = rng.randint(2, 6)
        out.append("<p>" + table(rng, rng.randint(5, 15), cols,
                                 lambda r: " ".join(r.choice(WORDS) for _ in range(r.randint(1, 3))))
                   + "</p>")
    out.append("</card>")
    return "\n".join(out)


def card_japanese(rng, n):
    out = ['<card id="j%d" title="%s">' % (n, jsentence(rng)[:6])]
    for para in range(8):
        out.append('<p>%s<b>%s</b>%s<a href="j%d.wml">%s</a><br/>%s</p>'
                   % (jsentence(rng), jsentence(rng)[:5], jsentence(rng), para,
                      jsentence(rng)[:4], " ".join(jsentence(rng) for _ in range(3))))
    out.append("</card>")
    return "\n".join(out)


META = ('<head><meta http-equiv="Content-Type" content="text/vnd.wap.wml; charset=%s"/>'
        '</head>\n')

KINDS = {
    # kind: (format id, card maker, encoding, charset declared in the deck)
    "mix": (1151, card_mix, "ascii", None),
    "text": (1151, card_text, "ascii", None),
    "markup": (1151, card_markup, "ascii", None),
    "table": (1151, card_table, "ascii", None),
    "sjis": (1160, card_japanese, "shift_jis", "Shift_JIS"),
    "utf8": (1151, card_japanese, "utf-8", None),
}


def write_synthetic(path, kind, size):
    fmt, maker, encoding, charset = KINDS[kind]
    rng = random.Random(kind)  # the seed: same kind, same cards
    pool = [maker(rng, n).encode(encoding) + b"\n" for n in range(256)]
    head = HEAD
    if charset:
        head += (META % charset).encode("ascii")
    written = len(head) + len(TAIL)
    with open(path + ".tmp", "wb") as f:
        f.write(head)
        i = 0
        while written < size:
            card = pool[i % len(pool)] if i < len(pool) else rng.choice(pool)
            f.write(card)
            written += len(card)
            i += 1
        f.write(TAIL)
    os.replace(path + ".tmp", path)
    return fmt


def write_corpus(path, corpus):
    real = os.path.join(corpus, "real")
    names = sorted(n for n in os.listdir(real) if n.endswith(".wml"))
    with open(path + ".tmp", "wb") as f:
        for n in names:
            with open(os.path.join(real, n), "rb") as d:
                f.write(d.read())
            f.write(b"\n")
    os.replace(path + ".tmp", path)


def default_corpus():
    here = os.path.dirname(os.path.abspath(__file__))
    env = os.environ.get("WML_CORPUS_DIR")
    if env:
        return env
    for up in (os.path.join(here, "..", "..", "shared", "corpus"),
               os.path.join(here, "..", "..", "..", "shared", "corpus")):
        if os.path.isdir(os.path.join(up, "real")):
            return os.path.normpath(up)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("outdir")
    ap.add_argument("--corpus", default=default_corpus())
    ap.add_argument("--large", action="store_true", help="also write the 256 MB decks")
    ap.add_argument("--sizes", help="sizes in MB, comma-separated (default 1,16)")
    args = ap.parse_args()

    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else [1, 16]
    if args.large and 256 not in sizes:
        sizes.append(256)
    os.makedirs(args.outdir, exist_ok=True)
    rows = []
    if args.corpus and os.path.isdir(os.path.join(args.corpus, "real")):
        path = os.path.join(args.outdir, "corpus.wml")
        write_corpus(path, args.corpus)
        rows.append(("corpus", 1151, "corpus", os.path.getsize(path), "corpus.wml"))
    else:
        print("make_decks: no corpus found; the corpus deck is left out", file=sys.stderr)
    for mb in sizes:
        for kind in KINDS:
            name = "%s-%dM" % (kind, mb)
            path = os.path.join(args.outdir, name + ".wml")
            fmt = KINDS[kind][0]
            if not (os.path.exists(path) and os.path.getsize(path) >= mb * MB):
                write_synthetic(path, kind, mb * MB)
            rows.append((name, fmt, kind, os.path.getsize(path), name + ".wml"))
    with open(os.path.join(args.outdir, "decks.tsv"), "w") as f:
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
