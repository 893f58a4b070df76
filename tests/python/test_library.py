# A Library as zipfile.ZipFile is used: the library held open (a snapshot,
# read by offsets), the modes that write, file objects, member streams that
# seek, and the records and names the package shows.
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import pytest
from hypothesis import assume, given, settings, strategies as st

import vondapi
from conftest import LibBytes, noise, text

MiB = 1 << 20


def rchar():
    """The bytes this process has read so far, by any read call."""
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/self/io")


WRITER_CHILD = r"""
import sys, vondapi
path, rounds = sys.argv[1], int(sys.argv[2])
for i in range(rounds):
    with vondapi.Library(path, "a") as lib:
        lib.writestr(f"n{i % 50}.txt", b"round %d " % i * 200)
        if i % 3 == 0:
            lib.delete([n for n in lib.namelist() if n.startswith("n")][:1])
print("done", flush=True)
"""


def test_a_library_reads_as_it_was_opened_while_another_process_updates_it(here):
    lib_bytes = LibBytes()
    expected = {}
    for i in range(300):
        data = text(100 + 37 * i, seed=i)
        expected[f"m{i:03}.txt"] = data
        if i % 2:
            lib_bytes.stored(f"m{i:03}.txt", data)
        else:
            lib_bytes.compressed(f"m{i:03}.txt", data)
    lib_bytes.write("l.vnd")
    writer = subprocess.Popen([sys.executable, "-c", WRITER_CHILD, "l.vnd", "150"], stdout=subprocess.PIPE,
                              env=os.environ, text=True)
    seen_changes = 0
    try:
        while writer.poll() is None:
            with vondapi.Library("l.vnd") as lib:
                names = lib.namelist()
                assert set(expected) <= set(names)
                seen_changes += len(names) != len(expected)
                for name in names:
                    data = lib.read(name)       # never KeyError, never "changed while it was read"
                    if name in expected:
                        assert data == expected[name], name
                    with lib.open(name) as f:
                        assert f.read() == data
                assert lib.testlib() is None
    finally:
        out, _ = writer.communicate(timeout=120)
    assert writer.returncode == 0 and out == "done\n"
    assert seen_changes > 0, "the reader saw the library change between its openings"


def test_a_read_costs_its_member_not_a_walk_over_the_library(here):
    lib_bytes = LibBytes()
    for i in range(20_000):
        lib_bytes.stored(f"f{i:05}", b"x" * 20)
    lib_bytes.compressed("last.txt", text(3000))
    lib_bytes.write("l.vnd")
    with vondapi.Library("l.vnd") as lib:
        for name, limit in [("f19999", 8192), ("last.txt", 16384), ("f00000", 8192)]:
            lib.read(name)
            before = rchar()
            lib.read(name)
            with lib.open(name) as f:
                f.read()
            read = rchar() - before
            assert read < limit, f"{name}: {read} bytes read for one member of a library of {len('l.vnd')}"


def test_its_own_updates_reopen_the_new_library(here):
    (here / "a.txt").write_bytes(b"a from disk")
    with vondapi.Library("l.vnd", "a") as lib:
        assert lib.namelist() == []
        lib.add("a.txt")
        assert lib.read("a.txt") == b"a from disk"
        lib.writestr("b.txt", b"b")
        assert lib.namelist() == ["a.txt", "b.txt"], "a read writes what was written first"
        lib.delete("A.TXT")
        assert lib.namelist() == ["b.txt"]
        lib.writestr("b.txt", b"b again")
        assert lib.read("b.txt") == b"b again"


@pytest.mark.parametrize("mode,existing,after", [
    ("w", None, ["new.txt"]),
    ("w", b"old", ["new.txt"]),         # replaced whole
    ("x", None, ["new.txt"]),
    ("a", None, ["new.txt"]),
    ("a", b"old", ["old.txt", "new.txt"]),
])
def test_modes_that_write(here, mode, existing, after):
    if existing:
        LibBytes().stored("old.txt", existing).write("l.vnd")
    before = (here / "l.vnd").read_bytes() if existing else None
    lib = vondapi.Library("l.vnd", mode)
    lib.writestr("NEW.TXT", b"new")
    on_disk = (here / "l.vnd").read_bytes() if os.path.exists("l.vnd") else None
    assert on_disk == before, "nothing at the name before the library is written"
    lib.close()
    assert vondapi.Library("l.vnd").namelist() == after
    assert vondapi.Library("l.vnd").read("new.txt") == b"new"
    assert sorted(os.listdir(here)) == ["l.vnd"], "no temporary left"


