# The README's Python example, run as it stands: it prints what the README
# says it prints.
import os
import re
import subprocess
import sys

README = os.path.join(os.environ.get("VOND_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "README.md")


def test_the_readme_example_prints_what_the_readme_shows(here):
    with open(README, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"```python\n(.*?)```\n\nprints\n\n```\n(.*?)```", text, re.S)
    assert found, "the README has a Python example and its output"
    code, shown = found.groups()
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ, check=True)
    assert run.stdout == shown


def test_the_readme_says_where_a_build_puts_the_module():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    said = re.findall(r"PYTHONPATH=build/(\w+)/python /usr/bin/python3.*# bash (scripts/\w+\.sh) made it", text)
    assert ("demo", "scripts/demo.sh") in said and ("release", "scripts/test.sh") in said
    with open(os.path.join(os.path.dirname(README), "scripts", "demo.sh"), encoding="utf-8") as f:
        demo = f.read()
    assert "-B build/demo" in demo and "vondapi_python vondapi_python_files" in demo
    assert "PYTHONPATH=build/demo/python /usr/bin/python3 -m vondapi -l" in demo
    build = os.environ.get("VOND_BUILD_DIR")
    if build:
        import vondapi
        assert vondapi.__file__ == os.path.join(build, "python", "vondapi", "__init__.py")
