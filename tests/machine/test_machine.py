"""tools/run-in-machine as its caller sees it, in two boots: a command's standard output and
standard error come back apart and byte for byte, with its status, its folder and environment;
what it writes in a share is on the host, and what it writes in a scratch folder, in memory, is
not; a command that hangs is ended at --timeout, with no qemu left behind. KVM where /dev/kvm
opens, else TCG."""

import os
import subprocess
import tempfile
import time
import unittest

TOOL = os.path.join(os.environ["CORVASIL_SOURCE_DIR"], "tools", "run-in-machine")
# Room for a boot under TCG on a busy machine.
LIMIT = 900


def run_in_machine(share, *args, timeout=LIMIT):
    began = time.monotonic()
    result = subprocess.run([TOOL, "--share", share, *args], cwd=share, capture_output=True,
                            env={**os.environ, "CORVASIL_PROBE": "probe value"},
                            timeout=timeout)
    return result, time.monotonic() - began


def qemus_of(share):
    """The qemu processes that share the folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                line = file.read()
        except OSError:
            continue
        if b"qemu-system" in line and share.encode() in line:
            found.append(pid)
    return found


class Machine(unittest.TestCase):
    booted = None

    def setUp(self):
        self.share = tempfile.mkdtemp(prefix="corvasil-machine-test-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.share])

    def test_streams_status_folder_environment_share_and_scratch(self):
        script = ("seq 1 100000; printf 'out\\r\\n\\000\\377'; printf 'err\\n' >&2; pwd; "
                  "echo \"$CORVASIL_PROBE\"; printf '\\001tail' >&2; "
                  "printf written >made; printf lost >scratch/file; stat -f -c %T scratch; "
                  "stat -c '%u %a' scratch; exit 3")
        scratch = os.path.join(self.share, "scratch")
        result, seconds = run_in_machine(self.share, "--scratch", scratch, "--",
                                         "sh", "-c", script)
        Machine.booted = seconds
        numbers = "".join(f"{n}\n" for n in range(1, 100001)).encode()
        self.assertEqual(result.stderr, b"err\n\001tail")
        self.assertEqual(result.stdout,
                         numbers + b"out\r\n\0\377" + f"{self.share}\nprobe value\ntmpfs\n"
                         f"{os.getuid()} 755\n".encode())
        self.assertEqual(result.returncode, 3)
        with open(os.path.join(self.share, "made"), "rb") as file:
            self.assertEqual(file.read(), b"written")
        self.assertEqual(os.listdir(scratch), [])

    def test_timeout_ends_a_command_that_hangs(self):
        # Twice the first run's time and more: the command runs, then hangs.
        limit = round(2 * (Machine.booted or 120) + 15)
        result, seconds = run_in_machine(self.share, "--timeout", str(limit), "--",
                                         "sh", "-c", "echo hanging; exec sleep 86400")
        self.assertEqual(result.returncode, 124)
        self.assertEqual(result.stdout, b"hanging\n")
        self.assertEqual(result.stderr.decode(),
                         f"run-in-machine: sh ran out of time ({limit:g} s); "
                         "the machine was stopped\n")
        self.assertLess(seconds, limit + 30)
        self.assertEqual(qemus_of(self.share), [])


if __name__ == "__main__":
    unittest.main()
