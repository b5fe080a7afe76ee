# Reads a delimited export with Python's csv module and prints its rows as JSON, so the tests
# check the files against an independent CSV reader. Usage: read_delimited.py FILE DELIMITER
import csv
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    if f.read(1) == "\ufeff":
        sys.exit("file starts with a byte-order mark")
    f.seek(0)
    rows = list(csv.reader(f, delimiter=sys.argv[2], strict=True))
json.dump(rows, sys.stdout, ensure_ascii=False)
