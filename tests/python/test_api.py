# The module's face: what help() shows, docstrings on everything public, and
# type stubs that name exactly what the compiled part holds.
import ast
import os
import pydoc

import vondapi
from vondapi import _core


def test_every_public_name_is_documented():
    for name in vondapi.__all__:
        obj = getattr(vondapi, name)
        assert obj.__doc__ and obj.__doc__.strip(), name
        if isinstance(obj, type) and not issubclass(obj, Exception):
            for attr, member in vars(obj).items():
                if not attr.startswith("_") and callable(member):
                    assert member.__doc__, f"{name}.{attr}"


def test_help_reads_like_a_standard_library_page():
    page = pydoc.render_doc(vondapi, renderer=pydoc.plaintext)
    for heading in ("NAME", "DESCRIPTION", "CLASSES", "FUNCTIONS"):
        assert f"\n{heading}\n" in page, heading
    assert "vondapi - Read and write VONDAPI libraries and compressed files." in page
    for name in vondapi.__all__:
        assert name in page, name
    assert "class Library(builtins.object)" in page
    assert 'Library(file, mode="r", *, workers=None)' in page


def test_the_stubs_name_what_the_compiled_part_holds():
    with open(os.path.join(os.path.dirname(vondapi.__file__), "_core.pyi")) as f:
        tree = ast.parse(f.read())
    stubbed = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            stubbed.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            stubbed.add(node.target.id)
    compiled = {n for n in dir(_core) if not n.startswith("_")}
    assert {n for n in stubbed if not n.startswith("_")} == compiled
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    for name, node in classes.items():
        if issubclass(getattr(_core, name), Exception):
            continue
        methods = {m.name for m in node.body if isinstance(m, ast.FunctionDef) and not m.name.startswith("__")}
        assert methods == {m for m in dir(getattr(_core, name)) if not m.startswith("_")}, name


def test_infos_read_like_zipinfo(here):
    from conftest import LibBytes
    LibBytes().member(b"S", 3, 3, "a.txt", b"abc", date=0x2A43, time=0x20A3).write("l.vnd")
    info = vondapi.Library("l.vnd").getinfo("a.txt")
    assert (info.filename, info.file_size, info.compress_size, info.method) == ("a.txt", 3, 3, "stored")
    assert info.date_time == (2001, 2, 3, 4, 5, 6)
    assert not info.is_dir()
    assert repr(info) == "<LibraryInfo filename='a.txt' method='stored' file_size=3 compress_size=3>"
