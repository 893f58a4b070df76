"""The members of a library as an fsspec file system, protocol "vond".

fsspec finds it by its entry point (group "fsspec.specs"), so that every
tool built on fsspec (pandas, Dask) reads members by URL, the member first
and the library after "::":

    import pandas
    frame = pandas.read_csv("vond://data.csv::archive/tables.vnd")

    import dask.bag
    lines = dask.bag.read_text("vond://*.TXT::archive/docs.vnd")

Names and patterns match as the vond tool's do: DOS wildcards ("*", "?"),
letters A to Z regardless of case.  The file system is read-only, and reads
the library as it was when the file system was made (see Library).  Any
URL fsspec can open may stand after "::" ("vond://a.txt::s3://bucket/x.vnd");
a library on a remote file system is read whole into a local copy first.
"""

import os

import fsspec
from fsspec.archive import AbstractArchiveFileSystem
from fsspec.utils import infer_storage_options

from . import _core
from ._library import Library

__all__ = ["LibraryFileSystem"]


class LibraryFileSystem(AbstractArchiveFileSystem):
    """A library's members as a flat, read-only fsspec file system.

    LibraryFileSystem(fo, mode="r", target_protocol=None, target_options=None)

    fo is the library: a path or URL (opened with fsspec when it is not a
    local path), or an open binary file object.
    """

    protocol = "vond"
    root_marker = ""
    cachable = False

    def __init__(self, fo="", mode="r", target_protocol=None, target_options=None, **kwargs):
        super().__init__(**kwargs)
        if mode != "r":
            raise ValueError("a vond:// file system is read-only: mode 'r'")
        self._opened = None
        if isinstance(fo, (str, os.PathLike)):
            fo = os.fspath(fo)
            where = infer_storage_options(fo)
            protocol = target_protocol or where["protocol"]
            if protocol in ("file", "local"):
                self.library = Library(where["path"] if "://" in fo else fo)
            else:
                self._opened = fsspec.open(fo, "rb", protocol=target_protocol, **(target_options or {}))
                self.library = Library(self._opened.__enter__())
        else:
            self.library = Library(fo)
        self.dir_cache = None

    @classmethod
    def _strip_protocol(cls, path):
        # Member names stand at the root: there are no directories.
        return super()._strip_protocol(path).lstrip("/")

    def _get_dirs(self):
        if self.dir_cache is None:
            self.dir_cache = {
                info.filename: {"name": info.filename, "size": info.file_size, "type": "file",
                                "date_time": info.date_time, "method": info.method,
                                "compress_size": info.compress_size}
                for info in self.library.infolist()
            }

    def info(self, path, **kwargs):
        self._get_dirs()
        path = self._strip_protocol(path)
        if path in ("", "/"):
            return {"name": "", "size": 0, "type": "directory"}
        try:
            return self.dir_cache[self.library.getinfo(path).filename]
        except KeyError:
            raise FileNotFoundError(path) from None

    def glob(self, path, **kwargs):
        """The members whose names match the DOS pattern, letter case
        aside, in library order."""
        pattern = self._strip_protocol(path)
        return [name for name in self.library.namelist() if _core.dos_match(pattern, name)]

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None, **kwargs):
        if mode != "rb":
            raise ValueError("a vond:// file system is read-only: mode 'rb'")
        return self.library.open(self._strip_protocol(path))

    def close(self):
        """Lets go of the library."""
        self.library.close()
        if self._opened is not None:
            self._opened.__exit__(None, None, None)
