#!/usr/bin/python3
"""The build matrix (packaging/matrix), read by its columns' names: one Target a line, whose
fields are named by the matrix's header, None where the matrix says -; and the other tables of
its shape (tests/groups: which build runs which test group), read the same way.

matrix.py rows [--where COLUMN | COLUMN=VALUE | COLUMN!=VALUE]... --columns NAME,...: prints the
named columns of each row that passes every --where (COLUMN alone: it has a value), one row a
line, fields separated by a space, - for none; for shell callers."""

import argparse
import collections
import os
import re
import shlex
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MATRIX = os.path.join(TOP, "packaging", "matrix")
GROUPS = os.path.join(TOP, "tests", "groups")


def table(path):
    """(the header's column names, the rows) of a table of the matrix's shape, None in a row
    where its field says -."""
    with open(path) as file:
        header, *lines = [shlex.split(line) for line in file
                          if line.strip() and not line.startswith("#")]
    return header, [[None if field == "-" else field for field in line] for line in lines]


def targets():
    header, lines = table(MATRIX)
    target = collections.namedtuple("Target", header)
    return [target(*line) for line in lines]


def groups():
    """tests/groups, one dict a row from its column names (which name presets) to its fields."""
    header, lines = table(GROUPS)
    return [dict(zip(header, line)) for line in lines]


def emulated():
    """The targets whose programs run under qemu here."""
    return [target for target in targets() if target.qemu not in (None, "native")]


def packaged():
    return [target for target in targets() if target.package]


def portable():
    return [target for target in targets() if target.portable]


def rpm_packaged():
    """The targets whose portable program ships as an rpm too."""
    return [target for target in targets() if target.rpm]


def pacman_packaged():
    """The targets whose portable program ships as a pacman package too."""
    return [target for target in targets() if target.pacman]


def condition(text):
    """(column, operator, value) of a --where: COLUMN, COLUMN=VALUE or COLUMN!=VALUE."""
    match = re.fullmatch(r"([a-z_]+)(?:(!?=)(.*))?", text)
    if not match:
        raise ValueError(f"not a condition: {text}")
    return match.groups()


def passes(target, where):
    column, operator, value = where
    field = getattr(target, column)
    if operator is None:
        return field is not None
    return (field == value) == (operator == "=")


def main(args):
    parser = argparse.ArgumentParser(prog="matrix.py")
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("rows")
    listing.add_argument("--where", action="append", default=[])
    listing.add_argument("--columns", required=True)
    options = parser.parse_args(args)
    columns = options.columns.split(",")
    try:
        conditions = [condition(text) for text in options.where]
    except ValueError as error:
        parser.error(str(error))
    known = targets()[0]._fields
    for name in columns + [column for column, _, _ in conditions]:
        if name not in known:
            parser.error(f"no column {name} in {MATRIX}")
    for target in targets():
        if all(passes(target, where) for where in conditions):
            print(" ".join(getattr(target, column) or "-" for column in columns))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