@pytest.mark.parametrize("mode", ["w", "x", "a"])
def test_a_block_that_fails_writes_nothing(here, mode):
    if mode == "a":
        LibBytes().stored("old.txt", b"old").write("l.vnd")
    before = (here / "l.vnd").read_bytes() if mode == "a" else None
    with pytest.raises(RuntimeError), vondapi.Library("l.vnd", mode) as lib:
        lib.writestr("new.txt", b"new")
        raise RuntimeError("stop")
    assert ((here / "l.vnd").read_bytes() if os.path.exists("l.vnd") else None) == before
    assert sorted(os.listdir(here)) == (["l.vnd"] if mode == "a" else [])


def test_mode_x_refuses_a_taken_name_and_w_makes_an_empty_library(here):
    (here / "taken.vnd").write_bytes(b"mine")
    with pytest.raises(FileExistsError):
        vondapi.Library("taken.vnd", "x")
    assert (here / "taken.vnd").read_bytes() == b"mine"
    with vondapi.Library("empty.vnd", "w") as lib:
        assert lib.namelist() == [] and lib.testlib() is None
    assert (here / "empty.vnd").read_bytes() == vondapi._core.new_library_header()
    lib = vondapi.Library("late.vnd", "x")
    (here / "late.vnd").write_bytes(b"came first")
    lib.writestr("a.txt", b"a")
    with pytest.raises(FileExistsError):
        lib.close()
    assert (here / "late.vnd").read_bytes() == b"came first"
    assert sorted(os.listdir(here)) == ["empty.vnd", "late.vnd", "taken.vnd"]


@pytest.mark.parametrize("name,stored", [
    ("a.txt", "a.txt"), ("README.TXT", "readme.txt"), ("12345678.123", "12345678.123"), ("noext", "noext"),
    ("caf\u00e9.txt", "caf\u00e9.txt"), ("a*b.txt", "a*b.txt"), ("@list", "@list"),
])
def test_writestr_takes_any_member_name(here, name, stored):
    with vondapi.Library("l.vnd", "w") as lib:
        lib.writestr(name, f"data of {name}")
        lib.writestr("other.txt", b"other")
    with vondapi.Library("l.vnd") as lib:
        assert sorted(lib.namelist()) == sorted([stored, "other.txt"])
        assert lib.read(name) == f"data of {name}".encode()


@pytest.mark.parametrize("name", ["toolongname.txt", "a.text", "a.b.c", "dir/a.txt", "..", "", ".hidden",
                                  "a\x01.txt", "\u20ac.txt", "c:a.txt"])
def test_writestr_refuses_what_can_be_no_member_name(here, name):
    with vondapi.Library("l.vnd", "w") as lib:
        with pytest.raises(ValueError, match="8.3"):
            lib.writestr(name, b"x")
        with pytest.raises(ValueError, match="8.3"):
            lib.open(name, "w")
        (here / "src.bin").write_bytes(b"x")
        with pytest.raises(ValueError, match="8.3"):
            lib.write("src.bin", name)
    assert vondapi.Library("l.vnd").namelist() == []


def test_write_takes_a_file_under_any_name_with_its_date(here):
    (here / "a long file name.data").write_bytes(b"long")
    stamp = time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1))
    os.utime("a long file name.data", (stamp, stamp))
    (here / "plain.txt").write_bytes(b"plain")
    with vondapi.Library("l.vnd", "w") as lib:
        lib.write("a long file name.data", "short.dat")
        lib.write(here / "plain.txt")
        with pytest.raises(FileNotFoundError):
            lib.write("missing.txt")
        with pytest.raises(IsADirectoryError):
            lib.write(".", "dir.txt")
    with vondapi.Library("l.vnd") as lib:
        assert lib.namelist() == ["short.dat", "plain.txt"], "in the order written"
        assert lib.read("short.dat") == b"long"
        assert lib.getinfo("short.dat").date_time == (2001, 2, 3, 4, 5, 6)


