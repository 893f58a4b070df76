# Member names: code page 437 in the library, UTF-8 for people and on disk,
# the same names the tool shows; capitals that only a hostile library holds
# still reach their member.
import os

import pytest

import vondapi
from conftest import LibBytes


def test_code_page_437_names_are_shown_taken_and_written_in_utf8(here, tool):
    LibBytes().stored(b"caf\x82.txt", b"coffee").stored(b"\xe1eta.\x9b", b"beta").write("l.vnd")
    with vondapi.Library("l.vnd") as lib:
        names = lib.namelist()
        assert names == ["caf\u00e9.txt", "\u00dfeta.\u00a2"]
        assert names == tool("list", "-1", "l.vnd").stdout.decode("utf-8").split()
        assert lib.read("caf\u00e9.txt") == b"coffee"
        assert lib.open("\u00dfeta.\u00a2").read() == b"beta"
        lib.extractall("out")
        assert lib.extract("caf\u00e9.txt", "one") == os.path.join("one", "caf\u00e9.txt")
    assert sorted(os.listdir("out")) == sorted(names)
    assert (here / "out" / "caf\u00e9.txt").read_bytes() == b"coffee"
    assert (here / "one" / "caf\u00e9.txt").read_bytes() == b"coffee"


def test_files_named_in_utf8_are_stored_in_code_page_437(here, tool):
    (here / "caf\u00e9.txt").write_bytes(b"coffee")
    (here / "\u20ac.txt").write_bytes(b"euro")                  # no byte for it in the code page
    (here / "list").write_text("caf\u00e9.txt\n", encoding="utf-8")
    with vondapi.Library("l.vnd", "a") as lib:
        for args in ["*.txt", "\u20ac.txt"]:
            with pytest.raises(ValueError, match="\u20ac.txt"):
                lib.add(args)
            assert not os.path.exists("l.vnd"), "nothing written"
        lib.add("@list")
        assert lib.namelist() == ["caf\u00e9.txt"]
        assert lib.read("caf\u00e9.txt") == b"coffee"
    assert b"caf\x82.txt\0" in (here / "l.vnd").read_bytes()
    assert tool("list", "-1", "l.vnd").stdout.decode("utf-8").split() == ["caf\u00e9.txt"]


@pytest.mark.parametrize("given", ["UPPER.TXT", "upper.txt", "Upper.Txt"])
def test_names_match_as_the_tools_selection_letter_case_aside(here, tool, given):
    LibBytes().stored("UPPER.TXT", b"up").stored("lower.txt", b"low").stored(b"caf\x82.txt", b"c").write("l.vnd")
    with vondapi.Library("l.vnd", "a") as lib:
        assert lib.namelist() == ["UPPER.TXT", "lower.txt", "caf\u00e9.txt"]
        assert lib.read(given) == lib.open(given).read() == b"up"
        assert lib.getinfo(given).filename == "UPPER.TXT"
        assert lib.read("LOWER.TXT") == b"low"
        assert lib.read("CAF\u00e9.TXT") == b"c"
        with pytest.raises(KeyError):
            lib.read("CAF\u00c9.TXT")      # only A to Z are folded, as the tool folds them
        assert lib.extract(given, "out") == os.path.join("out", "UPPER.TXT")
        assert os.listdir("out") == ["UPPER.TXT"]
        tool("extract", "-d", "tool", "l.vnd", given)
        assert os.listdir("tool") == ["UPPER.TXT"], "the tool selects the same member"
        lib.delete(given)
        assert lib.namelist() == ["lower.txt", "caf\u00e9.txt"]
