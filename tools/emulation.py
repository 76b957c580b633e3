#!/usr/bin/python3
"""Which programs this machine runs itself, asked in one place, and how the others run.

An amd64 kernel may run no 32-bit x86 code (a build option, or a virtual machine's setting):
Debian's `arch-test -n i386` tells, and its answer is asked here once a process. The setting
CORVASIL_EMULATE_I386=1 makes the answer no on any machine, so that the emulated roads can be
tried where 32-bit code runs too. Where it is no, i386 programs run under qemu-i386 like every
other foreign program: named in front of the program, or, for whole systems of a foreign
architecture (those mmdebstrap makes to install a package in), through binfmt_misc in a user and
mount namespace of their own (run_with_binfmt), which Linux 6.7 and later give a binfmt_misc of
its own; the i386 package's cross build runs under a handler there that refuses i386 programs,
as such a machine does. The machine's own handlers are never touched. What such a namespace
cannot do (make device nodes, as piuparts does) runs in an emulated machine
(tools/run-in-machine).

emulation.py runs-i386: prints whether this machine runs i386 programs itself, and why not;
exits 0 for yes, 1 for no."""

import functools
import os
import subprocess
import sys
import time

SETTING = "CORVASIL_EMULATE_I386"
# An i386 program or shared object: magic, class, data, version, type 2 or 3, machine 3.
I386_MATCH = (r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:"
              r"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff")
HANDLERS = {
    # Debian's qemu-user-static registers no i386 handler on amd64, which runs i386 programs
    # itself where the kernel lets it. F alone: the interpreter is opened once, so chroots have
    # it, and qemu opens the program itself (given it as a descriptor, by O or C, qemu takes
    # descriptor 0 for none when standard input is closed, and the program reads its own file
    # as input).
    "i386": f":qemu-i386:M::{I386_MATCH}:/usr/bin/qemu-i386-static:F",
    # No i386 program runs, as on a machine that runs no 32-bit x86 code: each starts false in
    # its place, looked up in the program's own root when it starts (no F).
    "no-i386": f":no-i386:M::{I386_MATCH}:/bin/false:",
}


@functools.cache
def i386_answer():
    """(whether this machine runs i386 programs itself, the reason where it does not)."""
    if os.environ.get(SETTING, "") not in ("", "0"):
        return False, f"{SETTING} is set"
    try:
        result = subprocess.run(["arch-test", "-n", "i386"], capture_output=True, text=True,
                                timeout=60)
    except FileNotFoundError:
        return False, "arch-test is not installed (tools/install-test-deps installs it)"
    if result.returncode != 0:
        return False, "this kernel runs no 32-bit x86 code (arch-test -n i386)"
    return True, None


def runs_i386():
    return i386_answer()[0]


def own_processor(target):
    """Whether the build matrix's `target` is for this x86-64 machine's processor: its own
    architecture and i386, its 32-bit mode, which it runs itself where its kernel lets it."""
    return target.qemu == "native" or target.debian == "i386"


def runs_natively(target):
    """Whether this machine runs the build matrix's `target`'s programs itself."""
    return target.qemu == "native" or (own_processor(target) and runs_i386())


def handler(name):
    """binfmt_misc's registration line for qemu-NAME-static, or HANDLERS' NAME."""
    if name in HANDLERS:
        return HANDLERS[name]
    with open(f"/usr/lib/binfmt.d/qemu-{name}.conf") as file:
        return file.read().strip()


# Registers the handlers, then runs the command, once its namespace's ids are mapped.
BINFMT_SCRIPT = """read _
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
printf '%s\\n' "$CORVASIL_BINFMT_HANDLERS" | while IFS= read -r line; do
  printf '%s' "$line" >/proc/sys/fs/binfmt_misc/register
done
exec "$@"
"""


def run_with_binfmt(command, emulators, timeout, **options):
    """`command` run where programs of other processors run under qemu-NAME-static, for each NAME
    of `emulators`: in a user namespace of its own that maps every id to itself, and a mount
    namespace holding binfmt handlers that it and its children alone see (the machine registers
    none, and must not: a cross build that could run its programs would be tainted). `options`
    go to subprocess.Popen; standard output and error are captured unless they say otherwise."""
    options = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **options}
    env = {**options.pop("env", os.environ),
           "CORVASIL_BINFMT_HANDLERS": "\n".join(handler(name) for name in emulators)}
    process = subprocess.Popen(["unshare", "--user", "--mount", "--propagation", "private", "--",
                                "sh", "-ec", BINFMT_SCRIPT, "sh", *command],
                               stdin=subprocess.PIPE, env=env, **options)
    try:
        ours, deadline = os.readlink("/proc/self/ns/user"), time.monotonic() + 60
        while os.readlink(f"/proc/{process.pid}/ns/user") == ours:
            if time.monotonic() > deadline:
                raise AssertionError("unshare made no user namespace")
            time.sleep(0.01)
        for name in ("uid_map", "gid_map"):
            with open(f"/proc/{process.pid}/{name}", "w") as file:
                file.write("0 0 4294967295\n")
        stdout, stderr = process.communicate(b"\n", timeout=timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)


@functools.cache
def why_no_private_binfmt():
    """Empty where run_with_binfmt works here, or why it does not (a kernel before 6.7 mounts
    no binfmt_misc in a user namespace; a container may not make one)."""
    try:
        result = run_with_binfmt(["true"], ["i386"], 60)
    except (OSError, AssertionError, subprocess.TimeoutExpired) as error:
        return str(error)
    lines = result.stderr.decode(errors="replace").strip().splitlines()
    return "" if result.returncode == 0 else (lines or [f"status {result.returncode}"])[-1]


def main(args):
    if args != ["runs-i386"]:
        sys.exit("usage: emulation.py runs-i386")
    runs, reason = i386_answer()
    print("yes" if runs else f"no: {reason}")
    return 0 if runs else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
