"""The Library class, its member records and its member streams."""

from __future__ import annotations

import io
import os
import random
import shutil
import tempfile
import threading
import time
import weakref

from . import _core
from ._core import BadLibraryError

# The streams read and write through buffers of this size: the core's own.
BUFFER_SIZE = 1 << 20
# A member stream of up to this many bytes is read whole at its first read:
# that costs less than a run of the core on a thread of its own.
_WHOLE_AT_ONCE = 1 << 20

_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def fold(name: str) -> str:
    """The name as the tool's selection compares it: letters A to Z in lower
    case, every other character as it is."""
    return name.translate(_ASCII_LOWER)


def fs(path) -> bytes:
    return os.fsencode(os.fspath(path))


def _dos_date_time(date: int, time_: int) -> tuple:
    return (1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time_ >> 11, (time_ >> 5) & 0x3F, (time_ & 0x1F) * 2)


class LibraryInfo:
    """One member of a library, as its header describes it (as ZipInfo).

    LibraryInfo(filename="NoName", date_time=(1980, 1, 1, 0, 0, 0))

    makes the record of a member to write (Library.writestr, Library.open
    with mode "w"): its name and its date and time.  The records a library
    lists have every attribute filled in:

    filename       the member's name (str)
    date_time      (year, month, day, hour, minute, second) of its DOS stamp
    file_size      its size in bytes
    compress_size  the bytes it takes in the library
    method         'stored' (kept as it is) or 'lzw' (compressed)
    header_offset  where its header stands in the library (-1: not in one)
    damage         None for a sound member, else what is wrong with it
                   ('name stands twice in the library', ...)
    """

    __slots__ = ("filename", "date_time", "file_size", "compress_size", "method", "header_offset", "damage")

    def __init__(self, filename: str = "NoName", date_time: tuple = (1980, 1, 1, 0, 0, 0)) -> None:
        self.filename = filename
        self.date_time = tuple(date_time)
        self.file_size = 0
        self.compress_size = 0
        self.method = "lzw"
        self.header_offset = -1
        self.damage = None

    @classmethod
    def _from_record(cls, record: tuple) -> "LibraryInfo":
        """The record as HeldLibrary.records gives it: (name, size, packed
        size, method, DOS date, DOS time, header offset, damage)."""
        info = cls.__new__(cls)
        (info.filename, info.file_size, info.compress_size, info.method, date, time_, info.header_offset,
         info.damage) = record
        info.date_time = _dos_date_time(date, time_)
        return info

    def is_dir(self) -> bool:
        """False: a library holds files only (as ZipInfo.is_dir)."""
        return False

    def __repr__(self) -> str:
        damage = f" damage={self.damage!r}" if self.damage else ""
        return (f"<LibraryInfo filename={self.filename!r} method={self.method!r} "
                f"file_size={self.file_size} compress_size={self.compress_size}{damage}>")


def check_member_name(name: str) -> str:
    """The name as it will be stored (A to Z in lower case); ValueError when
    it can be no member's name."""
    if not isinstance(name, str) or not _core.is_member_name(name):
        raise ValueError(f"{name!r} is no member name: a plain 8.3 name (1 to 8 characters, optionally a dot "
                         "and 1 to 3 more; no directory, no second dot) that code page 437 can hold")
    return fold(name)


def _mtime_of(date_time: tuple) -> float:
    if len(date_time) != 6 or not 1980 <= date_time[0] <= 2107:
        raise ValueError(f"date_time {date_time!r}: a member's date is (year, month, day, hour, minute, "
                         "second) of the years 1980 to 2107")
    return time.mktime((*date_time, 0, 0, -1))


class RawReader(io.RawIOBase):
    """A raw stream of the core's bytes, read whole in the core's buffer size
    (not the default 8 KiB): one call of the core per buffer."""

    def readable(self) -> bool:
        return True

    def readall(self) -> bytes:
        out = bytearray()
        piece = bytearray(BUFFER_SIZE)
        while True:
            n = self.readinto(piece)
            if not n:
                return bytes(out)
            out += memoryview(piece)[:n]


