"""Every stream fault, one row each, and input that must not make memory grow."""

import os
import pty
import resource
import signal
import subprocess
import tempfile
import tty
import unittest

from harness import (BEFORE_THE_DATE, Case, ERROR_LINE_SIZE, EXIT_FAILURE, NATIVE,
                     NO_WAIT_TIMEOUT, WINE, WRAPPER, assert_error_line, assert_todays_transcript,
                     base_env, command, program_today, run, todays_transcripts,
                     transcripts_between, wait_until_reading)

# What a row expects on standard output.
TRANSCRIPT = "transcript"
TRANSCRIPT_AND_ERROR = "transcript and error line"
UNSEEN = "unseen"  # the bytes go where the test cannot read them back

LONG_LINE = b"x" * 100_000 + b"\n" + b"rest\n" * 100

# (name, standard input, standard output, status, output, offset of standard input afterwards)
# Input: bytes for a file, or "closed", "directory", "write-only", "endless" (a pipe never
# written), "enter" (a pipe given a line feed once the program waits).
# The offset shows how far input was read: whole 128-byte reads, None where it has none.
ROWS = [
    ("input closed", "closed", "file", EXIT_FAILURE, TRANSCRIPT_AND_ERROR, None),
    ("input a directory", "directory", "file", EXIT_FAILURE, TRANSCRIPT_AND_ERROR, None),
    ("input write-only", "write-only", "file", EXIT_FAILURE, TRANSCRIPT_AND_ERROR, None),
    ("input empty", b"", "file", 0, TRANSCRIPT, 0),
    ("input without line feed", b"no end", "file", 0, TRANSCRIPT, 6),
    ("input binary with NULs", b"\0\x01\xfe\xff\0" * 40 + b"\n" + b"\0" * 200, "file", 0,
     TRANSCRIPT, 256),
    ("input several lines", b"first\nsecond\n" + b"x" * 300, "file", 0, TRANSCRIPT, 128),
    ("input ctrl+z", b"ab\x1a" + b"x" * 200 + b"\n", "file", 0, TRANSCRIPT, 128),
    ("input carriage return alone", b"ab\r" + b"x" * 200 + b"\n" + b"y" * 100, "file", 0,
     TRANSCRIPT, 256),
    ("input very long first line", LONG_LINE, "file", 0, TRANSCRIPT, 100_096),
    ("output closed", "endless", "closed", EXIT_FAILURE, UNSEEN, None),
    ("output /dev/full", b"line\n", "/dev/full", EXIT_FAILURE, UNSEEN, 0),
    ("output /dev/null", b"line\n", "/dev/null", 0, UNSEEN, 5),
    ("output pipe without reader from the start", b"line\n", "pipe gone", EXIT_FAILURE,
     UNSEEN, 5),
    ("output pipe whose reader leaves at the prompt", "enter", "pipe leaves", EXIT_FAILURE,
     UNSEEN, None),
    ("terminal hangs up at the prompt", "terminal", "terminal", EXIT_FAILURE, UNSEEN, None),
]

# Rows that Wine cannot show as Windows would; the native program still runs them.
WINE_CANNOT_SHOW = {
    name: "Wine takes a closed standard descriptor for files of its own"
    for name in ("input closed", "output closed")
}


class Faults(Case):
    def test_matrix(self):
        for name, stdin, stdout, status, output, offset in ROWS:
            with self.subTest(name):
                if WINE and name in WINE_CANNOT_SHOW:
                    self.skipTest(WINE_CANNOT_SHOW[name])
                result = run_row(self, stdin, stdout)
                self.assertEqual(result.status, status)
                self.assertEqual(result.stderr, b"", "standard error must stay empty")
                if output == TRANSCRIPT:
                    assert_todays_transcript(self, result.output)
                elif output == TRANSCRIPT_AND_ERROR:
                    assert_todays_transcript(self, result.output[:-ERROR_LINE_SIZE])
                    assert_error_line(self, result.output)
                if offset is not None:
                    self.assertEqual(result.offset, offset)


    @unittest.skipIf(WINE, "a file-size limit is the POSIX kernel's; Windows has none")
    def test_file_that_takes_part_of_the_output_and_refuses_the_rest_is_a_failure(self):
        # The file takes 50 of the transcript's 89 bytes in the close's write; the write of the
        # rest then fails, and so does the error line's.
        limit = 50

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        with tempfile.TemporaryFile() as out:
            process = subprocess.run(command(), stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.PIPE, env=base_env(),
                                     preexec_fn=limit_file_size, timeout=NO_WAIT_TIMEOUT)
            out.seek(0)
            written = out.read()
        self.assertEqual(process.stderr, b"", "standard error must stay empty")
        self.assertEqual(process.returncode, EXIT_FAILURE)
        self.assertIn(written, {whole[:limit] for whole in todays_transcripts()})


    @unittest.skipIf(WINE, "a file-size limit is the POSIX kernel's; Windows has none")
    @unittest.skipIf(WRAPPER, "the wrapper, not the program, decides what the signal does")
    def test_file_size_limit_is_a_refused_write_not_the_end_of_the_process(self):
        # As a shell user meets it, with the signal's default disposition in place of the one
        # Python gives its children: the file takes nothing, neither the transcript when the
        # close hands it over nor the error line after it.
        def default_disposition():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)

        with tempfile.TemporaryFile() as out:
            process = subprocess.run(["bash", "-c", 'ulimit -f 0 && exec "$@"', "bash",
                                      *command()], stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.PIPE, env=base_env(),
                                     preexec_fn=default_disposition, timeout=NO_WAIT_TIMEOUT)
            out.seek(0)
            written = out.read()
        self.assertEqual((process.returncode, written, process.stderr), (EXIT_FAILURE, b"", b""))


