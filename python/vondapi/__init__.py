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
        lib.delete(["old.txt"])

    packed = vondapi.compress(b"some bytes")
    assert vondapi.expand(packed) == b"some bytes"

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

from __future__ import annotations

import io
import os
import threading
from operator import index as _index
from typing import Iterable, List, Optional, Tuple, Union

from . import _core
from ._core import BadDataError, BadLibraryError, LimitError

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
]

_StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The streams read and write through buffers of this size: the core's own.
_BUFFER_SIZE = 1 << 20

# The most bytes a compressed file may expand to: sizes are signed 32-bit.
_MAX_EXPANDED = (1 << 31) - 1


def _fs(path: _StrPath) -> bytes:
    return os.fsencode(os.fspath(path))


def _dos_date_time(date: int, time: int) -> Tuple[int, int, int, int, int, int]:
    return (1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2)


class LibraryInfo:
    """One member of a library, as its header describes it.

    filename       the member's name (str)
    file_size      its size in bytes
    compress_size  the bytes it takes in the library
    method         'stored' (kept as it is) or 'lzw' (compressed)
    date_time      (year, month, day, hour, minute, second) of its DOS stamp,
                   as ZipInfo.date_time
    header_offset  where its header stands in the library
    damage         None for a sound member, else what is wrong with it
                   ('name stands twice in the library', ...)
    """

    __slots__ = ("filename", "file_size", "compress_size", "method", "_date", "_time", "header_offset", "damage")

    def __init__(self, record: tuple) -> None:
        (self.filename, self.file_size, self.compress_size, self.method, self._date, self._time,
         self.header_offset, self.damage) = record

    @property
    def date_time(self) -> Tuple[int, int, int, int, int, int]:
        return _dos_date_time(self._date, self._time)

    def is_dir(self) -> bool:
        """False: a library holds files only (as ZipInfo.is_dir)."""
        return False

    def __repr__(self) -> str:
        damage = f" damage={self.damage!r}" if self.damage else ""
        return (f"<LibraryInfo filename={self.filename!r} method={self.method!r} "
                f"file_size={self.file_size} compress_size={self.compress_size}{damage}>")


class _RawRun(io.RawIOBase):
    """A run of the core read as a raw stream (buffered by open())."""

    def __init__(self, reader, name: str) -> None:
        super().__init__()
        self._reader = reader
        self.name = name

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        if self.closed:
            raise ValueError("I/O operation on closed stream")
        return self._reader.readinto(buffer)

    def readall(self) -> bytes:
        # In the core's buffer size, not the default 8 KiB: one call of the
        # core per buffer.
        out = bytearray()
        piece = bytearray(_BUFFER_SIZE)
        while True:
            n = self.readinto(piece)
            if not n:
                return bytes(out)
            out += memoryview(piece)[:n]

    def close(self) -> None:
        if not self.closed:
            self._reader.close()
        super().close()


class _RawWriter(io.RawIOBase):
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


