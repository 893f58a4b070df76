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
