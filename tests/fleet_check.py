"""The fleet playbook (contrib/ansible) on this machine under two inventory
names, both with a local connection and measured one after the other: each
name's run in a folder of its own, its results file fetched to
results/<name>/ and added to the one history database.

  fleet_check.py DRAVIK SOURCE

DRAVIK is the dravik to run, on the "hosts" and on the controller alike.
Exit status 0 when all is well, 1 with one line per fault, 77 (skipped) when
ansible-playbook is not installed, unless DRAVIK_CI is set: CI installs it."""
import csv
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
NAMES = ["fleet-a", "fleet-b"]
KEY = "nbio_toggle -P 1 -T 1"


def run(argv, cwd, env):
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=110)


def check(dravik, source, scratch):
    faults = []
    playbook = source / "contrib/ansible/dravik-fleet.yml"
    # An empty configuration of its own: none of the user's or the machine's.
    config = scratch / "ansible.cfg"
    config.write_text("[defaults]\n")
    env = dict(os.environ, PWD=str(scratch), ANSIBLE_HOME=str(scratch / "ansible-home"),
               ANSIBLE_LOCAL_TEMP=str(scratch / "ansible-tmp"),
               ANSIBLE_REMOTE_TEMP=str(scratch / "ansible-tmp"),
               ANSIBLE_ASYNC_DIR=str(scratch / "ansible-async"), ANSIBLE_NOCOLOR="1",
               ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_CONFIG=str(config),
               TMPDIR=str(scratch))

    # The example inventory must at least parse, with the variables it shows.
    example = run(["ansible-inventory", "-i", str(source / "contrib/ansible/inventory.example.ini"),
                   "--list"], scratch, env)
    if example.returncode != 0:
        return [f"ansible-inventory on the example: status {example.returncode}: {example.stderr}"]
    hostvars = json.loads(example.stdout)["_meta"]["hostvars"]
    if not hostvars or any(not isinstance(v.get("dravik_run_options"), list)
                           for v in hostvars.values()):
        faults.append(f"example inventory: dravik_run_options not a list on every host: {hostvars}")

    inventory = scratch / "inventory.ini"
    inventory.write_text(
        "[dravik_hosts]\n" + "".join(f"{n} ansible_connection=local\n" for n in NAMES) +
        f"\n[dravik_hosts:vars]\nansible_python_interpreter={sys.executable}\n")
    variables = {
        "dravik_path": str(dravik),
        "dravik_controller_path": str(dravik),
        "dravik_run_options": ["--profile", "quick", "--only", f"^{KEY}$", "--quiet"],
        "dravik_remote_root": str(scratch / "hosts"),
        "dravik_serial": 1,
        "dravik_poll_interval": 1,
    }
    played = run(["ansible-playbook", "-i", str(inventory), str(playbook),
                  "-e", json.dumps(variables)], scratch, env)
    if played.returncode != 0:
        return faults + [f"ansible-playbook: status {played.returncode}:\n{played.stdout}"
                         f"{played.stderr}"]
    if f"gathered {len(NAMES)} host(s)" not in played.stdout:
        faults.append(f"the last play does not say both hosts were gathered:\n{played.stdout}")

    # Each name ran in its own folder, and its one file reached its own
    # folder on the controller, the same bytes.
    windows = []
    for name in NAMES:
        on_host = sorted((scratch / "hosts" / name).glob("*.json"))
        fetched = sorted((scratch / "results" / name).glob("*.json"))
        if len(on_host) != 1 or len(fetched) != 1:
            faults.append(f"{name}: files on the host {on_host}, fetched {fetched}: one each")
            continue
        if on_host[0].read_bytes() != fetched[0].read_bytes():
            faults.append(f"{name}: fetched file differs from {on_host[0]}")
        results = json.loads(fetched[0].read_text())
        runs = [(r["key"], r["status"]) for r in results["runs"]]
        if runs != [(KEY, "ok")]:
            faults.append(f"{name}: runs {runs}, not the one --only allows")
        windows.append((results["started"], results["ended"], name))

    # serial 1: the second host starts only after the first has ended.
    windows.sort()
    if len(windows) == 2 and windows[1][0] < windows[0][1]:
        faults.append(f"runs overlap though serial is 1: {windows}")

    listed = run([str(dravik), "history", "list", "--db", str(scratch / "results/history.sqlite"),
                  "--format", "csv"], scratch, env)
    if listed.returncode != 0:
        return faults + [f"history list: status {listed.returncode}: {listed.stderr}"]
    rows = list(csv.DictReader(io.StringIO(listed.stdout)))
    folders = sorted(pathlib.Path(r["file"]).parent.name for r in rows)
    if folders != NAMES:
        faults.append(f"history: runs from {folders}, expected one from each of {NAMES}")
    if len({r["sha256"] for r in rows}) != len(rows):
        faults.append(f"history: two rows of one file: {rows}")
    return faults


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    if shutil.which("ansible-playbook") is None:
        if os.environ.get("DRAVIK_CI"):
            print("ansible-playbook is not installed, and CI needs it (apt-get install ansible-core)")
            return 1
        print("ansible-playbook is not installed (apt-get install ansible-core): skipped")
        return SKIPPED
    dravik = pathlib.Path(sys.argv[1]).resolve()
    source = pathlib.Path(sys.argv[2]).resolve()
    with tempfile.TemporaryDirectory(prefix="dravik-fleet-") as scratch:
        faults = check(dravik, source, pathlib.Path(scratch))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
