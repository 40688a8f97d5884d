#!/usr/bin/env python3
"""Writes the built-in device table text as a C++ source from device-ids.csv.

usage: gen_device_list.py device-ids.csv DeviceListText.cpp

Each CSV row (row, name, id, size) becomes one entry "[name,$id]" or
"[name,$id,size]" followed by ",". Rows must be numbered 1, 2, ... in order;
ids are written in lower case. Any malformed row stops the build.
"""
import csv
import re
import sys

NAME = re.compile(r"[A-Za-z0-9]+")
ID = re.compile(r"\$[0-9A-Fa-f]{4}(?:[0-9A-Fa-f]{4})?")
SIZE = re.compile(r"[0-9]+")


def entry(number, row):
    name, ident, size = row["name"], row["id"], row["size"]
    if row["row"] != str(number):
        raise ValueError(f"row {number}: numbered {row['row']!r}")
    if not NAME.fullmatch(name):
        raise ValueError(f"row {number}: bad name {name!r}")
    if not ID.fullmatch(ident):
        raise ValueError(f"row {number}: bad id {ident!r}")
    if size and not SIZE.fullmatch(size):
        raise ValueError(f"row {number}: bad size {size!r}")
    fields = [name, ident.lower()] + ([size] if size else [])
    return "[" + ",".join(fields) + "],"


def main(source, target):
    with open(source, newline="", encoding="ascii") as f:
        entries = [entry(i, row) for i, row in enumerate(csv.DictReader(f), start=1)]
    lines = "\n".join(f'    "{e}"' for e in entries)
    with open(target, "w", encoding="ascii") as out:
        out.write(
            "// Generated from device-ids.csv by gen_device_list.py; do not edit.\n"
            '#include "loader/DeviceTable.h"\n\n'
            "namespace loader {\n\n"
            f"// {len(entries)} entries.\n"
            "constinit const std::string_view BUILT_IN_DEVICE_LIST =\n"
            f"{lines};\n\n"
            "} // namespace loader\n"
        )


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except (OSError, ValueError, KeyError) as e:
        sys.exit(f"gen_device_list.py: {e}")
