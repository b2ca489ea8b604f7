#!/usr/bin/python3
"""Converts the WML decks of a folder on a Dask cluster.

The decks are handed out in batches; each batch runs on a worker as one
`wmlconv --to jsonl --null --files-from -` process, and the JSON lines (one
object per deck: path, detected variant, document model, errors) are
gathered, batch after batch in folder order, to standard output or --output.

A batch counts only when it is complete: its converter ended by itself, and
its output holds one whole JSON line for each of its decks, in order.  A
batch whose converter was killed, crashed or could not write is retried
(Dask's retries, --retries times); a batch's lines are written only once it
is complete, so that no partial line or batch is ever written.  Decks whose
batch stayed incomplete are named on standard error as lost.

On this machine (a LocalCluster with several worker processes):

    /usr/bin/python3 examples/dask/convert_folder.py --workers 4 DECKS/ > decks.jsonl

On a cluster: start `dask scheduler` on one host and
`dask worker tcp://SCHEDULER:8786 --nworkers 4 --nthreads 1` on each of the
others, then pass --scheduler tcp://SCHEDULER:8786.  Every worker must see
the decks and the converter at the same paths (a shared file system).

Run it with Debian's interpreter, /usr/bin/python3, where python3-dask and
python3-distributed are installed.  The exit status is 0 when every deck
converted, 1 when some failed (their lines carry the errors) or were lost.
"""

import argparse
import fnmatch
import json
import os
import shutil
import subprocess
import sys

from dask.distributed import Client, LocalCluster


class IncompleteBatch(Exception):
    """A batch whose output does not hold a whole line for each deck."""


def check_lines(paths, stdout):
    """Answers the number of decks that failed, when `stdout` holds exactly
    one whole JSON line per deck of `paths`, in order; raises
    IncompleteBatch otherwise."""
    lines = stdout.split(b"\n")
    if lines[-1] != b"":
        raise IncompleteBatch(f"output ends inside a line, after {len(lines) - 1} whole lines")
    lines.pop()
    if len(lines) != len(paths):
        raise IncompleteBatch(f"{len(lines)} lines for {len(paths)} decks")
    failed = 0
    for path, line in zip(paths, lines):
        try:
            record = json.loads(line)
        except ValueError as e:
            raise IncompleteBatch(f"a line that is no JSON object ({e})") from None
        # The converter writes names that are not UTF-8 with U+FFFD.
        if record.get("path") != os.fsencode(path).decode("utf-8", "replace"):
            raise IncompleteBatch(f"the line for {path} names {record.get('path')!r}")
        failed += 1 if record.get("errors") else 0
    return failed


def convert_batch(wmlconv, paths):
    """Runs on a worker: one converter process over a batch of decks.

    Answers the JSON lines (bytes), the converter's error lines (failures
    only; warnings are in the lines), its exit status and the number of
    decks that failed; raises IncompleteBatch, for the scheduler to retry,
    when the batch is not complete.  One filter instance at a time per
    process: the cluster gives the parallelism.
    """
    done = subprocess.run(
        [wmlconv, "--to", "jsonl", "--null", "--files-from", "-", "--jobs", "1", "--quiet"],
        input=b"".join(os.fsencode(p) + b"\0" for p in paths),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    errors = done.stderr.decode(errors="replace")
    where = f"batch of {len(paths)} decks from {paths[0]}"
    if done.returncode < 0:
        raise IncompleteBatch(f"{where}: the converter was killed by signal {-done.returncode}")
    try:
        failed = check_lines(paths, done.stdout)
    except IncompleteBatch as e:
        last = errors.strip().splitlines()[-1:] or ["no message"]
        raise IncompleteBatch(f"{where}: status {done.returncode}, {e} ({last[0]})") from None
    return done.stdout, errors, done.returncode, failed


def find_decks(folder, glob):
    """The decks under a folder, recursively, in path order."""
    decks = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        decks.extend(os.path.join(root, f) for f in files if fnmatch.fnmatchcase(f, glob))
    return sorted(decks)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder", help="folder of decks, searched recursively")
    ap.add_argument("--wmlconv", default=os.environ.get("WMLCONV") or shutil.which("wmlconv"),
                    help="the converter (default: $WMLCONV, else wmlconv on the PATH)")
    ap.add_argument("--glob", default="*.wml", help="deck file names (default: %(default)s)")
    ap.add_argument("--batch-size", type=int, default=50, help="decks per task (default: %(default)s)")
    ap.add_argument("--retries", type=int, default=2,
                    help="times an incomplete batch is run again (default: %(default)s)")
    ap.add_argument("--workers", type=int, default=4,
                    help="worker processes of the local cluster (default: %(default)s)")
    ap.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    ap.add_argument("--output", help="file for the JSON lines (default: standard output)")
    args = ap.parse_args()
    if not args.wmlconv:
        ap.error("no wmlconv found: give --wmlconv or set WMLCONV")
    wmlconv = os.path.abspath(args.wmlconv) if os.sep in args.wmlconv else args.wmlconv

    decks = find_decks(args.folder, args.glob)
    batches = [decks[i:i + args.batch_size] for i in range(0, len(decks), args.batch_size)]

    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    out = open(args.output, "wb") if args.output else sys.stdout.buffer
    failed = lost = 0
    try:
        futures = client.map(convert_batch, [wmlconv] * len(batches), batches, pure=False,
                             retries=args.retries)
        for batch, future in zip(batches, futures):
            try:
                lines, errors, _, batch_failed = future.result()
            except Exception as e:  # the batch stayed incomplete after its retries
                print(f"convert_folder: {e}; after {args.retries} retries its "
                      f"{len(batch)} decks are lost:", file=sys.stderr)
                for path in batch:
                    print(f"convert_folder: lost: {path}", file=sys.stderr)
                lost += len(batch)
                continue
            out.write(lines)
            sys.stderr.write(errors)
            failed += batch_failed
    finally:
        if out is not sys.stdout.buffer:
            out.close()
        client.close()
        if cluster is not None:
            cluster.close()
    converted = len(decks) - failed - lost
    print(f"convert_folder: {len(decks)} decks in {len(batches)} batches: {converted} converted, "
          f"{failed} failed, {lost} lost", file=sys.stderr)
    return 1 if failed or lost else 0


if __name__ == "__main__":
    sys.exit(main())
