# The vond:// file system of fsspec, found by its entry point: members by
# URL for fsspec, pandas and Dask; names and patterns as the tool's.
import io
import pickle

import fsspec
import pytest

import vondapi
from conftest import LibBytes, text


@pytest.fixture
def lib(here):
    csv = b"name,count\nalpha,1\nbeta,2\n"
    LibBytes().stored("TABLE.CSV", csv).compressed("notes.txt", text(4000, seed=3)).stored("other.dat", b"\0" * 9) \
        .compressed("more.txt", b"line one\nline two\n").write("docs.vnd")
    return here / "docs.vnd"


def test_fsspec_opens_members_by_url(lib):
    assert fsspec.get_filesystem_class("vond").__name__ == "LibraryFileSystem"
    with fsspec.open("vond://notes.txt::docs.vnd", "rb") as f:
        assert f.read() == text(4000, seed=3)
    with fsspec.open("vond://NOTES.TXT::docs.vnd", "rt", encoding="ascii") as f:
        assert f.readline() == text(4000, seed=3).decode().splitlines(True)[0]
    with fsspec.open("vond://table.csv::file://" + str(lib), "rb") as f:
        assert f.read(4) == b"name"
    fs = fsspec.filesystem("vond", fo=str(lib))
    assert sorted(fs.ls("", detail=False)) == ["TABLE.CSV", "more.txt", "notes.txt", "other.dat"]
    assert fs.info("other.dat")["size"] == 9
    assert fs.glob("*.TXT") == ["notes.txt", "more.txt"]
    assert sorted(fs.glob("*.*")) == sorted(fs.ls("", detail=False))
    assert fs.glob("?ABLE.*") == ["TABLE.CSV"]
    assert fs.cat("more.txt") == b"line one\nline two\n"
    with pytest.raises(FileNotFoundError):
        fs.info("none.txt")
    again = pickle.loads(pickle.dumps(fs))
    assert again.cat("other.dat") == b"\0" * 9
    with pytest.raises(ValueError):
        fs.open("new.txt", "wb")


def test_a_library_from_a_file_object(lib):
    fs = fsspec.filesystem("vond", fo=io.BytesIO(lib.read_bytes()))
    assert fs.cat("TABLE.CSV").startswith(b"name,count")


def test_pandas_and_dask_read_members(lib):
    pandas = pytest.importorskip("pandas")
    frame = pandas.read_csv("vond://table.csv::docs.vnd")
    assert list(frame["count"]) == [1, 2]
    import dask.bag
    lines = dask.bag.read_text("vond://*.TXT::docs.vnd").compute(scheduler="sync")
    assert lines == ["line one\n", "line two\n"] + text(4000, seed=3).decode().splitlines(True)
