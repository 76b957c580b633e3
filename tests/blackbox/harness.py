"""Runs the built program as a process, the way a user or a script would."""

import datetime
import os
import select
import subprocess
import time
import tempfile
import unittest

from blocking import blocked_reading_stdin

PROGRAM = os.environ["CORVASIL_PROGRAM"]
# A command that runs the program (wine for the Windows build, qemu for a Linux program built for
# another processor), or empty for a native one.
EMULATOR = os.environ.get("CORVASIL_EMULATOR", "").split()
NATIVE = not EMULATOR
WINE = bool(EMULATOR) and os.path.basename(EMULATOR[0]).startswith("wine")
# A command that watches the native program, such as valgrind; its reports go to standard error.
WRAPPER = os.environ.get("CORVASIL_WRAPPER", "").split()

LINES = ["--- Corvasil ---", "Hallo, Hello, Bonjour", None, "", "Press Enter to exit ..."]
EXIT_FAILURE = 217
ERROR_LINE_SIZE = 31
READ_SIZE = 128  # what one read of standard input asks for
TIMEOUT = 60
NO_WAIT_TIMEOUT = 10  # a run that must not wait for input


# What a run shows before a clock that cannot be read as a date ends it: banner and greeting.
BEFORE_THE_DATE = "".join(line + "\r\n" for line in LINES[:2]).encode("ascii")


def zone_file(zone):
    """The system's file for a zone named as TZ names it."""
    return os.path.join(os.environ.get("TZDIR") or "/usr/share/zoneinfo", zone)


def zone_namings(zone):
    """The three ways to name `zone` to the program: (name, TZ or None for none, the path of the
    file it names, a command that starts the program or None, and then why it cannot be used
    here)."""
    path = zone_file(zone)
    yield "TZ=Area/City", zone, path, (), ""
    yield "TZ=:path", ":" + path, path, (), ""
    if os.geteuid() != 0:
        yield "/etc/localtime", None, "/etc/localtime", None, "needs root, for a mount"
    elif not os.path.lexists("/etc/localtime"):
        yield "/etc/localtime", None, "/etc/localtime", None, "this system has none"
    else:
        # The zone's file bound over the system's in a mount namespace of the run's own.
        prefix = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" /etc/localtime && exec "$@"', path)
        probe = subprocess.run([*prefix, "true"], capture_output=True, text=True,
                               timeout=NO_WAIT_TIMEOUT)
        reason = f"no file can be bound over it here: {probe.stderr.strip()}"
        yield ("/etc/localtime", None, "/etc/localtime",
               prefix if probe.returncode == 0 else None, reason)


def transcript(date_text):
    lines = list(LINES)
    lines[2] = "Today is " + date_text
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def program_now():
    """The clock as the program reads it, in seconds since the epoch (see program_today)."""
    return float(subprocess.run(["date", "+%s.%N"], env=base_env(), capture_output=True,
                                text=True, check=True, timeout=TIMEOUT).stdout)


def program_today(env=None):
    """Today as the program sees it: date(1) run in the program's environment (base_env() or
    `env`). The harness's own may differ: a build under faketime fakes the harness's clock,
    while base_env() keeps the fake from the program."""
    shown = subprocess.run(["date", "+%F"], env=env or base_env(), capture_output=True,
                           text=True, check=True, timeout=TIMEOUT).stdout
    return datetime.date.fromisoformat(shown.strip())


def transcripts_between(first, last):
    """The transcripts of a run that began on day `first` and ended on day `last`."""
    days = (first + datetime.timedelta(days=n) for n in range((last - first).days + 1))
    return {transcript(day.isoformat()) for day in days}


# The day the latest run of the program began, set as its command is made.
run_began = None


def todays_transcripts():
    """The transcript of the latest run: today's date, or, for a run that crossed midnight, the
    date of either day."""
    today = program_today()
    return transcripts_between(run_began or today, today)  # or it was not started by command()


def zone_unlike_utc():
    """A zone whose date differs from UTC's right now, so that a program that falls back to UTC
    shows the wrong date: ten hours behind before 10:00 UTC, fourteen ahead from then on."""
    return "Pacific/Honolulu" if time.gmtime().tm_hour < 10 else "Pacific/Kiritimati"


def base_env(**extra):
    # No locale and no faked clock of the harness's own (a build under faketime preloads one):
    # the program runs as a user starts it, unless a test asks otherwise. Its zone is one whose
    # date is not UTC's (Wine takes its zone from the prefix, not from TZ). A value of None
    # removes that variable.
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("LC_", "LANG", "FAKETIME")) and key != "LD_PRELOAD"}
    if not WINE:
        env["TZ"] = zone_unlike_utc()
    env.update(extra)
    return {key: value for key, value in env.items() if value is not None}


def command(args=(), prefix=(), program=None):
    """The command line of the program (PROGRAM, or another build of it); `prefix` runs first,
    such as a tool that starts it."""
    global run_began
    run_began = program_today()
    return [*prefix] + EMULATOR + WRAPPER + [program or PROGRAM, *args]


