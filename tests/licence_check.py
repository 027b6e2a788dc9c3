#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every tracked source names its licence in its first lines."""
import pathlib, subprocess, sys

TAG = "SPDX-License-Identifier: Apache-2.0"
SOURCES = (".cc", ".h", ".h.in", ".css", ".cmake", ".py", ".bash", ".supp", ".yml", ".yaml")
NAMES = ("CMakeLists.txt", "Makefile", ".ci/run")

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
listed = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True)
if listed.returncode != 0:
    print("licence check: not a git checkout, nothing to check")
    sys.exit(0)
missing = []
for name in listed.stdout.split():
    if name.startswith("tests/fixtures/"):
        continue
    path = root / name
    if not path.is_file() or path.is_symlink():
        continue
    head = path.read_text(encoding="utf-8", errors="replace").split("\n")[:3]
    # Scripts without a suffix are sources too.
    if not (name.endswith(SOURCES) or name.endswith(NAMES) or head[0].startswith("#!")):
        continue
    if not any(TAG in line for line in head):
        missing.append(name)
for name in missing:
    print(f"{name}: no '{TAG}' line at the top", file=sys.stderr)
sys.exit(1 if missing else 0)
