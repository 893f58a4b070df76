# The module against the tool of the same build: what one writes the other
# reads alike, byte for byte and name for name.
import json
import os

import pytest

import vondapi
from conftest import noise, text

FILES = {
    "readme.txt": text(30_000, seed=3),
    "noise.bin": noise(5_000),      # stored: it does not compress
    "empty.dat": b"",
    "Upper.TXT": text(777, seed=9),
}


@pytest.fixture
def files(here):
    (here / "src").mkdir()
    for name, data in FILES.items():
        (here / "src" / name).write_bytes(data)
    return here / "src"


def members_of(directory):
    return {p.name: p.read_bytes() for p in directory.iterdir()}


def test_the_tool_reads_what_the_module_writes(files, tool):
    with vondapi.Library("mod.vnd", "a") as lib:
        lib.add(["src/*.txt", "src/noise.bin", "src/empty.dat"])
        names = lib.namelist()
    assert sorted(names) == sorted(n.lower() for n in FILES)
    listed = json.loads(tool("list", "--json", "mod.vnd").stdout)
    assert [m["name"] for m in listed["members"]] == names
    assert tool("test", "mod.vnd").returncode == 0
    (files.parent / "out").mkdir()
    tool("extract", "-d", "out", "mod.vnd")
    assert members_of(files.parent / "out") == {n.lower(): d for n, d in FILES.items()}


def test_the_module_reads_what_the_tool_writes(files, tool):
    tool("add", "tool.vnd", "src/*")
    listed = json.loads(tool("list", "--json", "tool.vnd").stdout)["members"]
    with vondapi.Library("tool.vnd") as lib:
        infos = lib.infolist()
        assert [i.filename for i in infos] == [m["name"] for m in listed]
        assert lib.namelist() == tool("list", "-1", "tool.vnd").stdout.decode().split()
        for info, m in zip(infos, listed):
            assert (info.file_size, info.compress_size) == (m["size"], m["packed"])
            assert info.method == m["method"].lower()
            assert "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time == m["date"]
            assert info.damage is None
            assert lib.read(info.filename) == lib.read(info) == FILES[[n for n in FILES if n.lower() == info.filename][0]]
        assert lib.testlib() is None
        lib.extractall("mine")
    (files.parent / "theirs").mkdir()
    tool("extract", "-d", "theirs", "tool.vnd")
    assert members_of(files.parent / "mine") == members_of(files.parent / "theirs")
    for name in os.listdir("mine"):
        assert os.stat(f"mine/{name}").st_mtime == os.stat(f"theirs/{name}").st_mtime


def test_compressed_files_and_bytes_match_the_tool(files, tool):
    data = FILES["readme.txt"]
    tool("compress", "-o", "tool.vz", "src/readme.txt")
    tool_bytes = (files.parent / "tool.vz").read_bytes()
    assert vondapi.compress(data) == tool_bytes
    assert vondapi.expand(tool_bytes) == data
    assert vondapi.compress_file("src/readme.txt", "mod.vz") == len(tool_bytes)
    assert (files.parent / "mod.vz").read_bytes() == tool_bytes
    with vondapi.open("w.vz", "wb") as f:
        for i in range(0, len(data), 1000):
            f.write(data[i:i + 1000])
    assert (files.parent / "w.vz").read_bytes() == tool_bytes
    tool("expand", "-o", "back.txt", "w.vz")
    assert (files.parent / "back.txt").read_bytes() == data
    assert vondapi.expand_file("tool.vz", "mine.txt") == len(data)
    assert (files.parent / "mine.txt").read_bytes() == data
    with vondapi.open("tool.vz") as f:
        assert f.read() == data


def test_compress_and_expand_round_trip_any_bytes():
    for data in [b"", b"a", bytes(range(256)) * 40, noise(70_000), text(300_000), bytes(1 << 20)]:
        packed = vondapi.compress(data)
        assert packed[:6] == b"\x07VOND\x1a"
        assert vondapi.expand(packed) == data
        assert vondapi.expand(memoryview(bytearray(packed))) == data, "any bytes-like object"


def test_an_update_keeps_the_order_and_replaces_in_place(files, tool):
    tool("add", "lib.vnd", "src/readme.txt", "src/noise.bin")
    before = tool("list", "-1", "lib.vnd").stdout.split()
    (files / "noise.bin").write_bytes(b"new bytes")
    with vondapi.Library("lib.vnd", "a") as lib:
        lib.add("src/noise.bin")
        assert lib.namelist() == [n.decode() for n in before]
        assert lib.read("noise.bin") == b"new bytes"
        lib.delete(["readme.txt"])
        assert lib.namelist() == ["noise.bin"]
    assert tool("list", "-1", "lib.vnd").stdout.split() == [b"noise.bin"]
