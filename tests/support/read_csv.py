# SPDX-License-Identifier: Apache-2.0
"""Reads a CSV file with Python's csv module, strictly, and prints its rows
as a JSON list of lists, so that a test can compare them cell by cell."""
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, strict=True))
json.dump(rows, sys.stdout)
