# The GIL is released while the core works, and results are the same for
# any number of Python threads and of the core's workers.
import concurrent.futures
import os
import threading
import time

import pytest

import vondapi
from conftest import LibBytes, noise, text

MiB = 1 << 20
# Long calls, tens of milliseconds each; a sanitizer's build is several
# times slower, so a quarter is as long there.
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


@pytest.mark.parametrize("name", ["expand", "compress", "read", "stream", "testlib", "extract", "open rb", "expand_file",
                                  "compress_file", "add"])
def test_other_threads_run_while_the_core_works(work, name):
    call = calls(*work)[name]

    def moments_inside():
        """Moments this thread saw well inside one call."""
        span = {}

        def worker():
            span["start"] = time.perf_counter()
            call()
            span["end"] = time.perf_counter()

        t = threading.Thread(target=worker)
        seen = []
        t.start()
        while t.is_alive():
            seen.append(time.perf_counter())
        t.join()
        # This thread runs Python code only while it holds the GIL.  A call
        # that kept it could let this thread in for at most one switch
        # interval (5 ms) between the moment taken before it and its start,
        # and for a few between its return and the moment taken after: never
        # in the first half of a long call.
        start, end = span["start"], span["end"]
        low, high = start + 0.006, min(start + 0.5 * (end - start), end - 0.015)
        return [s for s in seen if low < s < high]

    # A busy machine may keep this thread off a core for a while: a few tries.
    assert any(moments_inside() for _ in range(3)), f"{name}: no other thread ran during the call"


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
