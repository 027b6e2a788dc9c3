# SPDX-License-Identifier: Apache-2.0
"""The fleet playbook (contrib/ansible) on this machine under several
inventory names, each with a local connection and measured one after the
other: each name's run in a folder of its own, its results file fetched to
results/<name>/ and added to the one history database; a host that cannot be
reached or cannot run dravik is named at the end and stops no other.

  fleet_check.py DRAVIK SOURCE

DRAVIK is the dravik to run, on the "hosts" and on the controller alike;
SOURCE the source tree, or the folder that holds the playbook and its
example inventory (an installed package's share/dravik/ansible).
Exit status 0 when all is well, 1 with one line per fault, 77 (skipped) when
ansible-playbook is not installed, unless DRAVIK_CI is set: CI installs it.
Everything is written in a temporary folder, removed at the end."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
KEY = "nbio_toggle -P 1 -T 1"
# Port 1 of 127.0.0.1: refused at once, so the host is unreachable quickly.
UNREACHABLE = "ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=1"

RUN_OPTIONS = ["--profile", "quick", "--only", f"^{KEY}$", "--quiet"]
# Port 1 of 127.0.0.1: refused at once, so the host is unreachable quickly.
UNREACHABLE = "ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=1"
# Every run outlives a millisecond: dravik run exits 1, its file written.
TIMING_OUT = "dravik_run_options='" + json.dumps(RUN_OPTIONS + ["--timeout", "0.001"]) + "'"

# hosts: inventory name -> its extra host variables, in inventory order (the
# broken ones first, so that the good one after them shows the play went on).
# serial: hosts measured at once; remote_root: dravik_remote_root, in the
# scratch folder; gathered: the names whose file must reach
# the database -> the status of its one run; failed: the names not gathered
# -> the task the last play must blame.
CASES = [
    {
        "what": "two names for this machine",
        "hosts": {"fleet-a": "", "fleet-b": ""},
        "serial": 1,
        # The default folder on each host, ~/dravik-fleet, with HOME in the
        # scratch folder.
        "remote_root": None,
        "gathered": {"fleet-a": "ok", "fleet-b": "ok"},
        "failed": {},
    },
    {
        "what": "an unreachable host, one without dravik, one timing out, then a good one",
        "hosts": {
            "fleet-gone": UNREACHABLE,
            "fleet-nodravik": "dravik_path=/nonexistent/dravik",
            "fleet-slow": TIMING_OUT,
            "fleet-c": "",
        },
        # The unreachable host and the one without dravik make one batch
        # of their own, which must not end the play.
        "serial": 2,
        "remote_root": "hosts",
        "gathered": {"fleet-slow": "timeout", "fleet-c": "ok"},
        "failed": {"fleet-gone": "Stop here when the host cannot be reached",
                   "fleet-nodravik": "dravik run"},
    },
]


def run(argv, cwd, env):
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=150)


def ansible_env(scratch):
    # An empty configuration of its own, none of the user's or the machine's,
    # and every file Ansible writes (temporary, async status, SSH control
    # sockets, retry files: none) kept in the scratch folder.
    config = scratch / "ansible.cfg"
    config.write_text("[defaults]\n")
    return dict(os.environ, PWD=str(scratch), ANSIBLE_CONFIG=str(config),
                ANSIBLE_HOME=str(scratch / "ansible-home"),
                ANSIBLE_LOCAL_TEMP=str(scratch / "ansible-tmp"),
                ANSIBLE_REMOTE_TEMP=str(scratch / "ansible-tmp"),
                ANSIBLE_ASYNC_DIR=str(scratch / "ansible-async"),
                ANSIBLE_SSH_CONTROL_PATH_DIR=str(scratch / "ansible-cp"),
                ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_HOST_KEY_CHECKING="False",
                ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", TMPDIR=str(scratch))


def check_example(source, scratch, env):
    example = run(["ansible-inventory", "-i", str(source / "inventory.example.ini"),
                   "--list"], scratch, env)
    if example.returncode != 0:
        return [f"ansible-inventory on the example: status {example.returncode}: {example.stderr}"]
    hostvars = json.loads(example.stdout)["_meta"]["hostvars"]
    if not hostvars or any(not isinstance(v.get("dravik_run_options"), list)
                           for v in hostvars.values()):
        return [f"example inventory: dravik_run_options not a list on every host: {hostvars}"]
    return []


def check_case(case, dravik, source, scratch, env):
    what = case["what"]
    faults = []
    inventory = scratch / "inventory.ini"
    # dravik_path and dravik_run_options as group variables, so that a host
    # variable can override them (an -e value would win over both).
    inventory.write_text(
        "[dravik_hosts]\n" +
        "".join(f"{n} {v if 'ansible_connection=' in v else 'ansible_connection=local ' + v}\n"
                for n, v in case["hosts"].items()) +
        f"\n[dravik_hosts:vars]\nansible_python_interpreter={sys.executable}\n"
        f"dravik_path={dravik}\ndravik_run_options={json.dumps(RUN_OPTIONS)}\n")
    variables = {
        "dravik_controller_path": str(dravik),
        "dravik_serial": case["serial"],
        "dravik_poll_interval": 1,
    }
    if case["remote_root"]:
        hosts_dir = scratch / case["remote_root"]
        variables["dravik_remote_root"] = str(hosts_dir)
    else:
        env = dict(env, HOME=str(scratch / "home"))
        hosts_dir = scratch / "home/dravik-fleet"
    played = run(["ansible-playbook", "-i", str(inventory),
                  str(source / "dravik-fleet.yml"), "-e", json.dumps(variables)],
                 scratch, env)
    output = played.stdout + played.stderr
    gathered = case["gathered"]
    unclean = [n for n, status in gathered.items() if status != "ok"]
    if (played.returncode == 0) != (not case["failed"] and not unclean):
        faults.append(f"{what}: ansible-playbook status {played.returncode}:\n{output}")
    if case["failed"] or unclean:
        said = [f"gathered {len(gathered)} of {len(case['hosts'])} host(s)",
                f"dravik run exited 1, its file gathered: {', '.join(unclean) or 'none'}"]
        said += [f"{name} ({task}:" for name, task in case["failed"].items()]
    else:
        said = [f"gathered {len(gathered)} host(s): {', '.join(gathered)}"]
    for words in said:
        if words not in output:
            faults.append(f"{what}: the last play does not say {words!r}:\n{output}")

    # Each name ran in its own folder, and its one file reached its own
    # folder on the controller, the same bytes; a failed host left nothing.
    fetched = {}
    for name in case["hosts"]:
        on_host = sorted((hosts_dir / name).glob("*.json"))
        got = sorted((scratch / "results" / name).glob("*.json"))
        if name not in gathered:
            if got:
                faults.append(f"{what}: {name} failed, yet files were fetched: {got}")
            continue
        if len(on_host) != 1 or len(got) != 1:
            faults.append(f"{what}: {name}: files on the host {on_host}, fetched {got}: one each")
            continue
        if on_host[0].read_bytes() != got[0].read_bytes():
            faults.append(f"{what}: {name}: fetched file differs from {on_host[0]}")
        results = json.loads(got[0].read_text())
        runs = [(r["key"], r["status"]) for r in results["runs"]]
        if runs != [(KEY, gathered[name])]:
            faults.append(f"{what}: {name}: runs {runs}, expected {[(KEY, gathered[name])]}")
        fetched[str(got[0])] = name

    # Ansible starts the play again for each batch of `serial` hosts (the
    # results files' times, to the second, cannot tell a sub-second run's
    # order).
    batches = output.count("PLAY [Measure each host")
    expected = -(-len(case["hosts"]) // case["serial"])
    if batches != expected:
        faults.append(f"{what}: {batches} batch(es) of hosts with serial {case['serial']}, "
                      f"expected {expected}:\n{output}")

    db = scratch / "results/history.sqlite"
    if not db.exists():
        return faults + [f"{what}: no database at {db}"]
    listed = run([str(dravik), "history", "list", "--db", str(db), "--format", "json"], scratch,
                 env)
    if listed.returncode != 0:
        return faults + [f"{what}: history list: status {listed.returncode}: {listed.stderr}"]
    rows = json.loads(listed.stdout)
    in_db = sorted(fetched.get(r["file"], r["file"]) for r in rows)
    if in_db != sorted(gathered):
        faults.append(f"{what}: the database holds runs of {in_db}, expected {sorted(gathered)}")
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
    given = pathlib.Path(sys.argv[2]).resolve()
    source = given / "contrib/ansible" if (given / "contrib/ansible").is_dir() else given
    faults = []
    with tempfile.TemporaryDirectory(prefix="dravik-fleet-") as top:
        top = pathlib.Path(top)
        faults += check_example(source, top, ansible_env(top))
        for i, case in enumerate(CASES):
            scratch = top / f"case{i}"
            scratch.mkdir()
            faults += check_case(case, dravik, source, scratch, ansible_env(scratch))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
