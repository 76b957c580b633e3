#!/usr/bin/python3
"""An rpm file's parts, read by the file format's layout: its lead (96 bytes), its signature
header (padded to 8 bytes) and the header and payload that the signature covers.

rpmfile.py unsigned RPM: writes the rpm's lead, header and payload to standard output, its
signature header left out: what a rebuild of the same sources must match byte for byte, whatever
key signed it and when (rpmsign --delsign leaves a header that depends on the signature it
removed)."""

import sys

LEAD = 96
# A header's start: its magic and version (3 + 1 bytes), 4 reserved, then the entry count and
# the size of its data, each 4 bytes big-endian; each entry 16 bytes.
PREAMBLE = 16
ENTRY = 16


def unsigned(data):
    """The rpm `data` without its signature header."""
    if data[:4] != b"\xed\xab\xee\xdb" or data[LEAD:LEAD + 3] != b"\x8e\xad\xe8":
        raise ValueError("not an rpm file")
    entries = int.from_bytes(data[LEAD + 8:LEAD + 12], "big")
    size = int.from_bytes(data[LEAD + 12:LEAD + 16], "big")
    end = LEAD + PREAMBLE + ENTRY * entries + size
    return data[:LEAD] + data[end + (-end) % 8:]


def main(args):
    if len(args) != 2 or args[0] != "unsigned":
        sys.exit("usage: rpmfile.py unsigned RPM")
    with open(args[1], "rb") as file:
        data = file.read()
    try:
        sys.stdout.buffer.write(unsigned(data))
    except ValueError as error:
        sys.exit(f"rpmfile.py: {args[1]}: {error}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
