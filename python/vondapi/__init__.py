"""Read and write VONDAPI libraries and compressed files.

A VONDAPI library is one file that holds member files under 8.3 names
("readme.txt"), each with its size and DOS date and time, stored as it is
or compressed with LZW.  A compressed file is one file's bytes compressed
the same way behind a six-byte signature.  This module reads, tests,
extracts, adds to and deletes from libraries, and compresses and expands
files and bytes.  It follows the zipfile and gzip modules:

    import vondapi

    with vondapi.Library("docs.vnd") as lib:
        for info in lib.infolist():
            print(info.filename, info.file_size, info.date_time)
        text = lib.read("readme.txt")
        with lib.open("big.dat") as member:     # expands as it is read
            first = member.read(512)

    with vondapi.Library("docs.vnd", "a") as lib:
        lib.add(["notes/*.txt", "@more.lst"])  # names, wildcards, @lists
        lib.writestr("todo.txt", b"buy milk\n")
        lib.delete(["old.txt"])

    packed = vondapi.compress(b"some bytes")
    assert vondapi.expand(packed) == b"some bytes"

A Library reads the library as it was when opened (it holds the file
open), and finds members by name as the vond tool does, letter case
aside.  python3 -m vondapi lists, tests, extracts and creates libraries
from the command line, as python3 -m zipfile does.

Member names are shown and taken as str: the bytes a library holds are
code page 437, shown in UTF-8, and extracted files are named in UTF-8.

Errors are exceptions, never a partial result: BadLibraryError (a
ValueError) for a file that is no library or a damaged one, BadDataError (a
ValueError) for corrupt compressed data, LimitError (a ValueError) where a
size reaches the formats' 2 GiB limit, KeyError for a name no member has,
and OSError, with errno and filename, where the system refused.

The work is done by the library's C++ core with the GIL released, so that
threads run side by side; every result is the same for any number of
threads and workers.
"""

import io as _io
import os as _os
from operator import index as _index

from . import _core
from ._core import BadDataError, BadLibraryError, LimitError
from ._library import BUFFER_SIZE as _BUFFER_SIZE, Library, LibraryInfo, RawReader as _RawReader, fs as _fs

__version__ = _core.__version__

__all__ = [
    "BadDataError",
    "BadLibraryError",
    "Library",
    "LibraryInfo",
    "LimitError",
    "compress",
    "compress_file",
    "expand",
    "expand_file",
    "open",
    "register_archive_format",
]

for _cls in (Library, LibraryInfo):
    _cls.__module__ = __name__

# The most bytes a compressed file may expand to: sizes are signed 32-bit.
_MAX_EXPANDED = (1 << 31) - 1


class _RawRun(_RawReader):
    """A run of the core read as a raw stream (buffered by open())."""

    def __init__(self, reader, name: str) -> None:
        super().__init__()
        self._reader = reader
        self.name = name

    def readinto(self, buffer) -> int:
        if self.closed:
            raise ValueError("I/O operation on closed stream")
        return self._reader.readinto(buffer)

    def close(self) -> None:
        if not self.closed:
            self._reader.close()
        super().close()


class _RawWriter(_io.RawIOBase):
    """A compressed file written as a raw stream (buffered by open())."""

    def __init__(self, writer, name: str) -> None:
        super().__init__()
        self._writer = writer
        self.name = name

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        if self.closed:
            raise ValueError("I/O operation on closed stream")
        return self._writer.write(data)

    def close(self) -> None:
        if not self.closed:
            try:
                self._writer.close()
            finally:
                super().close()


def compress(data) -> bytes:
    """The compressed-file form of data (bytes or any bytes-like object): the
    six-byte signature, then the LZW code stream, as compress_file writes.
    LimitError when it would reach 2 GiB."""
    return _core.compress(data)


def expand(data, max_size=None) -> bytes:
    """The bytes that a compressed-file form expands to.  BadDataError when
    it has no signature or its code stream is corrupt or cut short;
    LimitError when it would expand to 2 GiB or more, or to more than
    max_size bytes when that is given: the expansion stops there, so data
    from outside costs no more memory than the caller allows.  Bytes after
    the code stream are not looked at, as in a compressed file."""
    if max_size is None:
        return _core.expand(data)
    limit = _index(max_size)
    if limit < 0:
        raise ValueError(f"max_size must not be negative: {limit}")
    return _core.expand(data, min(limit, _MAX_EXPANDED))


def open(filename, mode: str = "rb"):
    """Opens a compressed file as a binary stream (as gzip.open).

    Mode "rb" (or "r") reads it, expanding as it is read; the end of the
    stream comes only once the whole file has been found sound
    (BadDataError otherwise).  Mode "wb" (or "w") writes it, compressing as
    it is written; the file is made beside its name and takes the name at
    close(), so that a failure leaves what stood there.
    """
    if mode in ("r", "rb"):
        raw = _RawRun(_core.ExpandedReader(_fs(filename)), _os.fsdecode(_os.fspath(filename)))
        return _io.BufferedReader(raw, buffer_size=_BUFFER_SIZE)
    if mode in ("w", "wb"):
        writer = _RawWriter(_core.CompressedWriter(_fs(filename)), _os.fsdecode(_os.fspath(filename)))
        return _io.BufferedWriter(writer, buffer_size=_BUFFER_SIZE)
    raise ValueError(f"invalid mode {mode!r}: 'rb' or 'wb'")


def compress_file(src, dst) -> int:
    """Compresses the file src into the compressed file dst, which gets src's
    DOS date and time, and returns dst's length.  dst is made beside its
    name and takes it only once complete.  LimitError for a src of 2 GiB or
    more, which could never be expanded again; OSError when src changed
    while it was read.  dst is then left as it was."""
    return _core.compress_file(_fs(src), _fs(dst))


def expand_file(src, dst) -> int:
    """Expands the compressed file src into dst, which gets src's DOS date
    and time, and returns dst's length.  BadDataError for a file that is no
    compressed file or is corrupt, LimitError when it would expand to 2 GiB
    or more, OSError when src changed while it was read; dst is then left
    as it was."""
    return _core.expand_file(_fs(src), _fs(dst))


def _unpack(filename, extract_dir) -> None:
    with Library(filename) as lib:
        lib.extractall(extract_dir, overwrite=True)


def register_archive_format() -> None:
    """Lets shutil.unpack_archive unpack libraries (format "vond", files
    ending in .vnd):

        vondapi.register_archive_format()
        shutil.unpack_archive("docs.vnd", "docs")

    Calling it again changes nothing."""
    import shutil
    if "vond" not in dict((name, None) for name, *_ in shutil.get_unpack_formats()):
        shutil.register_unpack_format("vond", [".vnd"], _unpack, description="VONDAPI library")
