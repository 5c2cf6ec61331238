#!/usr/bin/env python3
# Reads a CSV file as spreadsheets do (a UTF-8 byte-order mark first, RFC 4180 quoting) and prints
# each record as a JSON array of its fields, one record a line, for the test to compare.
import csv
import io
import json
import sys

with open(sys.argv[1], encoding="utf-8", newline="") as f:
    data = f.read()
if not data.startswith("\ufeff"):
    sys.exit("no byte-order mark")
for row in csv.reader(io.StringIO(data[1:], newline=""), strict=True):
    print(json.dumps(row, ensure_ascii=True))