def start(stdin, stdout, args=(), env=None, prefix=(), **kwargs):
    return subprocess.Popen(command(args, prefix), stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, env=env or base_env(), **kwargs)


def finish(test, process, timeout=TIMEOUT):
    """Waits for the exit, checks standard error stayed empty and returns the status."""
    if process.stdin is not None and process.stdin.closed:
        process.stdin = None  # the test already gave all the input there is
    _, err = process.communicate(timeout=timeout)
    test.assertEqual(err, b"", "standard error must stay empty")
    return process.returncode


def wait_until_reading(process, pipe_timeout=1.5, terminal=None):
    """Returns once the program blocks in its read of standard input (under qemu, once qemu
    blocks in the read it makes for the program). Under Wine, which reads through its own
    server where no one can watch, `pipe_timeout` after the start, or after the prompt shows on
    `terminal` (a pseudo-terminal's master end the program writes to)."""
    if WINE and terminal is not None:
        # Wine starts slowly on a busy or emulated machine: timed from the start, the wait
        # could end before the prompt, and a terminal closed before the read is its end, not
        # its failure.
        shown, deadline = b"", time.monotonic() + TIMEOUT
        while LINES[-1].encode() not in shown:
            if time.monotonic() > deadline:
                raise AssertionError(f"no prompt on the terminal: {shown!r}")
            if select.select([terminal], [], [], 0.1)[0]:
                shown += os.read(terminal, 4096)
    if WINE:
        time.sleep(pipe_timeout)
        return
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError(f"exited early with status {process.returncode}")
        if blocked_reading_stdin(process.pid, READ_SIZE):
            return
        time.sleep(0.01)
    raise AssertionError("the program never waited for input")


class EndlessInput:
    """A pipe that is never written nor closed while in use: a program that waits on it hangs."""

    def __enter__(self):
        self.read_end, self.write_end = os.pipe()
        return self.read_end

    def __exit__(self, *exc):
        os.close(self.read_end)
        os.close(self.write_end)


# What Wine's console host adds around each write: hide the cursor, then show it again.
CONSOLE_HOST_ESCAPES = (b"\x1b[?25l", b"\x1b[?25h")


def console_text(data):
    """The program's own bytes on a terminal, without what the emulator's console host adds."""
    if WINE:
        for escape in CONSOLE_HOST_ESCAPES:
            data = data.replace(escape, b"")
    return data


def readable(fd):
    return bool(select.select([fd], [], [], 0)[0])


def read_until(fd, wanted, timeout=TIMEOUT):
    data = b""
    deadline = time.monotonic() + timeout
    while wanted not in data and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def assert_todays_transcript(test, data, message=None):
    """`data` is the whole transcript of the latest run, dated today (see todays_transcripts)."""
    test.assertIn(data, todays_transcripts(), message)


def assert_greets(test, program):
    """`program`, another build of the program, runs to its end on the normal road: status 0,
    today's transcript, nothing on standard error."""
    status, output, err = run(program)
    test.assertEqual((status, err), (0, b""))
    assert_todays_transcript(test, output)


def assert_ended_before_the_date(test, data):
    """A clock that cannot be read as a date ended the run: banner and greeting, then the
    runtime error line; returns its address."""
    test.assertEqual(data[:-ERROR_LINE_SIZE], BEFORE_THE_DATE)
    return assert_error_line(test, data)


def assert_error_line(test, data):
    """The last 31 bytes are the runtime error line; returns its address."""
    line = data[-ERROR_LINE_SIZE:]
    test.assertRegex(line, rb"^Runtime error 217 at [0-9A-F]{8}\r\n$")
    if WINE:
        # Nothing these runs do leaves the exe without memory for a failure: no address would
        # mean that its exceptions no longer unwind.
        test.assertNotEqual(line[21:29], b"00000000", "the failure lost its address")
    return line[21:29]


class Case(unittest.TestCase):
    maxDiff = None


STDIN_CLOSED = "closed"


def run(program=None, stdin=subprocess.DEVNULL, args=(), env=None, prefix=(), timeout=TIMEOUT,
        **options):
    """Runs the program (or another build of it) to its end, standard output a file; returns
    (status, what it wrote there, what it wrote to standard error)."""
    with tempfile.TemporaryFile() as out:
        if stdin == STDIN_CLOSED:
            stdin, options["preexec_fn"] = None, lambda: os.close(0)
        process = subprocess.run(command(args, prefix, program), stdin=stdin, stdout=out,
                                 stderr=subprocess.PIPE, env=env or base_env(), timeout=timeout,
                                 **options)
        out.seek(0)
        return process.returncode, out.read(), process.stderr


def run_to_file(test, stdin=subprocess.DEVNULL, args=(), env=None, timeout=TIMEOUT, prefix=()):
    """Standard output redirected to a file; returns (status, bytes written) once standard
    error is shown to have stayed empty."""
    status, output, err = run(None, stdin, args, env, prefix, timeout)
    test.assertEqual(err, b"", "standard error must stay empty")
    return status, output