def test_a_member_written_as_a_stream_is_in_the_library_once_closed(here):
    big = text(3 * MiB, seed=4)
    with vondapi.Library("l.vnd", "w") as lib:
        with lib.open(vondapi.LibraryInfo("big.txt", (1999, 12, 31, 23, 59, 58)), "w") as f:
            for i in range(0, len(big), 100_000):
                f.write(big[i:i + 100_000])
        assert lib.read("big.txt") == big
        f = lib.open("open.txt", "w")
        f.write(b"unfinished")
        with pytest.raises(ValueError, match="open for writing"):
            lib.close()
        f.close()
    with vondapi.Library("l.vnd") as lib:
        info = lib.getinfo("big.txt")
        assert (info.method, info.file_size, info.date_time) == ("lzw", len(big), (1999, 12, 31, 23, 59, 58))
        assert lib.read("open.txt") == b"unfinished"


def test_file_objects_read_and_write_libraries(here):
    out = io.BytesIO()
    with vondapi.Library(out, "w") as lib:
        lib.writestr("a.txt", b"a" * 1000)
        lib.writestr("b.txt", noise(100))
    data = out.getvalue()
    assert data.startswith(b"*  VOND File  *\0")
    with vondapi.Library(io.BytesIO(data)) as lib:
        assert lib.namelist() == ["a.txt", "b.txt"]
        assert lib.read("b.txt") == noise(100)
    with vondapi.Library(out, "a") as lib:
        lib.writestr("c.txt", b"c")
        lib.delete("a.txt")
    with vondapi.Library(io.BytesIO(out.getvalue())) as lib:
        assert lib.namelist() == ["b.txt", "c.txt"]
    (here / "l.vnd").write_bytes(out.getvalue())
    with open("l.vnd", "rb") as f, vondapi.Library(f) as lib:
        assert lib.read("c.txt") == b"c"
    with pytest.raises(vondapi.BadLibraryError):
        vondapi.Library(io.BytesIO(b"no library at all"))
    assert not [n for n in os.listdir(here) if n != "l.vnd"], "no temporary left"