class _MemberRaw(RawReader):
    """A member's bytes as a raw stream that can seek: forward by reading on,
    backward by starting the expansion again (as zipfile's member streams)."""

    def __init__(self, held, info: LibraryInfo) -> None:
        super().__init__()
        self._held = held
        self._info = info
        self.name = info.filename
        self._pos = 0
        self._whole = None          # a small member, read at once
        self._run = None            # a large member's run of the core

    def seekable(self) -> bool:
        return True

    def tell(self) -> int:
        return self._pos

    def _check(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed stream")

    def readinto(self, buffer) -> int:
        self._check()
        size = self._info.file_size
        if size <= _WHOLE_AT_ONCE:
            if self._whole is None:
                self._whole = self._held.read(self._info.header_offset, size)
            n = max(0, min(len(buffer), size - self._pos))
            memoryview(buffer).cast("B")[:n] = self._whole[self._pos:self._pos + n]
        else:
            if self._run is None:
                self._run = _core.MemberReader(self._held, self._info.header_offset, size)
            n = self._run.readinto(buffer)
        self._pos += n
        return n

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check()
        size = self._info.file_size
        target = {io.SEEK_SET: 0, io.SEEK_CUR: self._pos, io.SEEK_END: size}[whence] + offset
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        target = min(target, size)
        if target < self._pos and self._run is not None:
            self._run.close()           # back: the expansion starts again
            self._run = None
            self._pos = 0
        if self._whole is not None or size <= _WHOLE_AT_ONCE:
            self._pos = target
            return target
        piece = bytearray(min(BUFFER_SIZE, target - self._pos))
        while self._pos < target:
            if not self.readinto(memoryview(piece)[:target - self._pos]):
                break
        return self._pos

    def close(self) -> None:
        if not self.closed and self._run is not None:
            self._run.close()
        super().close()


class _MemberWriter(io.RawIOBase):
    """A member's bytes as they are written, kept beside the library until it
    is written (Library.open with mode "w")."""

    def __init__(self, library: "Library", stored: str, path: str, mtime: float) -> None:
        super().__init__()
        self._library = library
        self._stored = stored
        self._path = path
        self._mtime = mtime
        self._file = io.FileIO(path, "w")
        self.name = stored

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        if self.closed:
            raise ValueError("I/O operation on closed stream")
        return self._file.write(data)

    def close(self) -> None:
        if self.closed:
            return
        try:
            self._file.close()
            os.utime(self._path, (self._mtime, self._mtime))
            self._library._staged(self._stored, self._path, self)
        finally:
            super().close()


class Library:
    """A VONDAPI library, read or written as zipfile.ZipFile does.

    Library(file, mode="r", *, workers=None)

    file is the library's path, or a binary file object: a readable and
    seekable one to read ("r", "a"), a writable one to write ("w", "x",
    "a").  Modes:

      "r"  read an existing library
      "w"  write a new library, replacing what stood at the name
      "x"  write a new library; FileExistsError when the name is taken
      "a"  add to a library (made by the first update when missing)

    A Library reads the library as it was when it was opened: it holds the
    file open until close(), so that an update by another process, which
    puts a new library at the name, changes nothing it reads (a snapshot).
    Its own updates (add, delete, and the members written) reopen the new
    library.

    Members written with write(), writestr() and open(name, "w") are
    written into the library together, by one update, at close() or before
    the next call that reads the library, whichever comes first.  A new
    library ("w", "x") takes its name only then, whole.  A with block that
    ends with an exception drops the members it wrote and not yet written.

    workers is how many threads the core may use to extract, test and add
    (None: one for each CPU this process may run on, as the vond tool
    does; 1: the calling thread alone).  The results are the same for any
    number.  Raises BadLibraryError when the file is no library, and
    OSError when it can't be opened.
    """

    def __init__(self, file, mode: str = "r", *, workers=None) -> None:
        if mode not in ("r", "w", "x", "a"):
            raise ValueError("Library requires mode 'r', 'w', 'x' or 'a'")
        if workers is None:
            workers = len(os.sched_getaffinity(0))
        if workers < 1:
            raise ValueError("workers must be 1 or more")
        self.mode = mode
        self._workers = workers
        self._closed = False
        self._lock = threading.RLock()
        self._held = None
        self._records: list = []       # as HeldLibrary.records gives them
        self._infos: list = []          # the LibraryInfo of each, made when first asked for
        self._last: dict = {}           # folded name -> index of its last member
        self._pending: dict = {}        # stored name -> the file that becomes the member
        self._writers: set = set()
        self._stage = None              # where members written are kept until they are
        self._fileobj = None
        self._fresh = mode in ("w", "x")    # the library at the name is still to be made
        if isinstance(file, (str, bytes, os.PathLike)):
            self.filename = os.fspath(file)
            self._path = fs(file)
            if mode == "x" and os.path.lexists(self._path):
                raise FileExistsError(17, os.strerror(17), self.filename)
        else:
            self._fileobj = file
            self.filename = getattr(file, "name", None)
            self._stage = tempfile.mkdtemp(prefix="vond.")
            self._cleanup = weakref.finalize(self, shutil.rmtree, self._stage, True)
            self._path = fs(os.path.join(self._stage, "library.vnd"))
            try:
                with open(self._path, "wb") as copy:
                    if mode in ("r", "a"):
                        file.seek(0)
                        shutil.copyfileobj(file, copy, BUFFER_SIZE)
                    if copy.tell() == 0 and mode != "r":
                        copy.write(_core.new_library_header())     # a new library
            except BaseException:
                self._cleanup()
                raise
            self._fresh = False
        if mode in ("r", "a"):
            self._open(missing_ok=mode == "a" and self._fileobj is None)

    # -- the library held open -------------------------------------------

    def _open(self, missing_ok: bool = False) -> None:
        try:
            held = _core.HeldLibrary(self._path)
        except FileNotFoundError:
            if not missing_ok:
                raise
            held = None
        records, last = held.records() if held is not None else ([], {})
        # Reads in flight keep the library they began on: the one replaced
        # is closed once the last of them lets it go.
        self._held = held
        self._records = records
        self._infos = [None] * len(records)
        self._last = last

    def _info(self, index: int) -> LibraryInfo:
        info = self._infos[index]
        if info is None:
            info = self._infos[index] = LibraryInfo._from_record(self._records[index])
        return info

    def _check_open(self) -> None:
        if self._closed:
            raise ValueError("Attempt to use a closed library")

    def _check_writable(self, what: str) -> None:
        self._check_open()
        if self.mode == "r":
            raise ValueError(f"{what}() requires mode 'w', 'x' or 'a'")

    def _reading(self) -> None:
        """Before a read: open, and the members written so far in place."""
        self._check_open()
        if self._pending:
            with self._lock:
                self._commit()

    def _found(self, member) -> LibraryInfo:
        """The member's record: a record of this library as it is, or the
        last member whose name matches, letter case aside."""
        if isinstance(member, LibraryInfo):
            name = member.filename
            index = self._last.get(fold(name)) if isinstance(name, str) else None
            if index is not None and self._info(index).header_offset != member.header_offset:
                # An earlier member of a name that stands twice.
                for i in range(index):
                    if self._info(i).header_offset == member.header_offset and self._info(i).filename == name:
                        return self._info(i)
            member = name
        else:
            index = self._last.get(fold(member)) if isinstance(member, str) else None
        if index is None:
            raise KeyError(f"There is no member named {member!r} in the library")
        return self._info(index)

    # -- reading ----------------------------------------------------------

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, kind, value, trace) -> None:
        if kind is not None and self.mode != "r":
            # A block that failed writes nothing: what it wrote is dropped.
            with self._lock:
                self._pending.clear()
                self._writers.clear()
                self._fresh = False
        self.close()

    def __repr__(self) -> str:
        state = " [closed]" if self._closed else ""
        return f"<vondapi.Library filename={self.filename!r} mode={self.mode!r}{state}>"

    def namelist(self) -> list:
        """The members' names, in library order."""
        self._reading()
        return [record[0] for record in self._records]

    def infolist(self) -> list:
        """A LibraryInfo for each member, in library order."""
        self._reading()
        return [self._info(i) for i in range(len(self._records))]

    def getinfo(self, name: str) -> LibraryInfo:
        """The LibraryInfo of the member.  Names match as the tool's do,
        letter case aside; of a name that stands twice, the last member (the
        one read() and extraction give).  KeyError when there is none."""
        self._reading()
        return self._found(name)

    def read(self, name) -> bytes:
        """The bytes of the member (a name or a LibraryInfo), whole.

        Raises KeyError when no member has the name, and BadLibraryError when
        the member is damaged (its header is, or it can't be read to exactly
        its size).
        """
        self._reading()
        info = self._found(name)
        return self._held.read(info.header_offset, info.file_size)

    def open(self, name, mode: str = "r"):
        """The member as a binary stream (as ZipFile.open).

        Mode "r": a readable, seekable stream that expands as it is read;
        only its buffers are in memory, whatever the member's size.  A seek
        backwards starts the expansion again.  A damaged member raises
        BadLibraryError by the time its end is read.  For text, wrap it:
        io.TextIOWrapper(lib.open(name), encoding="cp437").

        Mode "w": a writable binary stream whose bytes become the member
        `name` (a str or a LibraryInfo with its date_time) once it is closed;
        the library is written as the class says.
        """
        if mode == "w":
            return self._open_writer(name)
        if mode not in ("r", "rb"):
            raise ValueError("open() requires mode 'r' or 'w'")
        self._reading()
        info = self._found(name)
        return io.BufferedReader(_MemberRaw(self._held, info), buffer_size=BUFFER_SIZE)

    def extract(self, member, path=None, *, overwrite: bool = False) -> str:
        """Writes the member into the directory path (default: the current
        one; made when missing) under its name, with its date and time, and
        returns the path of the new file.

        Without overwrite, a file that stands at the name is left alone and
        FileExistsError raised; with it, the file is replaced (never written
        through a symbolic link).  The file appears only once complete.
        """
        self._reading()
        info = self._found(member)
        self.extractall(path, [info], overwrite)
        where = os.fsdecode(os.fspath(path)) if path is not None else os.getcwd()
        return os.path.join(where, info.filename)

    def extractall(self, path=None, members=None, overwrite: bool = False) -> None:
        """Writes every member (or those named in members) into the
        directory path (default: the current one; made when missing).

        Without overwrite, nothing is written when a file stands at any of
        the names (FileExistsError).  A damaged member (a name that stands
        twice too) raises BadLibraryError once the others are written.
        """
        self._reading()
        where = os.fsdecode(os.fspath(path)) if path is not None else os.getcwd()
        if members is None:
            names: list = []
            wanted = self.namelist()
        else:
            names = [self._found(m).filename for m in members]
            wanted = names
        if not overwrite and os.path.isdir(where):
            # One listing of the directory, not a look at every name.
            standing = set(os.listdir(where))
            for name in wanted:
                if name in standing:
                    raise FileExistsError(17, os.strerror(17), os.path.join(where, name))
        os.makedirs(where, exist_ok=True)
        if self._held is None or (members is not None and not names):
            return
        self._held.extract(names, fs(where), overwrite, self._workers)

    def printdir(self, file=None) -> None:
        """Prints a table of the members to file (default: sys.stdout), as
        ZipFile.printdir: name, date and time, size."""
        print("%-46s %19s %12s" % ("File Name", "Modified    ", "Size"), file=file)
        for info in self.infolist():
            date = "%d-%02d-%02d %02d:%02d:%02d" % info.date_time[:6]
            print("%-46s %s %12d" % (info.filename, date, info.file_size), file=file)

    def testlib(self):
        """Reads every member to its end, the compressed ones expanded to
        nowhere, and returns the name of the first one that is damaged, or
        None when the whole library is sound (as ZipFile.testzip).

        Damage that belongs to no member (a header cut short after the last
        one, headers of zeros) raises BadLibraryError.
        """
        self._reading()
        return self._held.test(self._workers) if self._held is not None else None

    # -- writing ----------------------------------------------------------

    def _stage_dir(self) -> str:
        if self._stage is None:
            self._stage = tempfile.mkdtemp(prefix="vond.")
            self._cleanup = weakref.finalize(self, shutil.rmtree, self._stage, True)
        return self._stage

    def _member_of(self, arcname_or_info):
        if isinstance(arcname_or_info, LibraryInfo):
            return check_member_name(arcname_or_info.filename), _mtime_of(arcname_or_info.date_time)
        return check_member_name(arcname_or_info), time.time()

    def _staged(self, stored: str, path: str, writer=None) -> None:
        with self._lock:
            self._writers.discard(writer)
            self._pending[stored] = path

    def _staged_path(self, stored: str) -> str:
        # A member written twice before it is written: the later bytes win.
        return os.path.join(self._stage_dir(), stored)

    def writestr(self, arcname_or_info, data) -> None:
        """Writes data (bytes, or str in UTF-8) as the member arcname (a str,
        or a LibraryInfo whose date_time the member gets; else it is dated
        now).  The name must be a plain 8.3 name (ValueError); it is stored
        with A to Z in lower case.  Needs mode "w", "x" or "a"."""
        self._check_writable("writestr")
        stored, mtime = self._member_of(arcname_or_info)
        if isinstance(data, str):
            data = data.encode("utf-8")
        with self._lock:
            path = self._staged_path(stored)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (mtime, mtime))
            self._staged(stored, path)

    def write(self, filename, arcname=None) -> None:
        """Writes the file filename as the member arcname (default: the
        file's own name), dated as the file is.  The file is read when the
        library is written.  Needs mode "w", "x" or "a"."""
        self._check_writable("write")
        source = os.fsdecode(os.fspath(filename))
        stored = check_member_name(os.path.basename(source) if arcname is None else arcname)
        if os.path.isdir(source):
            raise IsADirectoryError(21, os.strerror(21), source)
        os.stat(source)             # FileNotFoundError now, not at close
        with self._lock:
            # Under the member's name: a link that the update follows.
            link = self._staged_path(stored)
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(os.path.abspath(source), link)
            self._staged(stored, link)

    def _open_writer(self, name):
        self._check_writable("open")
        stored, mtime = self._member_of(name)
        with self._lock:
            raw = _MemberWriter(self, stored, self._staged_path(stored), mtime)
            self._writers.add(raw)
        return io.BufferedWriter(raw, buffer_size=BUFFER_SIZE)

    def _commit(self) -> None:
        """Writes the members written so far, by one update; a new library
        ("w", "x") takes its name now, whole."""
        args = []
        if self._pending:
            # Named by a list, whose lines are names as they stand: a member
            # name may hold '*' or '?', or begin with '@'.  New members are
            # appended the last listed first: listed from the last written,
            # they stand in the order they were written.
            listed = os.path.join(self._stage_dir(), ".members")
            with open(listed, "wb") as f:
                f.write(b"".join(fs(p) + b"\n" for p in reversed(self._pending.values())))
            args = [b"@" + fs(listed)]
        if self._fresh and self._fileobj is None:
            self._made_new(args)
        elif args:
            _core.add_files(self._path, args, self._workers)
        self._fresh = False
        self._pending.clear()
        self._open()

    def _made_new(self, args: list) -> None:
        """A new library with the members args, put at the library's name
        once complete (a file that is there is replaced, or, mode "x", kept
        with FileExistsError)."""
        directory = os.path.dirname(self._path) or b"."
        while True:
            made = os.path.join(directory, b"vond.%08x" % random.getrandbits(32))
            try:
                fd = os.open(made, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                break
            except FileExistsError:
                continue
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(_core.new_library_header())
            if args:
                _core.add_files(made, args, self._workers)
            if self.mode == "x":
                os.link(made, self._path)
                os.remove(made)
            else:
                os.replace(made, self._path)
        except BaseException:
            if os.path.lexists(made):
                os.remove(made)
            raise

    def add(self, paths) -> None:
        """Adds files as members, replacing members of the same names.

        paths is one path or a list of them, each as the vond tool takes it:
        a file's name, a DOS wildcard pattern ('notes/*.txt'), or '@' and the
        name of a file that lists names one a line.  A file's name becomes
        its member's name in lower case, stored in code page 437.  Every
        name is checked first: a missing file (FileNotFoundError), a pattern
        that matches nothing (FileNotFoundError) or a name that is no 8.3
        name or that code page 437 can't hold (ValueError) raises before
        anything is written.  The library is replaced whole once the new one
        is complete; any failure leaves it as it was.  Needs mode "w", "x"
        or "a".
        """
        self._check_writable("add")
        if isinstance(paths, (str, bytes, os.PathLike)):
            paths = [paths]
        args = [fs(p) for p in paths]
        if not args:
            raise ValueError("no files named")
        with self._lock:
            if self._pending or (self._fresh and self._fileobj is None):
                # The members written so far go first, then these, both
                # through one update of the core's each.
                self._commit()
            _core.add_files(self._path, args, self._workers)
            self._open()

    def delete(self, names) -> None:
        """Deletes the named members (KeyError, and nothing deleted, when a
        name is not a member's).  Needs mode "w", "x" or "a"."""
        self._check_writable("delete")
        if isinstance(names, (str, LibraryInfo)):
            names = [names]
        with self._lock:
            self._reading()
            stored = [self._found(n).filename for n in names]
            if not stored:
                return
            _core.delete_members(self._path, stored)
            self._open()

    def close(self) -> None:
        """Writes what was written and not yet in the library, then ends the
        use of the library (and lets go of its file)."""
        if self._closed:
            return
        with self._lock:
            if self._writers:
                raise ValueError("Can't close the library while a member is open for writing")
            try:
                if self.mode != "r" and (self._pending or self._fresh):
                    self._commit()
                if self._fileobj is not None and self.mode != "r":
                    self._held = None
                    with open(self._path, "rb") as f:
                        if self.mode == "a":
                            self._fileobj.seek(0)
                        shutil.copyfileobj(f, self._fileobj, BUFFER_SIZE)
                        if self.mode == "a":
                            self._fileobj.truncate()
            finally:
                self._closed = True
                self._held = None
                self._records, self._infos, self._last = [], [], {}
                if self._stage is not None:
                    self._cleanup()
