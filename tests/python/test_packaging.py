# The module as Python packages are had: `pip install .` into a virtual
# environment, offline, and `python3 -m build --no-isolation`; what they
# install imports from there alone, with its entry points.  The wheel's
# module is built again in this build folder (up to date: nothing to do).
import json
import os
import subprocess
import sys
import tarfile
import zipfile

import pytest

SOURCE = os.environ.get("VOND_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VOND_BUILD_DIR", "")

pytestmark = pytest.mark.skipif(not BUILD or os.environ.get("VOND_SANITIZED") == "1",
                                reason="needs the build folder, and a module that loads without a sanitizer")

CHECK = r"""
import importlib.metadata, json, sys, vondapi
with vondapi.Library(sys.argv[1], "w") as lib:
    lib.writestr("a.txt", b"packaged " * 100)
print(json.dumps({"file": vondapi.__file__, "version": vondapi.__version__,
                  "meta": importlib.metadata.version("vondapi"),
                  "specs": [e.value for e in importlib.metadata.entry_points(group="fsspec.specs") if e.name == "vond"],
                  "read": vondapi.Library(sys.argv[1]).read("a.txt").decode()}))
"""


def environment():
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["VOND_CMAKE_BUILD_DIR"] = BUILD
    return env


def test_pip_installs_the_package_offline(here):
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", "venv"], check=True)
    python = str(here / "venv" / "bin" / "python")
    pip = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", SOURCE],
                         capture_output=True, text=True, env=environment())
    assert pip.returncode == 0, pip.stdout + pip.stderr
    run = subprocess.run([python, "-c", CHECK, "l.vnd"], capture_output=True, text=True, env=environment(),
                         cwd=here, check=True)
    found = json.loads(run.stdout)
    assert found["file"].startswith(str(here / "venv")), "imported from the environment"
    assert found["version"] == found["meta"]
    assert found["specs"] == ["vondapi.filesystem:LibraryFileSystem"]
    assert found["read"] == "packaged " * 100


def test_build_makes_an_sdist_and_a_wheel_without_isolation(here):
    run = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--outdir", "dist", SOURCE],
                         capture_output=True, text=True, env=environment(), cwd=here)
    assert run.returncode == 0, run.stdout + run.stderr
    made = sorted(os.listdir("dist"), key=lambda n: not n.endswith(".tar.gz"))
    assert len(made) == 2 and made[0].endswith(".tar.gz") and made[1].endswith(".whl"), made
    with tarfile.open(os.path.join("dist", made[0])) as sdist:
        names = sdist.getnames()
    top = made[0][:-len(".tar.gz")]
    assert made[1].startswith(top + "-cp")
    for needed in ("pyproject.toml", "CMakeLists.txt", "python/vondapi/__init__.py", "library/vond.h",
                   "packaging/python/vond_build.py", "PKG-INFO"):
        assert f"{top}/{needed}" in names, needed
    assert not [n for n in names if n.startswith(f"{top}/build/")], "no build folder in the sdist"
    with zipfile.ZipFile(os.path.join("dist", made[1])) as wheel:
        names = set(wheel.namelist())
        assert wheel.testzip() is None
        record = wheel.read(f"{top}.dist-info/RECORD").decode()
    assert {"vondapi/__init__.py", "vondapi/_library.py", "vondapi/py.typed", f"{top}.dist-info/METADATA",
            f"{top}.dist-info/entry_points.txt"} <= names
    assert [n for n in names if n.startswith("vondapi/_core.") and n.endswith(".so")]
    assert sorted(line.split(",")[0] for line in record.splitlines()) == sorted(names)
