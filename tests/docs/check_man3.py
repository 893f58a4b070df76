#!/usr/bin/env python3
"""The section-3 manual pages against the public header: every function the
header declares has a page (or a .so link to one), every prototype and
typedef a page's SYNOPSIS shows is the header's, word for word, and every
result constant a page names with its value has that value in the header.

    check_man3.py HEADER MAN3_DIR
"""
import re
import shlex
import sys
from pathlib import Path

header_path, man_dir = Path(sys.argv[1]), Path(sys.argv[2])
header = header_path.read_text()
failures = []

# The header's declarations, one a line, VONDAPI_EXPORT left out.
declared = {}
for line in header.splitlines():
    m = re.match(r"^VONDAPI_EXPORT (.+?\b(\w+)\(.*\);)$", line)
    if m:
        declared[m.group(2)] = " ".join(m.group(1).split())
    m = re.match(r"^(typedef .+\(VONDAPI_CALL \*(\w+)\)\(.*\);)$", line)
    if m:
        declared[m.group(2)] = " ".join(m.group(1).split())
values = {m.group(1): int(m.group(2)) for m in re.finditer(r"#define (VOND_\w+) \((-?\d+)\)", header)}
values.update({m.group(1): int(m.group(2)) for m in re.finditer(r"#define (VOND_\w+) (\d+)\b", header)})

def page_of(name):
    path = man_dir / f"{name}.3"
    if not path.exists():
        return None
    text = path.read_text()
    m = re.match(r"\.so man3/(\S+)\.3\s*$", text)
    return (man_dir / f"{m.group(1)}.3").read_text() if m else text

# Upper-case aliases of the ELF build share the pages of their functions.
for name in declared:
    if name.isupper() and name != "WEP":
        continue
    if page_of(name) is None:
        failures.append(f"{name}: declared in the header, no page {name}.3")

for page in sorted(man_dir.glob("*.3")):
    text = page.read_text()
    if text.startswith(".so "):
        target = man_dir / (text.split()[1].split("/")[-1])
        if not target.exists():
            failures.append(f"{page.name}: .so to a page that does not exist")
        continue
    synopsis = re.search(r"^\.SH SYNOPSIS\n(.*?)^\.SH ", text, re.S | re.M)
    if not synopsis:
        failures.append(f"{page.name}: no SYNOPSIS")
        continue
    for line in synopsis.group(1).splitlines():
        if not line.startswith(".BI "):
            continue
        shown = " ".join("".join(shlex.split(line[4:])).split())
        m = re.search(r"\b(\w+)\(", shown.replace("(VONDAPI_CALL *", "(VONDAPI_CALL *")) if "typedef" not in shown \
            else re.search(r"\*(\w+)\)", shown)
        name = m.group(1) if m else None
        if name not in declared:
            failures.append(f"{page.name}: {shown}: the header declares no {name}")
        elif declared[name] != shown:
            failures.append(f"{page.name}: shows  {shown}\n  header: {declared[name]}")
    for m in re.finditer(r"\.BR (VOND_\w+) \" \(\\-?(\d+)\)\"", text):
        sign = -1 if "\\-" in m.group(0) else 1
        name, value = m.group(1), sign * int(m.group(2))
        if values.get(name) != value:
            failures.append(f"{page.name}: {name} ({value}); the header: {values.get(name)}")
    for name in set(re.findall(r"\b(VOND_[A-Z_]+)\b", text)):
        if not re.search(rf"\b{name}\b", header):
            failures.append(f"{page.name}: {name} is not in the header")

for f in failures:
    print("check_man3:", f)
sys.exit(1 if failures else 0)
