# SPDX-License-Identifier: Apache-2.0
"""cmake --install into a scratch prefix: exactly the expected files, and the
installed dravik runs from there with its own programs, the build tree
nowhere on its path; moved elsewhere as a whole it still does.

  install_check.py BUILD SOURCE BINDIR LIBEXECDIR DATADIR DOCDIR MANDIR MAN_PAGES

The *DIR arguments are the install layout's relative folders (GNUInstallDirs);
MAN_PAGES is ON when the build made the man pages.  Exit status 0 when all is
well, 1 with one line per fault."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ["nbio_toggle", "relay_tlock", "relay_wakeup", "relay_rangelock", "relay_seclock",
            "relay_wholelock", "conn_teardown", "respawn_countdown"]
EXECUTABLE = 0o111


def expected_files(source, bindir, libexecdir, datadir, docdir, mandir, man_pages):
    """(path relative to the prefix, whether it is executable), every file."""
    table = [(f"{bindir}/dravik", True)]
    table += [(f"{libexecdir}/dravik/{p}", True) for p in PROGRAMS]
    table += [
        (f"{datadir}/dravik/results.schema.json", False),
        (f"{datadir}/dravik/ansible/dravik-fleet.yml", False),
        (f"{datadir}/dravik/ansible/inventory.example.ini", False),
        (f"{datadir}/bash-completion/completions/dravik", False),
        (f"{docdir}/README.md", False),
        (f"{docdir}/LICENSE", False),
    ]
    # Every page and picture of docs/, as README.md links them.
    table += [(f"{docdir}/docs/{p.name}", False) for p in sorted((source / "docs").iterdir())
              if p.suffix in (".md", ".png")]
    if man_pages:
        for page in sorted((source / "docs" / "man").glob("*.scd")):
            name = page.name[:-len(".scd")]
            table.append((f"{mandir}/man{name[-1]}/{name}", False))
    return dict(table)


def installed_files(prefix):
    found = {}
    for path in sorted(prefix.rglob("*")):
        if path.is_dir() and not path.is_symlink():
            continue
        found[str(path.relative_to(prefix))] = bool(path.stat().st_mode & EXECUTABLE)
    return found


def run(args, cwd, **extra):
    env = {"PATH": "/usr/bin:/bin", "TMPDIR": str(cwd), "LC_ALL": "C.UTF-8"}
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=240,
                          **extra)


def check_run(prefix, bindir, libexecdir, build, work):
    """The installed dravik runs one configuration with its installed programs."""
    faults = []
    dravik = prefix / bindir / "dravik"
    programs = (prefix / libexecdir / "dravik").resolve()
    shown = run([str(dravik), "run", "--help"], work)
    if f"here: {programs})" not in shown.stdout:
        faults.append(f"{dravik} run --help does not show {programs}: {shown.stdout}")
    out = work / "installed.json"
    done = run([str(dravik), "run", "--profile", "quick", "--only", "nbio_toggle -P 1 -T 1$",
                "--duration", "5", "--min-samples", "5", "--batch", "100", "--quiet",
                "--out", str(out)], work)
    if done.returncode != 0:
        return faults + [f"{dravik} run: exit status {done.returncode}: {done.stderr}"]
    results = json.loads(out.read_text(encoding="utf-8"))
    runs = [(r.get("key"), r.get("status")) for r in results.get("runs", [])]
    if runs != [("nbio_toggle -P 1 -T 1", "ok")]:
        faults.append(f"{dravik} run: runs {runs}")
    if results.get("options", {}).get("bin") != str(programs):
        faults.append(f"{dravik} run: bin {results.get('options', {}).get('bin')}, not {programs}")
    text = out.read_text(encoding="utf-8") + done.stdout + done.stderr
    if str(build) in text:
        faults.append(f"{dravik} run: the build tree {build} is in its results or output")
    return faults


def check_alone(dravik, work):
    """A copy of dravik with no programs anywhere near needs --bin."""
    faults = []
    alone = work / "alone"
    alone.mkdir()
    shutil.copy2(dravik, alone / "dravik")
    done = run([str(alone / "dravik"), "run", "--only", "nbio_toggle -P 1 -T 1$"], work)
    if done.returncode != 2 or "name their folder with --bin" not in done.stderr:
        faults.append(f"dravik alone: exit status {done.returncode}: {done.stderr}")
    if "here: none found, so --bin is needed" not in run([str(alone / "dravik"), "run", "--help"],
                                                         work).stdout:
        faults.append("dravik alone: run --help does not say that --bin is needed")
    if run([str(alone / "dravik"), "run", "--list"], work).returncode != 0:
        faults.append("dravik alone: run --list, which runs nothing, fails")
    return faults


def main(argv):
    if len(argv) != 9:
        print(__doc__, file=sys.stderr)
        return 2
    build, source = pathlib.Path(argv[1]).resolve(), pathlib.Path(argv[2]).resolve()
    bindir, libexecdir, datadir, docdir, mandir = argv[3:8]
    want = expected_files(source, bindir, libexecdir, datadir, docdir, mandir, argv[8] == "ON")
    faults = []
    with tempfile.TemporaryDirectory(prefix="dravik-install-") as tmp:
        work = pathlib.Path(tmp)
        prefix = work / "prefix"
        done = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                              capture_output=True, text=True, timeout=240)
        if done.returncode != 0:
            print(f"cmake --install: exit status {done.returncode}: {done.stderr}")
            return 1
        got = installed_files(prefix)
        faults += [f"not installed: {p}" for p in sorted(set(want) - set(got))]
        faults += [f"installed but not expected: {p}" for p in sorted(set(got) - set(want))]
        faults += [f"{p}: executable {got[p]}, expected {want[p]}" for p in sorted(set(want) & set(got))
                   if got[p] != want[p]]
        faults += check_run(prefix, bindir, libexecdir, build, work)
        # Relocatable: the whole tree moved, the programs are found again.
        moved = work / "moved"
        os.rename(prefix, moved)
        faults += [f"moved: {f}" for f in check_run(moved, bindir, libexecdir, build, work)]
        faults += check_alone(moved / bindir / "dravik", work)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