def line_ends(data):
    """Where each whole-line prefix of `data` ends, the empty one included."""
    return [0] + [at + 2 for at in range(len(data)) if data[at:at + 2] == b"\r\n"]


class RowResult:
    status = None
    output = None
    offset = None
    stderr = None


def run_row(test, stdin_kind, stdout_kind):
    result = RowResult()
    with tempfile.TemporaryDirectory() as folder:
        to_close = []
        preexec = []
        master = None
        stdin = stdout = None

        if stdin_kind == "closed":
            preexec.append(0)
        elif stdin_kind == "directory":
            stdin = os.open(folder, os.O_RDONLY)
        elif stdin_kind == "write-only":
            stdin = os.open(os.path.join(folder, "in"), os.O_WRONLY | os.O_CREAT)
        elif stdin_kind in ("endless", "enter"):
            stdin, feed = os.pipe()
            to_close.append(feed)
        elif stdin_kind == "terminal":
            master, stdin = pty.openpty()
            tty.setraw(stdin)
            stdout = stdin
        else:
            stdin = os.open(os.path.join(folder, "in"), os.O_RDWR | os.O_CREAT)
            os.write(stdin, stdin_kind)
            os.lseek(stdin, 0, os.SEEK_SET)
        if stdin is not None:
            to_close.append(stdin)

        out_path = os.path.join(folder, "out")
        if stdout_kind == "file":
            stdout = os.open(out_path, os.O_WRONLY | os.O_CREAT)
        elif stdout_kind == "closed":
            preexec.append(1)
        elif stdout_kind in ("/dev/full", "/dev/null"):
            stdout = os.open(stdout_kind, os.O_WRONLY)
        elif stdout_kind in ("pipe gone", "pipe leaves"):
            reader, stdout = os.pipe()
            if stdout_kind == "pipe gone":
                os.close(reader)
                reader = None
        if stdout is not None and stdout != stdin:
            to_close.append(stdout)

        process = subprocess.Popen(
            command(), stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=base_env(),
            preexec_fn=(lambda: [os.close(fd) for fd in preexec]) if preexec else None)

        if stdout_kind == "pipe leaves":
            wait_until_reading(process)
            os.close(reader)
            os.write(feed, b"\n")
        elif stdout_kind == "terminal":
            wait_until_reading(process, terminal=master)
            os.close(master)
        result.stderr = process.communicate(timeout=NO_WAIT_TIMEOUT * 3)[1]
        result.status = process.returncode

        if stdin_kind not in ("closed", "directory", "write-only", "endless", "enter", "terminal"):
            result.offset = os.lseek(stdin, 0, os.SEEK_CUR)
        for fd in to_close:
            os.close(fd)
        if stdout_kind == "file":
            with open(out_path, "rb") as file:
                result.output = file.read()
    return result


