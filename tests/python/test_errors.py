# Every way a call fails, and what it leaves: the exception's class and
# what it carries (errno, filename), and never a partial result.
import contextlib
import errno
import mmap
import os
import random
import subprocess
import threading
import time
import tracemalloc

import pytest

import vondapi
from conftest import LibBytes, noise, text

GOOD = text(50_000)


@pytest.fixture
def small_disk(here):
    """A 1 MiB tmpfs at ./disk (root only), for a full disk."""
    (here / "disk").mkdir()
    if os.getuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", "disk"],
                                          capture_output=True).returncode != 0:
        pytest.skip("a tmpfs can't be mounted here (needs root)")
    yield here / "disk"
    subprocess.run(["umount", "-l", str(here / "disk")], check=True)


def damaged_libraries():
    """(name, library bytes, the damaged member's name or None) for the library's own damage."""
    packed = vondapi.compress(GOOD)
    corrupt = bytearray(packed)
    corrupt[len(corrupt) // 2] ^= 0xFF
    sound = LibBytes().stored("first.txt", b"sound")
    return [
        ("corrupt", LibBytes().stored("first.txt", b"sound").member(b"L", len(corrupt), len(GOOD), "bad.txt",
                                                                     bytes(corrupt)).bytes, "bad.txt"),
        ("short", LibBytes().member(b"L", len(packed), len(GOOD) + 1, "long.txt", packed).bytes, "long.txt"),
        ("stored sizes", LibBytes().member(b"S", 3, 4, "odd.txt", b"abc").bytes, "odd.txt"),
        ("no signature", LibBytes().member(b"L", 10, 20, "nosig.txt", b"0123456789").bytes, "nosig.txt"),
        ("cut short", LibBytes().member(b"S", 100, 100, "cut.txt", b"only some").bytes, "cut.txt"),
        ("unsafe", LibBytes().stored("../up.txt", b"a").bytes, "../up.txt"),
        ("cut header", bytes(sound.raw(b"\x01" * 10).bytes), None),
        ("zeros", bytes(LibBytes().stored("first.txt", b"sound").raw(bytes(26 * 4)).bytes), None),
    ]


@pytest.mark.parametrize("case,data,bad", damaged_libraries(), ids=[c[0] for c in damaged_libraries()])
def test_damage_is_found_by_the_test_and_fails_every_read(here, case, data, bad):
    (here / "lib.vnd").write_bytes(data)
    with vondapi.Library("lib.vnd") as lib:
        if bad is None:
            with pytest.raises(vondapi.BadLibraryError, match="lib.vnd"):
                lib.testlib()
            assert lib.read("first.txt") == b"sound", "damage after the members fails no read"
            return
        assert lib.testlib() == bad
        assert bad in lib.namelist()
        with pytest.raises(vondapi.BadLibraryError):
            lib.read(bad)
        with pytest.raises(vondapi.BadLibraryError):
            with lib.open(bad) as f:
                f.read()
        with pytest.raises(vondapi.BadLibraryError):
            lib.extractall("out")
        assert bad not in os.listdir("out"), "no damaged member is written"


def test_a_name_that_stands_twice_reads_as_its_last_member(here):
    LibBytes().stored("same.txt", b"first").stored("other.txt", b"o").stored("same.txt", b"last").write("l.vnd")
    with vondapi.Library("l.vnd") as lib:
        assert lib.testlib() == "same.txt"
        for name in ("same.txt", "SAME.TXT"):
            info = lib.getinfo(name)
            assert (info.file_size, info.damage) == (4, "name stands twice in the library")
            assert lib.read(name) == lib.open(name).read() == lib.read(info) == b"last"
        first, _, last = lib.infolist()
        assert (lib.read(first), lib.read(last)) == (b"first", b"last"), "each record reads its own member"
        with pytest.raises(vondapi.BadLibraryError):
            lib.extractall("out")
        assert (here / "out" / "same.txt").read_bytes() == b"first", "the first is kept"


def test_bytes_after_a_members_stream_fail_its_test_not_its_read(here):
    packed = vondapi.compress(GOOD)
    LibBytes().member(b"L", len(packed) + 3, len(GOOD), "tail.txt", packed + b"xyz").write("l.vnd")
    with vondapi.Library("l.vnd") as lib:
        assert lib.testlib() == "tail.txt"
        assert lib.read("tail.txt") == GOOD


def test_damage_the_listing_shows(here):
    LibBytes().stored("a.txt", b"a").stored("a.txt", b"b").member(b"S", 5, -1, "neg.txt", b"12345").write("l.vnd")
    with vondapi.Library("l.vnd") as lib:
        assert [i.damage for i in lib.infolist()] == [None, "name stands twice in the library", "size is negative"]


@pytest.mark.parametrize("make,exc,err", [
    (lambda p: None, FileNotFoundError, errno.ENOENT),
    (lambda p: os.mkdir(p), IsADirectoryError, errno.EISDIR),
    (lambda p: os.mkfifo(p), OSError, errno.EINVAL),                # never waited for
    (lambda p: open(p, "wb").write(b"*  VOND File  *"), vondapi.BadLibraryError, None),
    (lambda p: open(p, "wb").write(text(5000)), vondapi.BadLibraryError, None),
])
def test_what_is_no_library(here, make, exc, err):
    make("x.vnd")
    for mode in ("r", "a") if exc is not FileNotFoundError else ("r",):
        with pytest.raises(exc) as e:
            vondapi.Library("x.vnd", mode)
        if issubclass(exc, OSError):
            assert e.value.errno == err
            assert e.value.filename == "x.vnd"


def test_a_library_replaced_after_it_was_opened_reads_as_it_was(here):
    LibBytes().stored("a.txt", b"first").compressed("b.txt", GOOD).write("l.vnd")
    with vondapi.Library("l.vnd") as lib:
        LibBytes().stored("a.txt", b"second!").write("new.vnd")
        os.replace("new.vnd", "l.vnd")
        assert lib.namelist() == ["a.txt", "b.txt"]
        assert lib.read("a.txt") == b"first"
        with lib.open("b.txt") as f:
            assert f.read() == GOOD
        lib.extractall("out")
        assert (here / "out" / "a.txt").read_bytes() == b"first"
        assert lib.testlib() is None
    assert vondapi.Library("l.vnd").read("a.txt") == b"second!"


def test_names_no_member_has(here):
    LibBytes().stored("a.txt", b"a").write("l.vnd")
    with vondapi.Library("l.vnd", "a") as lib:
        for name in ["b.txt", "a.txt ", "\u20ac.txt", ""]:
            for call in (lib.read, lib.getinfo, lib.open, lib.extract, lib.delete):
                with pytest.raises(KeyError):
                    call(name)
        with pytest.raises(KeyError):
            lib.delete(["a.txt", "b.txt"])
        with pytest.raises(KeyError):
            lib.extractall("out", members=["a.txt", "b.txt"])
        assert lib.namelist() == ["a.txt"], "nothing deleted"
        assert not os.path.exists("out/a.txt"), "nothing extracted"


def test_modes_and_closed_libraries(here):
    LibBytes().stored("a.txt", b"a").write("l.vnd")
    for mode in ("ab", "r+", ""):
        with pytest.raises(ValueError):
            vondapi.Library("l.vnd", mode)
    lib = vondapi.Library("l.vnd")
    for call in (lambda: lib.add("a.txt"), lambda: lib.delete("a.txt"), lambda: lib.writestr("b.txt", b"b"),
                 lambda: lib.write("l.vnd", "b.txt"), lambda: lib.open("b.txt", "w")):
        with pytest.raises(ValueError, match="mode 'w', 'x' or 'a'"):
            call()
    lib.close()
    with pytest.raises(ValueError, match="closed"):
        lib.namelist()


def test_a_bad_name_to_add_changes_nothing(here):
    os.mkdir("dir")
    (here / "a.txt").write_bytes(b"a")
    (here / "longername.txt").write_bytes(b"b")
    (here / "list").write_bytes(b"a.txt\r\nmissing.txt\r\n")
    cases = [
        ("missing.txt", FileNotFoundError, "missing.txt"),
        ("*.none", FileNotFoundError, "*.none"),
        ("@nolist", FileNotFoundError, "nolist"),
        ("@list", FileNotFoundError, "./missing.txt"),
        ("dir", IsADirectoryError, "dir"),       # only regular files are added
        ("longername.txt", ValueError, None),
        (["a.txt", "A.TXT"], ValueError, None),
        ([], ValueError, None),
    ]
    for args, exc, filename in cases:
        with vondapi.Library("new.vnd", "a") as lib:
            with pytest.raises(exc) as e:
                lib.add(args)
            if filename:
                assert e.value.filename == filename, args
            # A bad argument is not a damaged library, though both are ValueErrors.
            assert not isinstance(e.value, vondapi.BadLibraryError), args
        assert not os.path.exists("new.vnd"), f"{args}: no library made"
    LibBytes().stored("keep.txt", b"kept").write("old.vnd")
    before = (here / "old.vnd").read_bytes()
    for args, exc, _ in cases:
        with vondapi.Library("old.vnd", "a") as lib, pytest.raises(exc):
            lib.add(args)
    assert (here / "old.vnd").read_bytes() == before


def test_a_file_of_2_gib_is_refused_not_truncated(here):
    with open("big.bin", "wb") as f:
        f.truncate(1 << 31)                 # sparse: costs no disk
    with vondapi.Library("l.vnd", "a") as lib:
        with pytest.raises(vondapi.LimitError, match="big.bin"):
            lib.add("big.bin")
    assert not os.path.exists("l.vnd")


def test_the_file_functions_keep_the_format_limit(here):
    """A file that could never be expanded again is refused before anything
    is made, by the file function and by compress() over memory alike."""
    with open("big.bin", "wb") as f:
        f.truncate(1 << 31)                 # sparse: one byte past the largest expandable size
    for dst in ("big.vz", "nodir/big.vz"):      # refused before the output is even looked for
        with pytest.raises(vondapi.LimitError, match="big.bin: larger than a compressed file can hold"):
            vondapi.compress_file("big.bin", dst)
    assert os.listdir(".") == ["big.bin"]
    with open("big.bin", "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        with pytest.raises(vondapi.LimitError):
            vondapi.compress(m)


@contextlib.contextmanager
def growing(path):
    """Appends to path, a byte at a time, for as long as the block runs."""
    stop = threading.Event()

    def grow():
        while not stop.is_set():
            with open(path, "ab") as f:
                f.write(b"x")
            time.sleep(0.0005)

    t = threading.Thread(target=grow)
    t.start()
    try:
        yield
    finally:
        stop.set()
        t.join()


@pytest.mark.parametrize("call,src,make", [
    (vondapi.compress_file, "in.txt", lambda: random.Random(7).randbytes(8 << 20)),
    (vondapi.expand_file, "in.vz", lambda: vondapi.compress(bytes(64 << 20))),    # small, and long to expand
    (lambda src, dst: vondapi.open(src).read(), "in.vz", lambda: vondapi.compress(bytes(64 << 20))),
], ids=["compress_file", "expand_file", "open"])
def test_a_file_that_changes_as_it_is_read_makes_no_output(here, call, src, make):
    (here / src).write_bytes(make())
    with growing(src), pytest.raises(OSError, match="changed as we read it") as e:
        call(src, "out")
    assert e.value.filename == src
    assert sorted(os.listdir(".")) == [src]


def test_expand_stops_at_max_size():
    bomb = vondapi.compress(bytes(64 << 20))        # some 60 KB that expand to 64 MiB
    assert len(bomb) < 100_000
    tracemalloc.start()
    try:
        with pytest.raises(vondapi.LimitError, match="more than 1000000 bytes"):
            vondapi.expand(bomb, max_size=1_000_000)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 8 << 20, "memory taken past max_size"
    small = vondapi.compress(GOOD)
    assert vondapi.expand(small, max_size=len(GOOD)) == GOOD
    assert vondapi.expand(small, max_size=1 << 40) == GOOD          # past the format's limit: the format's
    with pytest.raises(vondapi.LimitError):
        vondapi.expand(small, max_size=len(GOOD) - 1)
    with pytest.raises(ValueError):
        vondapi.expand(small, max_size=-1)
    with pytest.raises(TypeError):
        vondapi.expand(small, max_size=1.5)


def test_limits_of_compressed_data():
    packed = vondapi.compress(bytes(100_000))
    with pytest.raises(vondapi.LimitError):
        vondapi._core.expand(packed, 99_999)
    assert vondapi._core.expand(packed, 100_000) == bytes(100_000)
    with pytest.raises(vondapi.LimitError):
        vondapi._core.compress(noise(10_000), 10_000)


@pytest.mark.parametrize("data,match", [
    (b"", "signature"),
    (b"\x07VOND", "signature"),
    (b"GIF89a" + bytes(20), "signature"),
    (vondapi.compress(GOOD)[:-40], "corrupt"),
    (vondapi.compress(GOOD)[:6] + b"\x0c" + bytes(30), "corrupt"),
])
def test_corrupt_compressed_data(here, data, match):
    with pytest.raises(vondapi.BadDataError, match=match):
        vondapi.expand(data)
    (here / "c.vz").write_bytes(data)
    (here / "out").write_bytes(b"left alone")
    with pytest.raises(vondapi.BadDataError):
        vondapi.expand_file("c.vz", "out")
    assert (here / "out").read_bytes() == b"left alone"
    with vondapi.open("c.vz") as f, pytest.raises(vondapi.BadDataError):
        f.read()


def test_file_functions_name_the_file_that_failed(here):
    (here / "a.txt").write_bytes(GOOD)
    for call, args, exc, filename in [
        (vondapi.compress_file, ("none.txt", "x.vz"), FileNotFoundError, "none.txt"),
        (vondapi.compress_file, ("a.txt", "nodir/x.vz"), FileNotFoundError, "nodir/x.vz"),
        (vondapi.expand_file, ("none.vz", "x"), FileNotFoundError, "none.vz"),
        (vondapi.open, ("none.vz",), FileNotFoundError, "none.vz"),
        (vondapi.open, ("nodir/x.vz", "wb"), FileNotFoundError, "nodir/x.vz"),
        (vondapi.compress_file, (".", "x.vz"), IsADirectoryError, "."),
    ]:
        with pytest.raises(exc) as e:
            call(*args)
        assert e.value.filename == filename
    with pytest.raises(ValueError, match="same file"):
        vondapi.compress_file("a.txt", "./a.txt")
    assert (here / "a.txt").read_bytes() == GOOD
    with pytest.raises(ValueError):
        vondapi.open("a.vz", "ab")


def test_extraction_never_overwrites_unasked(here):
    LibBytes().stored("a.txt", b"new a").stored("b.txt", b"new b").write("l.vnd")
    os.mkdir("out")
    (here / "out" / "b.txt").write_bytes(b"mine")
    with vondapi.Library("l.vnd") as lib:
        with pytest.raises(FileExistsError) as e:
            lib.extractall("out")
        assert e.value.filename == os.path.join("out", "b.txt")
        assert os.listdir("out") == ["b.txt"], "nothing written"
        with pytest.raises(FileExistsError):
            lib.extract("b.txt", "out")
        assert (here / "out" / "b.txt").read_bytes() == b"mine"
        assert lib.extract("b.txt", "out", overwrite=True) == os.path.join("out", "b.txt")
        assert (here / "out" / "b.txt").read_bytes() == b"new b"
        with pytest.raises(FileExistsError):
            lib.extract("a.txt", "out/b.txt")       # a file where the directory would be


def test_a_full_disk(small_disk, here):
    big = noise(3 << 20)
    (here / "big.bin").write_bytes(big)
    with pytest.raises(OSError) as e:
        with vondapi.open(small_disk / "x.vz", "wb") as f:
            f.write(big)
    assert e.value.errno == errno.ENOSPC
    with pytest.raises(OSError) as e:
        vondapi.compress_file("big.bin", small_disk / "y.vz")
    assert (e.value.errno, e.value.filename) == (errno.ENOSPC, str(small_disk / "y.vz"))
    LibBytes().stored("a.txt", b"a").write(small_disk / "l.vnd")
    before = (small_disk / "l.vnd").read_bytes()
    with vondapi.Library(small_disk / "l.vnd", "a") as lib:
        with pytest.raises(OSError) as e:
            lib.add("big.bin")
        assert e.value.errno == errno.ENOSPC
        with pytest.raises(OSError) as e:
            LibBytes().stored("big.bin", big).write("src.vnd")
            vondapi.Library("src.vnd").extract("big.bin", small_disk)
        assert e.value.errno == errno.ENOSPC
    assert (small_disk / "l.vnd").read_bytes() == before
    assert sorted(os.listdir(small_disk)) == ["l.vnd"], "nothing half-written is left"
