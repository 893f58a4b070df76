# Members and compressed files as streams: every byte across the buffers'
# edges (the stream's, the pipe's and the core's, 1 MiB each), the end told
# only after the run passed, memory bounded by the buffers, and streams
# closed early.
import os
import subprocess
import sys

import pytest

import vondapi
from conftest import LibBytes, noise, text

MiB = 1 << 20
BIG_TEXT = text(3 * MiB + 5, seed=5)        # compressed: past three of the core's buffers
BIG_NOISE = noise(2 * MiB + 3)              # stored
CHUNKS = [1, 4095, 65536, MiB - 1, MiB, MiB + 1, 3 * MiB, None]     # None: read() whole


def read_in(stream, chunk, first_bytes_one_by_one=0):
    out = bytearray()
    for _ in range(first_bytes_one_by_one):
        out += stream.read(1)
    if chunk is None:
        return bytes(out + stream.read())
    while True:
        piece = stream.read(chunk)
        if not piece:
            return bytes(out)
        assert len(piece) <= chunk
        out += piece


@pytest.fixture
def big_library(here):
    LibBytes().compressed("big.txt", BIG_TEXT).stored("noise.bin", BIG_NOISE).stored("tiny", b"t").write("big.vnd")
    return vondapi.Library("big.vnd")


@pytest.mark.parametrize("chunk", CHUNKS)
def test_a_member_larger_than_the_buffers_streams_whole(big_library, chunk):
    for name, data in [("big.txt", BIG_TEXT), ("noise.bin", BIG_NOISE), ("tiny", b"t")]:
        with big_library.open(name) as f:
            assert read_in(f, chunk, first_bytes_one_by_one=3 if chunk != 1 else 0) == data, (name, chunk)
            assert f.read() == b"" and f.read(10) == b""


def test_a_member_stream_as_a_file_object(big_library):
    with big_library.open("big.txt") as f:
        assert f.readable() and f.seekable() and not f.writable()
        lines = list(f)
    assert b"".join(lines) == BIG_TEXT
    assert len(lines) == BIG_TEXT.count(b"\n") + 1
    with big_library.open(big_library.getinfo("noise.bin")) as f:
        buf = bytearray(MiB + 7)
        n = f.readinto(buf)
        assert buf[:n] == BIG_NOISE[:n]


def test_a_damaged_member_gives_its_bytes_but_never_its_end(here):
    packed = bytearray(vondapi.compress(BIG_TEXT))
    packed[len(packed) - 300] ^= 0x55
    LibBytes().member(b"L", len(packed), len(BIG_TEXT), "bad.txt", bytes(packed)).write("l.vnd")
    with vondapi.Library("l.vnd") as lib, lib.open("bad.txt") as f:
        assert f.read(1000) == BIG_TEXT[:1000]
        with pytest.raises(vondapi.BadLibraryError, match="bad.txt"):
            while f.read(65536):
                pass


def test_streams_closed_early_end_their_runs(big_library):
    for _ in range(20):
        f = big_library.open("big.txt")
        assert f.read(10) == BIG_TEXT[:10]
        f.close()
        with pytest.raises(ValueError):
            f.read(1)
    for _ in range(20):
        big_library.open("noise.bin").read(1)      # left to the collector


def test_compressed_files_stream_both_ways(here):
    with vondapi.open("big.vz", "wb") as f:
        f.write(BIG_TEXT[:10])
        f.write(memoryview(BIG_TEXT)[10:2 * MiB])
        for i in range(2 * MiB, len(BIG_TEXT), 777_777):
            f.write(BIG_TEXT[i:i + 777_777])
    assert (here / "big.vz").read_bytes() == vondapi.compress(BIG_TEXT)
    for chunk in CHUNKS:
        with vondapi.open("big.vz", "rb") as f:
            assert read_in(f, chunk, 2) == BIG_TEXT, chunk
    with vondapi.open(here / "empty.vz", "wb"):
        pass
    assert vondapi.expand((here / "empty.vz").read_bytes()) == b""


def test_a_writer_that_fails_leaves_what_stood_there(here):
    (here / "x.vz").write_bytes(b"old")
    f = vondapi.open("x.vz", "wb")
    f.write(b"some bytes")
    assert (here / "x.vz").read_bytes() == b"old", "nothing at the name before close"
    f.close()
    assert vondapi.expand((here / "x.vz").read_bytes()) == b"some bytes"
    assert sorted(os.listdir(here)) == ["x.vz"], "no temporary left"


MEMORY_CHILD = r"""
import resource, sys, vondapi
lib = vondapi.Library(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
n = 0
with lib.open("zeros.bin") as f:
    while True:
        piece = f.read(1 << 16)
        if not piece:
            break
        assert piece.count(0) == len(piece)
        n += len(piece)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(n, grown)
"""


def test_a_stream_holds_its_buffers_not_the_member(here):
    size = 96 * MiB
    with open("zeros.bin", "wb") as f:
        f.truncate(size)
    with vondapi.Library("z.vnd", "a") as lib:
        lib.add("zeros.bin")
    os.remove("zeros.bin")
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD, "z.vnd"], capture_output=True, text=True,
                           env=os.environ, check=True)
    n, grown_kib = map(int, child.stdout.split())
    assert n == size
    assert grown_kib < 40 * 1024, f"the stream grew the process by {grown_kib} KiB"