class Library:
    """A VONDAPI library, opened for reading ("r") or for adding ("a").

    Library(file, mode="r", *, workers=1)

    file is the library's path.  Mode "r" opens an existing library; mode "a"
    also allows add() and delete(), and a library that does not exist yet is
    made by the first add().  The members are listed when the library is
    opened and again after each update.  workers > 1 lets the core expand and
    compress large members on that many threads; results are the same.

    A Library is a context manager; close() (or the end of the with block)
    ends its use.  Raises BadLibraryError when the file is no library, and
    OSError when it can't be opened.
    """

    def __init__(self, file: _StrPath, mode: str = "r", *, workers: int = 1) -> None:
        if mode not in ("r", "a"):
            raise ValueError("Library requires mode 'r' or 'a'")
        if workers < 1:
            raise ValueError("workers must be 1 or more")
        self.filename = os.fspath(file)
        self.mode = mode
        self._path = _fs(file)
        self._workers = workers
        self._closed = False
        self._update_lock = threading.Lock()
        self._load(missing_ok=mode == "a")

    def _load(self, missing_ok: bool = False) -> None:
        try:
            records = _core.list_members(self._path)
        except FileNotFoundError:
            if not missing_ok:
                raise
            records = []
        by_name: dict = {}
        for r in records:
            by_name.setdefault(r[0], []).append(r)
        self._records = records
        self._by_name = by_name

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = " [closed]" if self._closed else ""
        return f"<vondapi.Library filename={self.filename!r} mode={self.mode!r}{state}>"

    def close(self) -> None:
        """Ends the use of the library.  Nothing is held open between calls."""
        self._closed = True

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("Attempt to use a closed library")

    def _check_append(self, what: str) -> None:
        self._check_open()
        if self.mode != "a":
            raise ValueError(f"{what}() requires mode 'a'")

    def _found(self, name: str) -> list:
        found = self._by_name.get(name)
        if not found:
            raise KeyError(f"There is no member named {name!r} in the library")
        return found

    def _record(self, member: Union[str, LibraryInfo]) -> tuple:
        name = member.filename if isinstance(member, LibraryInfo) else member
        found = self._found(name)
        if len(found) > 1:
            raise BadLibraryError(f"{self.filename}: {name}: name stands twice in the library")
        if found[0][7] is not None:
            raise BadLibraryError(f"{self.filename}: {name}: {found[0][7]}")
        return found[0]

    def namelist(self) -> List[str]:
        """The members' names, in library order."""
        self._check_open()
        return [r[0] for r in self._records]

    def infolist(self) -> List[LibraryInfo]:
        """A LibraryInfo for each member, in library order."""
        self._check_open()
        return [LibraryInfo(r) for r in self._records]

    def getinfo(self, name: str) -> LibraryInfo:
        """The LibraryInfo of the member; KeyError when there is none."""
        self._check_open()
        return LibraryInfo(self._found(name)[-1])

    def read(self, name: Union[str, LibraryInfo]) -> bytes:
        """The bytes of the member, whole.

        Raises KeyError when no member has the name, and BadLibraryError when
        the member is damaged (its header is, or it can't be read to exactly
        its size).
        """
        self._check_open()
        r = self._record(name)
        return _core.read_member(self._path, r[0], r[6], r[1])

    def open(self, name: Union[str, LibraryInfo], mode: str = "r") -> io.BufferedReader:
        """The member as a readable binary stream that expands as it is read.

        Only the stream's buffers are in memory, whatever the member's size.
        The end of the stream comes only once the whole member has been read
        and found sound: a damaged member raises BadLibraryError there.
        """
        self._check_open()
        if mode not in ("r", "rb"):
            raise ValueError("open() requires mode 'r'")
        r = self._record(name)
        raw = _RawRun(_core.MemberReader(self._path, r[0], r[6], r[1]), r[0])
        return io.BufferedReader(raw, buffer_size=_BUFFER_SIZE)

    def extract(self, member: Union[str, LibraryInfo], path: Optional[_StrPath] = None, *,
                overwrite: bool = False) -> str:
        """Writes the member into the directory path (default: the current
        one; made when missing) under its name, with its date and time, and returns the path of
        the new file.

        Without overwrite, a file that stands at the name is left alone and
        FileExistsError raised; with it, the file is replaced (never written
        through a symbolic link).  The file appears only once complete.
        """
        self.extractall(path, [member], overwrite)
        where = os.fsdecode(os.fspath(path)) if path is not None else os.getcwd()
        return os.path.join(where, self._record(member)[0])

    def extractall(self, path: Optional[_StrPath] = None, members: Optional[Iterable[Union[str, LibraryInfo]]] = None,
                   overwrite: bool = False) -> None:
        """Writes every member (or those named in members) into the
        directory path (default: the current one; made when missing).

        Without overwrite, nothing is written when a file stands at any of
        the names (FileExistsError).  A damaged member (a name that stands
        twice too) raises BadLibraryError once the others are written.
        """
        self._check_open()
        where = os.fsdecode(os.fspath(path)) if path is not None else os.getcwd()
        if members is None:
            names: List[str] = []
            wanted = [r[0] for r in self._records]
        else:
            names = [self._record(m)[0] for m in members]
            wanted = names
        if not overwrite:
            for target in (os.path.join(where, n) for n in wanted):
                if os.path.lexists(target):
                    raise FileExistsError(17, os.strerror(17), target)
        os.makedirs(where, exist_ok=True)
        if members is not None and not names:
            return
        _core.extract_members(self._path, names, _fs(where), overwrite, self._workers)

    def testlib(self) -> Optional[str]:
        """Reads every member to its end, the compressed ones expanded to
        nowhere, and returns the name of the first one that is damaged, or
        None when the whole library is sound (as ZipFile.testzip).

        Damage that belongs to no member (a header cut short after the last
        one, headers of zeros) raises BadLibraryError.
        """
        self._check_open()
        return _core.test_library(self._path, self._workers)

    def add(self, paths: Union[_StrPath, Iterable[_StrPath]]) -> None:
        """Adds files as members, replacing members of the same names.

        paths is one path or a list of them, each as the vond tool takes it:
        a file's name, a DOS wildcard pattern ('notes/*.txt'), or '@' and the
        name of a file that lists names one a line.  A file's name becomes
        its member's name in lower case, stored in code page 437.  Every
        name is checked first: a missing file (FileNotFoundError), a pattern
        that matches nothing (FileNotFoundError) or a name that is no 8.3
        name or that code page 437 can't hold (ValueError) raises before
        anything is written.  The library is
        replaced whole once the new one is complete; any failure leaves it
        as it was.  Needs mode "a".
        """
        self._check_append("add")
        if isinstance(paths, (str, bytes, os.PathLike)):
            paths = [paths]
        args = [_fs(p) for p in paths]
        if not args:
            raise ValueError("no files named")
        with self._update_lock:
            _core.add_files(self._path, args, self._workers)
            self._load()

    def delete(self, names: Union[str, Iterable[Union[str, LibraryInfo]]]) -> None:
        """Deletes the named members (KeyError, and nothing deleted, when a
        name is not a member's).  Needs mode "a"."""
        self._check_append("delete")
        if isinstance(names, str):
            names = [names]
        stored = [self._record(n)[0] for n in names]
        if not stored:
            return
        with self._update_lock:
            _core.delete_members(self._path, stored)
            self._load()