def memory_kib(size):
    """Pipes `size` bytes without a line feed into the program and, once all are read, returns
    (status, peak mapped size, anonymous resident size), the pages that input could fill. Both
    are exact: the peak of the mappings is a plain count and smaps_rollup walks the page tables,
    while the resident figures of /proc/PID/status add up per-processor counters that lag by
    hundreds of KiB under load."""
    process = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=base_env())
    block = b"y" * 65536
    for _ in range(size // len(block)):
        process.stdin.write(block)
    process.stdin.flush()
    wait_until_reading(process)  # blocked again: the pipe is drained
    with open(f"/proc/{process.pid}/status") as status:
        mapped = next(int(line.split()[1]) for line in status if line.startswith("VmPeak:"))
    with open(f"/proc/{process.pid}/smaps_rollup") as rollup:
        resident = next(int(line.split()[1]) for line in rollup if line.startswith("Anonymous:"))
    process.stdin.close()
    return process.wait(timeout=NO_WAIT_TIMEOUT), mapped, resident


# Why the peak of the mappings is not the program's own on this build, or empty where it is.
NO_MAPPING_PEAK = os.environ.get("CORVASIL_NO_MAPPING_PEAK", "")


@unittest.skipUnless(NATIVE, "the emulator's memory is measured, not the program's")
class Memory(Case):
    @classmethod
    def setUpClass(cls):
        cls.small = memory_kib(1 << 20)
        cls.large = memory_kib(64 << 20)
        print(f"\npeak mapped, anonymous resident: 1 MiB line {cls.small[1]}, {cls.small[2]} KiB; "
              f"64 MiB line {cls.large[1]}, {cls.large[2]} KiB")

    def test_a_long_line_ends_the_run_as_any_line_does(self):
        self.assertEqual((self.small[0], self.large[0]), (0, 0))

    @unittest.skipIf(NO_MAPPING_PEAK, NO_MAPPING_PEAK)
    def test_mappings_do_not_grow_with_a_long_line(self):
        self.assertEqual(self.large[1], self.small[1], "the program mapped more for more input")

    def test_resident_memory_does_not_grow_with_a_long_line(self):
        self.assertLess(self.large[2] - self.small[2], 64, "memory grew with the input")


# Why the address-space sweep cannot run on this build, or empty where it can.
NO_ADDRESS_LIMIT = os.environ.get("CORVASIL_NO_ADDRESS_LIMIT", "")
LOADER_FAILED = 127  # the dynamic loader's status when it cannot map the program
# When the program cannot be mapped at all, the kernel's execve has already let the old image go
# and kills the process instead.
KERNEL_FAILED = -signal.SIGSEGV
NOT_STARTED = {LOADER_FAILED, KERNEL_FAILED}


# Just above the loader's needs the C library has no memory left to read the zone's file and
# takes UTC in silence: in a zone whose date is not UTC's, the program must not show that date.
SWEEP_ENV = base_env()


def run_limited(kib, stdin):
    """Runs the program with its address space limited to `kib` KiB; returns (status, output,
    standard error)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))

    return run(stdin=stdin, env=SWEEP_ENV, timeout=NO_WAIT_TIMEOUT, preexec_fn=limit)


@unittest.skipUnless(NATIVE, "a limit on the emulator's address space says nothing of the program")
@unittest.skipIf(NO_ADDRESS_LIMIT, NO_ADDRESS_LIMIT)
class AddressSpace(Case):
    STEP_KIB = 8
    # Below what the kernel needs to start any program; a static one needs no loader above it.
    FIRST_KIB = 128
    # Past the first limit at which the whole run succeeds: where the loader's own needs end.
    MARGIN_KIB = 512

    def transcripts(self):
        """Those of a sweep that began on self.began, in the sweep's zone."""
        return transcripts_between(self.began, program_today(SWEEP_ENV))

    def sweep(self, stdin_kind, check):
        """From where the kernel cannot start the program up to well past where the run
        succeeds, every ending must be the kernel's or the loader's failure, before the program
        runs and below every limit it ran at, or one that `check` accepts."""
        self.began = program_today(SWEEP_ENV)
        endings = {}
        succeeded_at = None
        started = False
        kib = self.FIRST_KIB
        while succeeded_at is None or kib <= succeeded_at + self.MARGIN_KIB:
            self.assertLess(kib, 64 * 1024, "the program never succeeded")
            path = os.devnull if stdin_kind == "empty" else os.path.dirname(__file__)
            stdin = os.open(path, os.O_RDONLY)
            try:
                status, output, stderr = run_limited(kib, stdin)
            finally:
                os.close(stdin)
            with self.subTest(kib=kib, status=status):
                if status in NOT_STARTED and not started:
                    self.assertEqual(output, b"", "the program ran")
                    if status == KERNEL_FAILED:
                        self.assertEqual(stderr, b"")
                else:
                    started = True
                    self.assertEqual(stderr, b"", "standard error must stay empty")
                    check(status, output)
                    if succeeded_at is None:
                        succeeded_at = kib
            endings.setdefault(status, kib)
            kib += self.STEP_KIB
        print(f"\n{stdin_kind} input: first limit in KiB per status: {endings}")
        self.assertIn(KERNEL_FAILED, endings, "the sweep must start below the kernel's needs")

    def test_normal_road_ends_with_the_transcript_or_the_error_line(self):
        def check(status, output):
            if status == 0:
                self.assertIn(output, self.transcripts())
            else:
                self.assertEqual(status, EXIT_FAILURE)
                assert_error_line(self, output)
                self.assertIn(output[:-ERROR_LINE_SIZE], {whole[:end] for whole in self.transcripts()
                                             for end in line_ends(whole)})

        self.sweep("empty", check)

    def test_failing_read_ends_with_the_transcript_and_the_error_line(self):
        # Reading a directory fails, so a failure is raised at every limit the program runs at;
        # at the lowest, not even memory for the failure is left, and just above the loader's
        # needs none for the zone either, so the run ends at the clock.
        def check(status, output):
            self.assertEqual(status, EXIT_FAILURE)
            self.assertIn(output[:-ERROR_LINE_SIZE], self.transcripts() | {BEFORE_THE_DATE})
            assert_error_line(self, output)

        self.sweep("directory", check)

if __name__ == "__main__":
    unittest.main()
