#!/usr/bin/python3
"""Converts the WML decks of a folder on a Dask cluster.

The decks are handed out in batches; each batch runs on a worker as one
`wmlconv --to jsonl --files-from -` process, and the JSON lines (one object
per deck: path, detected variant, document model, errors) are gathered,
batch after batch in folder order, to standard output or --output.

On this machine (a LocalCluster with several worker processes):

    /usr/bin/python3 examples/dask/convert_folder.py --workers 4 DECKS/ > decks.jsonl

On a cluster: start `dask scheduler` on one host and
`dask worker tcp://SCHEDULER:8786 --nworkers 4 --nthreads 1` on each of the
others, then pass --scheduler tcp://SCHEDULER:8786.  Every worker must see
the decks and the converter at the same paths (a shared file system).

Run it with Debian's interpreter, /usr/bin/python3, where python3-dask and
python3-distributed are installed.  The exit status is 0 when every deck
converted, 1 when some failed (their lines carry the errors).
"""

import argparse
import fnmatch
import os
import shutil
import subprocess
import sys

from dask.distributed import Client, LocalCluster


def convert_batch(wmlconv, paths):
    """Runs on a worker: one converter process over a batch of decks.

    Answers the JSON lines (bytes), the converter's error lines (failures
    only; warnings are in the lines) and its exit status.  One filter
    instance at a time per process: the cluster gives the parallelism.
    """
    done = subprocess.run(
        [wmlconv, "--to", "jsonl", "--files-from", "-", "--jobs", "1", "--quiet"],
        input="".join(p + "\n" for p in paths).encode(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    return done.stdout, done.stderr.decode(errors="replace"), done.returncode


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
    failed = False
    try:
        futures = client.map(convert_batch, [wmlconv] * len(batches), batches, pure=False)
        for future in futures:
            lines, errors, status = future.result()
            out.write(lines)
            sys.stderr.write(errors)
            failed |= status != 0
    finally:
        if out is not sys.stdout.buffer:
            out.close()
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"convert_folder: {len(decks)} decks in {len(batches)} batches", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
