#!/usr/bin/python3
"""Tests every library under a folder with Dask and writes one JSON report.

    python3 examples/dask_test_libraries.py FOLDER REPORT.json [--scheduler ADDRESS] [--workers N]

Each library is independent work: dask.bag maps the test of one library
(vondapi.Library.testlib) over the paths, and Dask runs the tasks where it
can.  With --scheduler (or DASK_SCHEDULER_ADDRESS) the work goes to that
dask.distributed cluster, each of whose workers must have vondapi; without
one it runs in a pool of local processes.  Every regular file under FOLDER
is looked at; files that are no library are reported as such.

The report holds one entry per file, in path order: its path relative to
FOLDER, whether it passed, its member count, the first damaged member (as
`vond test` names it) and the error that stopped the test, if any.
"""

import argparse
import json
import os
import sys

import dask
import dask.bag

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
    parser.add_argument("--workers", type=int, default=os.cpu_count(), help="local processes (default: one a core)")
    args = parser.parse_args(argv)

    paths = files_under(args.folder)
    # A few partitions a worker, so that a slow library holds up little.
    bag = dask.bag.from_sequence(paths, npartitions=max(1, min(len(paths), 4 * args.workers)))
    tasks = bag.map(lambda relative: test_library(args.folder, relative))
    if args.scheduler:
        from dask.distributed import Client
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
    with open(args.report, "w") as f:
        json.dump(report, f, indent=1)
    t = report["totals"]
    print(f"{t['libraries']} libraries tested on {where}: {t['passed']} passed, {t['failed']} failed"
          f" ({t['files'] - t['libraries']} other files); report in {args.report}")
    return 0 if t["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
