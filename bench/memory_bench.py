#!/usr/bin/python3
"""Peak resident memory of wmlconv per output kind and deck shape.

    bench/memory_bench.py [--wmlconv PATH] [--decks DIR] [--kinds text,html,...]
                          [--shapes table16,...] [--jobs 8] [--bound MB]

Writes the decks into DIR (kept for the next run; about 300 MB), runs
`wmlconv --to KIND DECK > /dev/null` once per kind and shape under
/usr/bin/time and prints each peak beside the bound.  With --jobs N it also
runs N copies of each deck in one batch (`--to jsonl --jobs N` and
`-o FOLDER --jobs N` for the other kinds), against N times the bound.
The bound holds whatever the deck: a figure past it is marked "OVER".
A program printing figures, not a test.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

MB = 1 << 20
HEAD = b'<?xml version="1.0"?>\n<wml>\n'
TAIL = b'</wml>\n'


def repeat(unit, size):
    return unit * max(1, size // len(unit))


def table_deck(size):
    row = b'<tr><td>a</td><td>b</td><td>c</td></tr>'
    return HEAD + b'<card><p><table columns="3">' + repeat(row, size) + b'</table></p></card>' + TAIL


def cards_deck(count):
    parts = [HEAD]
    for n in range(count):
        parts.append(b'<card id="c%d"><p>text</p></card>\n' % n)
    parts.append(TAIL)
    return b''.join(parts)


def links_deck(count):
    parts = [HEAD, b'<card><p>']
    for n in range(count):
        parts.append(b'<a href="#c%d">l</a>' % (n % 1000))
    parts.append(b'</p></card>' + TAIL)
    return b''.join(parts)


def images_deck(size):
    img = b'<img src="i.png" alt="pic" width="8" height="8"/>'
    return HEAD + b'<card><p>' + repeat(img, size) + b'</p></card>' + TAIL


def cell_deck(size):
    words = repeat(b'word ', size)
    return (HEAD + b'<card><p><table columns="2"><tr><td>' + words +
            b'</td><td>x</td></tr></table></p></card>' + TAIL)


def tables_deck(count):
    table = b'<table columns="1"><tr><td>x</td></tr></table>'
    return HEAD + b'<card><p>' + table * count + b'</p></card>' + TAIL


def word_deck(size):
    return HEAD + b'<card><p>' + b'w' * size + b'</p></card>' + TAIL


SHAPES = {
    'table16': ('16 MB of table rows', lambda: table_deck(16 * MB)),
    'table128': ('128 MB of table rows', lambda: table_deck(128 * MB)),
    'cards1m': ('a million cards', lambda: cards_deck(1000000)),
    'links1m': ('a million links in one card', lambda: links_deck(1000000)),
    'images16': ('16 MB of images in one card', lambda: images_deck(16 * MB)),
    'cell16': ('16 MB of text in one table cell', lambda: cell_deck(16 * MB)),
    'word50': ('a 50 MB word', lambda: word_deck(50 * MB)),
    'tables70k': ('70,000 tables (the filter keeps a record of each)', lambda: tables_deck(70000)),
}

KINDS = ['text', 'html', 'json', 'jsonl', 'markdown']
EXT = {'text': 'txt', 'html': 'html', 'json': 'json', 'markdown': 'md'}


def write_decks(folder, shapes):
    os.makedirs(folder, exist_ok=True)
    paths = {}
    for name in shapes:
        path = os.path.join(folder, name + '.wml')
        if not os.path.exists(path):
            data = SHAPES[name][1]()
            with open(path + '.tmp', 'wb') as f:
                f.write(data)
            os.replace(path + '.tmp', path)
        paths[name] = path
    return paths


def peak_kb(argv):
    """Peak RSS in KB of the command, and its exit status."""
    with tempfile.NamedTemporaryFile('r') as t:
        proc = subprocess.run(['/usr/bin/time', '-o', t.name, '-f', '%M'] + argv,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = [l for l in open(t.name).read().split('\n') if l.strip().isdigit()]
        return (int(lines[-1]) if lines else -1), proc.returncode


def supported(conv, kind):
    probe = subprocess.run([conv, '--to', kind, '-'], input=b'<wml><card><p>x</p></card></wml>',
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--wmlconv', default=os.path.join(here, '..', 'build', 'default', 'host', 'wmlconv'))
    ap.add_argument('--decks', default=os.path.join(here, '..', 'build', 'default', 'bench', 'memdecks'))
    ap.add_argument('--kinds', default=','.join(KINDS))
    ap.add_argument('--shapes', default=','.join(SHAPES))
    ap.add_argument('--jobs', type=int, default=8, help='batch runs with N jobs (0: none)')
    ap.add_argument('--bound', type=float, default=32.0, help='MB for one deck')
    args = ap.parse_args()

    shapes = [s for s in args.shapes.split(',') if s]
    for s in shapes:
        if s not in SHAPES:
            sys.exit('unknown shape %s (known: %s)' % (s, ', '.join(SHAPES)))
    kinds = [k for k in args.kinds.split(',') if k and supported(args.wmlconv, k)]
    paths = write_decks(args.decks, shapes)
    work = tempfile.mkdtemp(prefix='wmlconv-mem.')
    over = 0
    try:
        cols = [('%s' % k) for k in kinds]
        if args.jobs > 0:
            cols += ['%s -j%d' % (k, args.jobs) for k in kinds]
        print('Peak RSS in MB; bound %.0f MB for one deck, %.0f MB for %d decks at once'
              % (args.bound, args.bound * args.jobs, args.jobs))
        print('| deck | MB | ' + ' | '.join(cols) + ' |')
        print('|---|--:|' + '--:|' * len(cols))
        for s in shapes:
            deck = paths[s]
            row = []
            for k in kinds:
                kb, rc = peak_kb([args.wmlconv, '--to', k, deck])
                mb = kb / 1024.0
                flag = '' if rc == 0 else ' (exit %d)' % rc
                if mb > args.bound:
                    flag += ' OVER'
                    over += 1
                row.append('%.1f%s' % (mb, flag))
            if args.jobs > 0:
                copies = os.path.join(work, 'in')
                os.makedirs(copies, exist_ok=True)
                for n in range(args.jobs):
                    link = os.path.join(copies, '%s-%d.wml' % (s, n))
                    if not os.path.exists(link):
                        os.symlink(os.path.abspath(deck), link)
                for k in kinds:
                    out = os.path.join(work, 'out')
                    shutil.rmtree(out, ignore_errors=True)
                    base = [args.wmlconv, '--to', k, '--quiet', '--jobs', str(args.jobs)]
                    decks = [os.path.join(copies, '%s-%d.wml' % (s, n)) for n in range(args.jobs)]
                    if k == 'jsonl':
                        argv = base + decks
                    else:
                        argv = base + ['-o', out + '/'] + decks
                    kb, rc = peak_kb(argv)
                    mb = kb / 1024.0
                    flag = '' if rc == 0 else ' (exit %d)' % rc
                    if mb > args.bound * args.jobs:
                        flag += ' OVER'
                        over += 1
                    row.append('%.1f%s' % (mb, flag))
                shutil.rmtree(os.path.join(work, 'out'), ignore_errors=True)
            size = os.path.getsize(deck) / 1e6
            print('| %s | %.0f | %s |' % (s, size, ' | '.join(row)), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('%d figures over the bound' % over)


if __name__ == '__main__':
    main()
