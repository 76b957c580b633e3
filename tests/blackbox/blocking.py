"""Whether a process is blocked reading its standard input, told on any Linux architecture."""

import time


def _system_call(pid):
    """The fields of /proc/PID/syscall: number, six arguments, stack and program counter; or
    one word ("running") when the process is not in a system call."""
    try:
        with open(f"/proc/{pid}/syscall") as file:
            return file.read().split()
    except OSError:
        return []


def blocked_reading_stdin(pid, count=None, settle=0.02):
    """True when the process sits in a system call on descriptor 0 (of `count` bytes, if given)
    and is still in that very call a moment later. Each architecture numbers read differently,
    so the call is known by its arguments; seeing it twice rules out a passing call such as an
    mmap whose first argument is also 0."""
    fields = _system_call(pid)
    if len(fields) < 4 or fields[1] != "0x0":
        return False
    if count is not None and int(fields[3], 16) != count:
        return False
    time.sleep(settle)
    return _system_call(pid) == fields