BIG = text(3 * MiB + 11, seed=8)
STORED = noise(MiB + MiB // 2)
SMALL = text(5000, seed=2)


@pytest.fixture
def seek_library(here):
    LibBytes().compressed("big.txt", BIG).stored("noise.bin", STORED).compressed("small.txt", SMALL).write("s.vnd")
    with vondapi.Library("s.vnd") as lib:
        yield lib


SEEKS = [
    [(100, 0, 10), (50, 0, 10)],                             # back: the expansion starts again
    [(0, 2, 0), (-5, 2, 10), (0, 0, 7)],                     # from the end
    [(MiB + 3, 0, 5), (-2, 1, 4), (10, 1, MiB), (3, 0, 3)],  # forward past the buffers, then back
    [(10 ** 9, 0, 10), (5, 0, 5)],                           # past the end: nothing, then back
]


@pytest.mark.parametrize("name,data", [("big.txt", BIG), ("noise.bin", STORED), ("small.txt", SMALL)],
                         ids=["compressed", "stored", "small"])
@pytest.mark.parametrize("seeks", SEEKS, ids=["back", "from the end", "past the buffers", "past the end"])
def test_member_streams_seek_as_a_file_does(seek_library, name, data, seeks):
    model = io.BytesIO(data)
    with seek_library.open(name) as f:
        for offset, whence, n in seeks:
            assert f.seek(offset, whence) == min(model.seek(offset, whence), len(data))
            model.seek(min(model.tell(), len(data)))
            assert f.read(n) == model.read(n)
            assert f.tell() == model.tell()


def test_text_through_a_wrapper(seek_library, here):
    with vondapi.Library("t.vnd", "w") as lib:
        lib.writestr("t.txt", "line one\r\nl\u00ednea dos\r\n".encode("cp437"))
    with vondapi.Library("t.vnd") as lib, io.TextIOWrapper(lib.open("t.txt"), encoding="cp437") as t:
        assert t.readlines() == ["line one\n", "l\u00ednea dos\n"]
        t.seek(0)
        assert t.read(4) == "line"


def test_records_and_the_package_face():
    info = vondapi.LibraryInfo("a.txt", (2020, 5, 6, 7, 8, 10))
    assert (info.filename, info.date_time, info.header_offset, info.damage) == ("a.txt", (2020, 5, 6, 7, 8, 10),
                                                                                 -1, None)
    assert vondapi.LibraryInfo().filename == "NoName"
    assert vondapi.__version__ == vondapi._core.__version__ and vondapi.__version__.count(".") == 2
    own_modules = {n for n, v in vars(vondapi).items()
                   if type(v) is type(vondapi) and v.__name__.startswith("vondapi.")}   # vondapi.filesystem, once imported
    public = {n for n in vars(vondapi) if not n.startswith("_")} - own_modules
    assert public == set(vondapi.__all__) | {"BadDataError", "BadLibraryError", "LimitError"}, \
        "nothing leaks: no os, io, threading, typing names"


def local_time_exists(date_time):
    """False for a moment a change of the clocks skips."""
    return time.localtime(time.mktime((*date_time, 0, 0, -1)))[:6] == date_time


@settings(max_examples=60, deadline=None, database=None)
@given(date_time=st.tuples(st.integers(1980, 2107), st.integers(1, 12), st.integers(1, 28), st.integers(0, 23),
                           st.integers(0, 59), st.integers(0, 29).map(lambda s: 2 * s)),
       data=st.binary(max_size=3000))
def test_writestr_round_trips_dates_and_bytes(date_time, data):
    with tempfile.TemporaryDirectory() as scratch:
        round_trip_member(os.path.join(scratch, "h.vnd"), date_time, data)


def round_trip_member(path, date_time, data):
    assume(local_time_exists(date_time))
    with vondapi.Library(path, "w") as lib:
        lib.writestr(vondapi.LibraryInfo("h.bin", date_time), data)
    with vondapi.Library(path) as lib:
        assert lib.getinfo("h.bin").date_time == date_time
        assert lib.read("h.bin") == data


@settings(max_examples=40, deadline=None, database=None)
@given(date_time=st.tuples(st.integers(1980, 2107), st.integers(1, 12), st.integers(1, 28), st.integers(0, 23),
                           st.integers(0, 59), st.integers(0, 29).map(lambda s: 2 * s)))
def test_the_file_functions_date_their_output_as_the_source(date_time):
    with tempfile.TemporaryDirectory() as scratch:
        date_file_functions(pathlib.Path(scratch), date_time)


def date_file_functions(tmp_path, date_time):
    assume(local_time_exists(date_time))
    src, packed, back = tmp_path / "src.txt", tmp_path / "src.vz", tmp_path / "back.txt"
    src.write_bytes(text(2000))
    stamp = time.mktime((*date_time, 0, 0, -1))
    os.utime(src, (stamp, stamp))
    vondapi.compress_file(src, packed)
    assert time.localtime(packed.stat().st_mtime)[:6] == date_time
    os.utime(packed, (stamp + 3600, stamp + 3600))
    vondapi.expand_file(packed, back)
    assert time.localtime(back.stat().st_mtime)[:6] == time.localtime(stamp + 3600)[:6]
    assert back.read_bytes() == src.read_bytes()


def test_shutil_unpacks_a_library_once_registered(here):
    import shutil
    LibBytes().stored("a.txt", b"a").compressed("b.txt", SMALL).write("u.vnd")
    vondapi.register_archive_format()
    vondapi.register_archive_format()
    shutil.unpack_archive("u.vnd", "out")
    assert {p: (here / "out" / p).read_bytes() for p in os.listdir("out")} == {"a.txt": b"a", "b.txt": SMALL}