def compress(data) -> bytes:
    """The compressed-file form of data (bytes or any bytes-like object): the
    six-byte signature, then the LZW code stream, as compress_file writes.
    LimitError when it would reach 2 GiB."""
    return _core.compress(data)


def expand(data, max_size: Optional[int] = None) -> bytes:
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


def open(filename: _StrPath, mode: str = "rb") -> Union[io.BufferedReader, io.BufferedWriter]:
    """Opens a compressed file as a binary stream (as gzip.open).

    Mode "rb" (or "r") reads it, expanding as it is read; the end of the
    stream comes only once the whole file has been found sound
    (BadDataError otherwise).  Mode "wb" (or "w") writes it, compressing as
    it is written; the file is made beside its name and takes the name at
    close(), so that a failure leaves what stood there.
    """
    if mode in ("r", "rb"):
        raw = _RawRun(_core.ExpandedReader(_fs(filename)), os.fsdecode(os.fspath(filename)))
        return io.BufferedReader(raw, buffer_size=_BUFFER_SIZE)
    if mode in ("w", "wb"):
        writer = _RawWriter(_core.CompressedWriter(_fs(filename)), os.fsdecode(os.fspath(filename)))
        return io.BufferedWriter(writer, buffer_size=_BUFFER_SIZE)
    raise ValueError(f"invalid mode {mode!r}: 'rb' or 'wb'")


def compress_file(src: _StrPath, dst: _StrPath) -> int:
    """Compresses the file src into the compressed file dst, which gets src's
    DOS date and time, and returns dst's length.  dst is made beside its
    name and takes it only once complete.  LimitError for a src of 2 GiB or
    more, which could never be expanded again; OSError when src changed
    while it was read.  dst is then left as it was."""
    return _core.compress_file(_fs(src), _fs(dst))


def expand_file(src: _StrPath, dst: _StrPath) -> int:
    """Expands the compressed file src into dst, which gets src's DOS date
    and time, and returns dst's length.  BadDataError for a file that is no
    compressed file or is corrupt, LimitError when it would expand to 2 GiB
    or more, OSError when src changed while it was read; dst is then left
    as it was."""
    return _core.expand_file(_fs(src), _fs(dst))
