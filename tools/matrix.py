"""The build matrix (packaging/matrix), read for the Python tools and tests: one Target a line."""

import collections
import os

MATRIX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "packaging",
                      "matrix")
Target = collections.namedtuple(
    "Target", "triple debian processor package built portable qemu cpu musl")


def targets():
    with open(MATRIX) as file:
        rows = [line.split() for line in file if line.strip() and not line.startswith("#")]
    return [Target(*(None if field == "-" else field for field in row)) for row in rows]


def emulated():
    """The targets whose programs run under qemu here."""
    return [target for target in targets() if target.qemu]


def packaged():
    return [target for target in targets() if target.package]


def portable():
    return [target for target in targets() if target.portable]

