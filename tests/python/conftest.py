# Fixtures of the module's tests: the tool beside the module (the same
# build), a scratch directory that is also the current one, and libraries
# written byte by byte (well-formed or hostile).
import os
import struct
import subprocess

import pytest

import vondapi

TOOL = os.environ.get("VOND_TOOL", "")


@pytest.fixture
def tool():
    """Runs the vond tool of this build: tool(args...) -> CompletedProcess."""
    if not TOOL:
        pytest.skip("no vond tool in this build (VOND_TOOL unset)")

    def run(*args, check=True):
        return subprocess.run([TOOL, *args], capture_output=True, check=check)

    return run


@pytest.fixture
def here(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def text(n, seed=1):
    """n bytes of compressible text that differ from seed to seed."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"zeta", b"eta", b"theta"]
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[x % len(words)] + (b"\n" if x % 11 == 0 else b" ")
    return bytes(out[:n])


def noise(n, seed=7):
    """n bytes that hardly compress."""
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        out[i] = x >> 56
    return bytes(out)


class LibBytes:
    """A library written byte by byte: any member header, any data."""

    HEADER = (b"*  VOND File  *\0\0\0" + b"\r\nCopyright VONDAPI developers, free use" + b"\x1a\x01" +
              struct.pack("<hh", 1, 1))

    def __init__(self):
        assert len(self.HEADER) == 64
        self.bytes = bytearray(self.HEADER)

    def member(self, kind, packed, size, name, data, date=0x5A21, time=0x6000):
        raw_name = name if isinstance(name, bytes) else name.encode("ascii")
        self.bytes += struct.pack("<cii HH 13s", kind, packed, size, date, time, raw_name)
        self.bytes += data
        return self

    def stored(self, name, data):
        return self.member(b"S", len(data), len(data), name, data)

    def compressed(self, name, data):
        packed = vondapi.compress(data)
        return self.member(b"L", len(packed), len(data), name, packed)

    def raw(self, tail):
        self.bytes += tail
        return self

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.bytes)
        return path
