# The GIL is released while the core works, and results are the same for
# any number of Python threads and of the core's workers.
import concurrent.futures
import os
import sys
import threading
import time

import pytest

import vondapi
from conftest import LibBytes, noise, text

MiB = 1 << 20
# Calls of tens of milliseconds each, long enough for a thread that was woken
# to be given a core on a busy machine; a sanitizer's build is several times
# slower, so a quarter is as long there.
DATA = text((16 if os.environ.get("VOND_SANITIZED") else 64) * MiB, seed=11)


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    d = tmp_path_factory.mktemp("threads")
    packed = vondapi.compress(DATA)
    (d / "data.txt").write_bytes(DATA)
    (d / "data.vz").write_bytes(packed)
    LibBytes().member(b"L", len(packed), len(DATA), "data.txt", packed).write(d / "big.vnd")
    return d, packed


def calls(d, packed):
    lib = vondapi.Library(d / "big.vnd")
    out = d / "out"
    out.mkdir(exist_ok=True)
    return {
        "expand": lambda: vondapi.expand(packed),
        "compress": lambda: vondapi.compress(DATA),
        "read": lambda: lib.read("data.txt"),
        "stream": lambda: lib.open("data.txt").read(),
        "testlib": lib.testlib,
        "extract": lambda: lib.extract("data.txt", out, overwrite=True),
        "open rb": lambda: vondapi.open(d / "data.vz").read(),
        "expand_file": lambda: vondapi.expand_file(d / "data.vz", out / "x"),
        "compress_file": lambda: vondapi.compress_file(d / "data.txt", out / "y.vz"),
        "add": lambda: vondapi.Library(out / "new.vnd", "a").add(str(d / "data.txt")),
    }


def _in_core(arg):
    """Whether a C function the profiler reports is one of the core's."""
    return "vondapi._core" in (getattr(arg, "__module__", None), type(getattr(arg, "__self__", None)).__module__)


@pytest.mark.parametrize("name", ["expand", "compress", "read", "stream", "testlib", "extract", "open rb", "expand_file",
                                  "compress_file", "add"])
def test_other_threads_run_while_the_core_works(work, name):
    """This thread runs Python code while the call's thread is inside a
    function of the core.

    With a switch interval longer than the test, the interpreter never takes
    the GIL from a thread: it changes hands only when its holder lets it go.
    The call's thread marks, from a profiler, the span of each call into the
    core; this thread waits for the GIL between looks.  So it can find the
    mark set only if the core let the GIL go while it worked: a call that
    kept it ran from mark to unmark without this thread running once.
    Nothing here depends on how long anything takes; a long call only gives
    this thread, once woken, every chance to be given a core.
    """
    call = calls(*work)[name]
    inside = [0]
    seen = []

    def mark(frame, event, arg):
        if event in ("c_call", "c_return", "c_exception") and _in_core(arg):
            inside[0] += 1 if event == "c_call" else -1

    def worker():
        sys.setprofile(mark)
        try:
            call()
        finally:
            sys.setprofile(None)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e6)
    try:
        t = threading.Thread(target=worker)
        t.start()
        while t.is_alive():
            time.sleep(0.0001)  # lets the GIL go, and waits until it is free again
            if inside[0] > 0:
                seen.append(True)
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen, f"{name}: no other thread ran while the core worked"


def jobs(d):
    lib = vondapi.Library(d / "mixed.vnd")
    names = lib.namelist()
    return [lambda n=n: (n, lib.read(n)) for n in names] + [
        lambda: lib.testlib(),
        lambda: vondapi.expand(vondapi.compress(lib.read(names[0]))),
        lambda: [i.date_time for i in lib.infolist()],
    ]


def test_the_same_results_for_any_thread_count(here):
    (here / "src").mkdir()
    for i in range(40):
        (here / "src" / f"f{i:02}.txt").write_bytes(text(1000 + 9000 * i, seed=i) if i % 3 else noise(5000 + i))
    results = {}
    for workers in (1, 4):
        lib = vondapi.Library(f"lib{workers}.vnd", "a", workers=workers)
        lib.add("src/*")
        (here / f"out{workers}").mkdir()
        lib.extractall(f"out{workers}")
        results[workers] = ((here / f"lib{workers}.vnd").read_bytes(),
                            {p.name: p.read_bytes() for p in (here / f"out{workers}").iterdir()})
    assert results[1] == results[4], "the core's workers change nothing"
    os.replace("lib1.vnd", "mixed.vnd")
    serial = [job() for job in jobs(here)]
    for threads in (2, 8):
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            futures = [pool.submit(job) for job in jobs(here) * 3]
            got = [f.result() for f in futures]
        assert got == serial * 3, threads
