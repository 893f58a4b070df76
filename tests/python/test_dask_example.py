# The Dask example on a folder of a few hundred libraries, some damaged, run
# as the README runs it (the file itself, its #! naming /usr/bin/python3),
# on local processes and on a dask.distributed cluster: its report says of
# each what `vond test` says, and counts the lines the module reads.
import json
import os
import subprocess
import sys

import pytest

import vondapi
from conftest import LibBytes, text

EXAMPLE = os.path.join(os.environ.get("VOND_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                       "examples", "dask_test_libraries.py")


def make_folder(root, count=300):
    for i in range(count):
        folder = root / f"disk{i % 7}"
        folder.mkdir(parents=True, exist_ok=True)
        lib = LibBytes()
        for k in range(1 + i % 4):
            data = text(200 + 150 * k + i, seed=i * 10 + k)
            if k % 2:
                lib.stored(f"m{k}.txt", data)
            else:
                p = bytearray(vondapi.compress(data))
                if i % 23 == 5:
                    p[len(p) // 2] ^= 0xFF         # corrupt data
                lib.member(b"L", len(p), len(data), f"m{k}.txt", bytes(p))
        if i % 31 == 7:
            lib.raw(b"\x00" * 9)                    # a header cut short
        if i % 37 == 11:
            lib.bytes = lib.bytes[:-5]              # cut short
        lib.write(folder / f"lib{i:03}.vnd")
    (root / "disk0" / "readme.txt").write_bytes(b"not a library")


def lines_of_sound_libraries(folder):
    count = 0
    for path in sorted(folder.rglob("*.vnd")):
        with vondapi.Library(path) as lib:
            try:
                if lib.testlib() is not None:
                    continue
            except vondapi.BadLibraryError:
                continue
            count += sum(len(lib.read(n).decode("cp437").splitlines()) for n in lib.namelist())
    return count


def test_the_dask_example_agrees_with_the_tool(here, tool):
    make_folder(here / "archive")
    run = subprocess.run([EXAMPLE, "archive", "report.json", "--workers", "4", "--lines", "*.TXT"],
                         capture_output=True, text=True, env=os.environ)
    report = json.loads((here / "report.json").read_text())
    assert report["scheduler"] == "local processes (4)"
    entries = {e["file"]: e for e in report["files"]}
    assert len(entries) == 301
    assert not entries[os.path.join("disk0", "readme.txt")]["library"]

    libraries = sorted(f for f, e in entries.items() if e["library"])
    checked = tool("test", "--json", *[os.path.join("archive", f) for f in libraries], check=False)
    theirs = {os.path.relpath(f["file"], "archive"): f for f in json.loads(checked.stdout)["files"]}
    assert sorted(theirs) == libraries
    failed = 0
    for f in libraries:
        mine, tool_says = entries[f], theirs[f]
        assert mine["ok"] == tool_says["ok"], f
        bad = [m["name"] for m in tool_says.get("members", []) if not m["ok"]]
        if mine["first_damaged"] is not None:
            assert bad and mine["first_damaged"] == bad[0], f
        elif not mine["ok"]:
            assert mine["error"], f
        failed += not mine["ok"]
    assert failed > 20, "the folder holds damage of each kind"
    assert report["totals"] == {"files": 301, "libraries": 300, "passed": 300 - failed, "failed": failed,
                                "lines": lines_of_sound_libraries(here / "archive")}
    assert run.returncode == 1 and f"{failed} failed" in run.stdout


def test_the_dask_example_on_a_cluster_gives_the_same_report(here):
    distributed = pytest.importorskip("distributed")
    make_folder(here / "archive", count=40)
    local = subprocess.run([EXAMPLE, "archive", "local.json", "--workers", "2", "--lines", "M*.TXT"],
                           capture_output=True, text=True, env=os.environ)
    # A cluster of this machine's own, on the loopback address only.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1", dashboard_address=None,
                                  processes=True) as cluster:
        run = subprocess.run([EXAMPLE, "archive", "cluster.json", "--scheduler", cluster.scheduler_address,
                              "--lines", "M*.TXT"], capture_output=True, text=True, env=os.environ)
    assert run.returncode == local.returncode == 1, run.stderr
    on_cluster = json.loads((here / "cluster.json").read_text())
    assert on_cluster["scheduler"].startswith("dask.distributed at tcp://127.0.0.1:")
    on_local = json.loads((here / "local.json").read_text())
    assert on_cluster["files"] == on_local["files"]
    assert on_cluster["totals"] == on_local["totals"]
    assert on_local["totals"]["lines"] == lines_of_sound_libraries(here / "archive") > 0
