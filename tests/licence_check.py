#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every tracked source names its licence in its first lines.  The sources
are git's list where git and a checkout are there; else (a minimal machine
without git, an unpacked tree) the tree itself, less what .gitignore names."""
import fnmatch, os, pathlib, subprocess, sys

TAG = "SPDX-License-Identifier: Apache-2.0"
SOURCES = (".cc", ".h", ".h.in", ".css", ".cmake", ".py", ".bash", ".supp", ".yml", ".yaml")
NAMES = ("CMakeLists.txt", "Makefile", ".ci/run")

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")


def ignore_rules():
    """The top .gitignore's patterns as (pattern, anchored, folders only);
    enough for this repository's own, which has no negations."""
    rules = []
    gitignore = root / ".gitignore"
    if not gitignore.is_file():
        return rules
    for line in gitignore.read_text(encoding="utf-8", errors="replace").splitlines():
        line = line.strip()
        if not line or line.startswith("#") or line.startswith("!"):
            continue
        folders_only = line.endswith("/")
        line = line.rstrip("/")
        anchored = "/" in line
        rules.append((line.lstrip("/"), anchored, folders_only))
    return rules


def ignored(relative, is_folder, rules):
    for pattern, anchored, folders_only in rules:
        if folders_only and not is_folder:
            continue
        target = relative if anchored else relative.rsplit("/", 1)[-1]
        if fnmatch.fnmatchcase(target, pattern):
            return True
    return False


def walked():
    rules = ignore_rules()
    names = []
    for folder, folders, files in os.walk(root):
        base = pathlib.Path(folder).relative_to(root).as_posix()
        prefix = "" if base == "." else base + "/"
        folders[:] = sorted(f for f in folders
                            if f != ".git" and not ignored(prefix + f, True, rules))
        names += [prefix + f for f in sorted(files)
                  if f != ".git" and not ignored(prefix + f, False, rules)]
    return names


def tracked():
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True,
                                text=True)
    except FileNotFoundError:
        return None
    return listed.stdout.split("\n") if listed.returncode == 0 else None


names = tracked()
if names is None:
    names = walked()
missing = []
for name in names:
    if not name or name.startswith("tests/fixtures/"):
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
