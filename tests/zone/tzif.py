"""Zone files (TZif, RFC 9636) read apart from the reader under test: the transitions and types
of a file's last data block, its footer, and its first block alone as a file of version 1."""

import struct

HEADER = 44


def _counts(data, at):
    if data[at:at + 4] != b"TZif":
        raise ValueError("no TZif header")
    return data[at + 4], struct.unpack(">6l", data[at + 20:at + HEADER])


def _block_size(counts, time_size):
    is_ut, is_std, leap, time, types, chars = counts
    return time * (time_size + 1) + types * 6 + chars + leap * (time_size + 4) + is_std + is_ut


class Zone:
    """`transitions`: (time, type) in the file's order; `types`: (offset, is_dst, designation);
    `footer`: the rule after the data, None in version 1."""

    def __init__(self, data):
        version, counts = _counts(data, 0)
        self.first_block_end = HEADER + _block_size(counts, 4)
        at, size = 0, 4
        if version != 0:
            at, size = self.first_block_end, 8
            version, counts = _counts(data, at)
        self.version = version
        is_ut, is_std, leap, time, types, chars = counts
        at += HEADER
        times = struct.unpack(f">{time}{'l' if size == 4 else 'q'}", data[at:at + time * size])
        at += time * size
        indices = data[at:at + time]
        at += time
        infos = [struct.unpack(">lBB", data[at + 6 * i:at + 6 * i + 6]) for i in range(types)]
        at += 6 * types
        names = data[at:at + chars]
        at += chars + leap * (size + 4) + is_std + is_ut
        self.types = [(offset, dst, names[index:names.index(b"\0", index)].decode())
                      for offset, dst, index in infos]
        self.transitions = [(t, self.types[i]) for t, i in zip(times, indices)]
        self.footer = data[at:].strip(b"\n").decode() if version != 0 else None

    def type_at(self, t):
        """The type the data says is in force at `t` (the last of several transitions at one
        instant); before the first transition, the first type."""
        in_force = self.types[0]
        for time, type_ in self.transitions:
            if time > t:
                break
            in_force = type_
        return in_force


def version_one(data):
    """A version-2+ file's first block as a file of its own, as zic wrote files before version 2:
    the same header with the version byte 0, and the 32-bit data, which a fat file fills."""
    return data[:4] + b"\0" + data[5:Zone(data).first_block_end]
