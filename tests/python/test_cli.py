# python3 -m vondapi, as python3 -m zipfile: -l, -t, -e, -c, and what it
# says and exits with when something fails.
import os
import subprocess
import sys

import pytest

import vondapi
from conftest import LibBytes, text


def run(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "vondapi", *args], capture_output=True, text=True,
                          env=os.environ, cwd=cwd)


def test_create_list_test_and_extract(here):
    (here / "src").mkdir()
    (here / "src" / "a.txt").write_bytes(text(5000))
    (here / "src" / "b.bin").write_bytes(b"b")
    (here / "c.txt").write_bytes(b"c")
    assert run("-c", "l.vnd", "src", "c.txt").returncode == 0
    assert vondapi.Library("l.vnd").namelist() == ["a.txt", "b.bin", "c.txt"]
    listed = run("-l", "l.vnd")
    assert listed.returncode == 0
    lines = listed.stdout.splitlines()
    assert lines[0].split() == ["File", "Name", "Modified", "Size"]
    assert [line.split()[0] for line in lines[1:]] == ["a.txt", "b.bin", "c.txt"]
    assert lines[1].split()[-1] == "5000"
    assert run("-t", "l.vnd").stdout == "Done testing\n"
    assert run("-e", "l.vnd", "out").returncode == 0
    assert {p: (here / "out" / p).read_bytes() for p in os.listdir("out")} == {
        "a.txt": text(5000), "b.bin": b"b", "c.txt": b"c"}


@pytest.mark.parametrize("args,status,says", [
    (["-t", "bad.vnd"], 1, "The following enclosed file is corrupted: 'bad.txt'\nDone testing\n"),
    (["-l", "none.vnd"], 1, "none.vnd: No such file or directory"),
    (["-l", "notlib"], 1, "damaged library"),
    (["-c", "new.vnd", "long name.txt"], 1, "8.3"),
    (["-c", "new.vnd", "missing.txt"], 1, "missing.txt"),
    ([], 2, "one of the arguments"),
])
def test_failures_say_what_and_exit_non_zero(here, args, status, says):
    LibBytes().stored("ok.txt", b"ok").member(b"L", 10, 20, "bad.txt", b"0123456789").write("bad.vnd")
    (here / "notlib").write_bytes(b"no library")
    (here / "long name.txt").write_bytes(b"x")
    r = run(*args)
    assert r.returncode == status
    assert says in r.stdout + r.stderr
    assert not os.path.exists("new.vnd"), "a failed -c leaves no library"
