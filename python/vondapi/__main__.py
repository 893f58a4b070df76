"""python3 -m vondapi: list, test, extract and create libraries, as
python3 -m zipfile does for zips.

    python3 -m vondapi -l LIB            list the members
    python3 -m vondapi -t LIB            test every member
    python3 -m vondapi -e LIB DIR        extract every member into DIR
    python3 -m vondapi -c LIB FILE...    create LIB from the files (the
                                         files in a directory named)

Exit status 0 on success, 1 when something failed (a damaged member found
by -t included), 2 for a wrong command line.
"""

import argparse
import os
import sys

from . import BadLibraryError, Library


def _create(name, paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            # A library holds no directories: the files directly in it.
            files += [os.path.join(path, n) for n in sorted(os.listdir(path))
                      if os.path.isfile(os.path.join(path, n))]
        else:
            files.append(path)
    with Library(name, "w") as lib:
        for f in files:
            lib.write(f)


def main(args=None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m vondapi",
                                     description="A command-line interface for the vondapi module.")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-l", "--list", metavar="<library>", help="show the members of a library")
    group.add_argument("-e", "--extract", nargs=2, metavar=("<library>", "<output_dir>"),
                       help="extract a library into a directory")
    group.add_argument("-c", "--create", nargs="+", metavar=("<name>", "<file>"),
                       help="create a library from files")
    group.add_argument("-t", "--test", metavar="<library>", help="test whether a library is sound")
    args = parser.parse_args(args)
    try:
        if args.test is not None:
            with Library(args.test) as lib:
                bad = lib.testlib()
            if bad:
                print(f"The following enclosed file is corrupted: {bad!r}")
            print("Done testing")
            return 1 if bad else 0
        if args.list is not None:
            with Library(args.list) as lib:
                lib.printdir()
        elif args.extract is not None:
            library, where = args.extract
            with Library(library) as lib:
                lib.extractall(where, overwrite=True)
        else:
            _create(args.create[0], args.create[1:])
    except (OSError, ValueError, KeyError) as e:
        if isinstance(e, OSError) and e.filename is not None:
            what = f"{e.filename}: {e.strerror or e}"
        else:
            what = str(e).strip("'\"") if isinstance(e, KeyError) else str(e)
        kind = "damaged library" if isinstance(e, BadLibraryError) else "error"
        print(f"python3 -m vondapi: {kind}: {what}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
