# SPDX-License-Identifier: Apache-2.0
"""Reads a Google Benchmark JSON file as the CI charting tools do and prints
what they would chart, one row per line: name, run_type, value, unit.

  read_gbench.py FILE

Checks by structure the fields those readers take: the context (date,
host_name, executable, num_cpus, mhz_per_cpu, cpu_scaling_enabled, caches,
load_avg, library_build_type) and each benchmark (name, run_name, run_type,
repetitions, threads, iterations, real_time, cpu_time, time_unit; and
repetition_index for an iteration, aggregate_name for an aggregate).  Exit
status 1 with a line per fault."""
import json
import sys

CONTEXT = {"date": str, "host_name": str, "executable": str, "num_cpus": int,
           "mhz_per_cpu": (int, float), "cpu_scaling_enabled": bool, "caches": list,
           "load_avg": list, "library_build_type": str}
ROW = {"name": str, "run_name": str, "run_type": str, "repetitions": int, "threads": int,
       "iterations": int, "real_time": (int, float), "cpu_time": (int, float), "time_unit": str}
UNITS = {"ns", "us", "ms", "s"}


def kind_ok(value, kinds):
    # bool is an int in Python; a count must not be one.
    if isinstance(value, bool) and kinds is not bool:
        return False
    return isinstance(value, kinds)


def main(path):
    faults, rows = [], []
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    context = doc.get("context")
    if not isinstance(context, dict):
        faults.append("no context object")
        context = {}
    for field, kinds in CONTEXT.items():
        if field not in context or not kind_ok(context[field], kinds):
            faults.append(f"context.{field}: missing or of the wrong kind")
    if context.get("library_build_type") not in ("release", "debug"):
        faults.append("context.library_build_type is neither release nor debug")
    benchmarks = doc.get("benchmarks")
    if not isinstance(benchmarks, list):
        faults.append("no benchmarks list")
        benchmarks = []
    for i, b in enumerate(benchmarks):
        for field, kinds in ROW.items():
            if field not in b or not kind_ok(b[field], kinds):
                faults.append(f"benchmarks[{i}].{field}: missing or of the wrong kind")
        if b.get("time_unit") not in UNITS:
            faults.append(f"benchmarks[{i}].time_unit: not one of {sorted(UNITS)}")
        if b.get("run_type") == "iteration":
            if not kind_ok(b.get("repetition_index"), int):
                faults.append(f"benchmarks[{i}].repetition_index: missing")
        elif b.get("run_type") == "aggregate":
            name = b.get("aggregate_name")
            if name not in ("median", "mean"):
                faults.append(f"benchmarks[{i}].aggregate_name: {name!r}")
            elif b.get("name") != f"{b.get('run_name')}_{name}":
                faults.append(f"benchmarks[{i}].name is not run_name_{name}")
        else:
            faults.append(f"benchmarks[{i}].run_type: {b.get('run_type')!r}")
        if not faults:
            rows.append(f"{b['name']}\t{b['run_type']}\t{b['real_time']:.6g}\t{b['time_unit']}")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    for row in rows:
        print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
