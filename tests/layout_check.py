#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a file of suite/ includes a header of a library it must not
use: the commands (run, compare, report, history, export) use each other never, and the
libraries below them (historydb, page, results, stats, process, cli) use no command.  A command that
only composes others (ab: run, then compare) may use those it composes.  The
link direction alone cannot show this, since every archive meets at dravik's
final link."""
import pathlib
import re
import sys

suite = pathlib.Path(sys.argv[1])

# What each folder may include from, besides itself.
below = {"cli": set(), "stats": set(), "process": set(), "results": {"process", "stats", "cli"},
         "page": {"process", "results", "cli"},
         "historydb": {"results", "process", "stats", "cli"}}
commands = {"run", "compare", "report", "history", "export"}
allowed = dict(below)
for c in commands:
    allowed[c] = set(below)  # every library below the commands
composers = {"ab": {"run", "compare"}}
for c, used in composers.items():
    allowed[c] = set(below) | used

owner = {}
for folder in allowed:
    for header in (suite / folder).glob("*.h"):
        if header.name in owner:
            sys.exit(f"{header}: a header of this name is also in {owner[header.name]}/")
        owner[header.name] = folder

faults = []
for folder in sorted(allowed):
    for source in sorted((suite / folder).glob("*")):
        if source.suffix not in (".h", ".cc"):
            continue
        for number, line in enumerate(source.read_text().splitlines(), 1):
            m = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
            if not m:
                continue
            home = owner.get(pathlib.Path(m.group(1)).name)
            if home is None or home == folder or home in allowed[folder]:
                continue
            faults.append(f"{source.relative_to(suite.parent)}:{number}: includes "
                          f"{m.group(1)} of {home}/, which {folder}/ must not use")
stray = [p.name for p in suite.glob("*.cc") if p.name != "main.cc"] + [p.name for p in suite.glob("*.h")]
for name in stray:
    faults.append(f"suite/{name}: every source but main.cc belongs in a library's folder")
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
