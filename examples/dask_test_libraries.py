#!/usr/bin/python3
"""Tests every library under a folder with Dask and writes one JSON report.

    examples/dask_test_libraries.py FOLDER REPORT.json [--scheduler ADDRESS] [--workers N] [--lines PATTERN]

Each library is independent work: dask.bag maps the test of one library
(vondapi.Library.testlib) over the paths, and Dask runs the tasks where it
can.  With --scheduler (or DASK_SCHEDULER_ADDRESS) the work goes to that
dask.distributed cluster, each of whose workers must have vondapi; without
one it runs in a pool of local processes.  Every regular file under FOLDER
is looked at; files that are no library are reported as such.

The report holds one entry per file, in path order: its path relative to
FOLDER, whether it passed, its member count, the first damaged member (as
`vond test` names it) and the error that stopped the test, if any.  With
--lines PATTERN it also counts the lines of the members whose names match
the DOS pattern in the libraries that passed, read straight from the
libraries through vondapi's vond:// file system ("vond://*.TXT::a.vnd").
"""

import argparse
import json
import os
import sys

import dask
import dask.bag

try:
    from dask.distributed import Client
except ImportError:         # local processes only
    Client = None

import vondapi


def test_library(folder, relative):
    """The report entry of one file: runs on a Dask worker."""
    entry = {"file": relative, "library": True, "ok": False, "members": 0, "first_damaged": None, "error": None}
    try:
        with vondapi.Library(os.path.join(folder, relative)) as lib:
            entry["members"] = len(lib.namelist())
            entry["first_damaged"] = lib.testlib()
            entry["ok"] = entry["first_damaged"] is None
    except vondapi.BadLibraryError as e:
        entry["error"] = str(e)
        entry["library"] = "not a library" not in str(e)
    except OSError as e:
        entry["error"] = f"{e.strerror}: {e.filename}"
    return entry


def files_under(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            path = os.path.join(root, name)
            if os.path.isfile(path):
                found.append(os.path.relpath(path, folder))
    return sorted(found)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("report")
    parser.add_argument("--scheduler", default=os.environ.get("DASK_SCHEDULER_ADDRESS"),
                        help="a dask.distributed scheduler's address (default: local processes)")
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)),
                        help="local processes (default: one for each CPU this process may use)")
    parser.add_argument("--lines", metavar="PATTERN", help="count the lines of the members that match PATTERN")
    args = parser.parse_args(argv)

    paths = files_under(args.folder)
    # A few partitions a worker, so that a slow library holds up little.
    bag = dask.bag.from_sequence(paths, npartitions=max(1, min(len(paths), 4 * args.workers)))
    tasks = bag.map(lambda relative: test_library(args.folder, relative))
    if args.scheduler:
        with Client(args.scheduler) as client:
            entries = client.compute(tasks).result()
        where = f"dask.distributed at {args.scheduler}"
    else:
        entries = tasks.compute(scheduler="processes", num_workers=args.workers)
        where = f"local processes ({args.workers})"

    libraries = [e for e in entries if e["library"]]
    report = {
        "folder": args.folder,
        "scheduler": where,
        "files": entries,
        "totals": {"files": len(entries), "libraries": len(libraries),
                   "passed": sum(e["ok"] for e in libraries), "failed": sum(not e["ok"] for e in libraries)},
    }
    if args.lines:
        # The members as files of their own, through fsspec: Dask reads them
        # where it runs its tasks, one partition a member.
        # One URL a library: fsspec opens one library for each.
        bags = [dask.bag.read_text(f"vond://{args.lines}::{os.path.join(args.folder, e['file'])}", encoding="cp437")
                for e in libraries if e["ok"]]
        lines = dask.bag.concat(bags) if bags else dask.bag.from_sequence([])
        if args.scheduler:
            with Client(args.scheduler) as client:
                report["totals"]["lines"] = client.compute(lines.count()).result()
        else:
            report["totals"]["lines"] = lines.count().compute(scheduler="processes", num_workers=args.workers)
    with open(args.report, "w") as f:
        json.dump(report, f, indent=1)
    t = report["totals"]
    print(f"{t['libraries']} libraries tested on {where}: {t['passed']} passed, {t['failed']} failed"
          f" ({t['files'] - t['libraries']} other files); report in {args.report}")
    return 0 if t["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
