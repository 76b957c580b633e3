"""The exe's own failure roads. A stand-in for its system DLL (tests/inject/) fails one Win32
call or allocation at a time, at each occurrence in a run, then a second one at each occurrence on
the road that the first one opened. Every run must end as the transcript with status 0, or as
whole lines of it and the whole error line with status 217; only a failure of the error line's
own handle or write may leave the line out."""

import os
import pty
import re
import subprocess
import sys
import tempfile
import time
import tty
import unittest

from harness import (ERROR_LINE_SIZE, EXIT_FAILURE, TIMEOUT, WINE, Case, base_env, console_text,
                     read_until, todays_transcripts)

STAND_IN = os.environ.get("CORVASIL_FAULT_PROGRAM", "")
PROGRAM = os.environ["CORVASIL_PROGRAM"]  # the exe the stand-in copies, with its companion
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Each call the stand-in can fail and the Windows errors it fails with: a full disk and a pipe
# being closed for writes, a bad handle and a broken pipe for reads, a module or a heap not to be
# had, a locale's value that does not fit. The exe makes every other call it imports only where
# none can fail (GetLastError, GetLocalTime, ExitProcess), or not at all.
ERRORS = {"WriteFile": (112, 232), "ReadFile": (6, 109), "GetStdHandle": (6,),
          "GetFileType": (6,), "GetProcessHeap": (8,), "HeapAlloc": (8,), "HeapReAlloc": (8,),
          "HeapFree": (87,), "GetModuleHandleA": (126,), "GetLocaleInfoA": (122,)}
# The calls whose failure can leave no memory for the failure itself: the run then still ends
# as runtime error 217, at no address, through the C++ runtime's terminate handler.
ALLOCATING = {"GetProcessHeap", "HeapAlloc", "HeapReAlloc"}
NO_ADDRESS = b"00000000"
PROMPT_LINE = b"Press Enter to exit ...\r\n"
PROMPT = PROMPT_LINE + b"\x1b[?25h"  # as Wine's console host shows it
ERROR_LINE = rb"Runtime error 217 at [0-9A-F]{8}\r\n"

# What a row expects on standard output.
TRANSCRIPT = "transcript"
TRANSCRIPT_AND_ERROR = "transcript and error line"
ERROR_ONLY = "error line only"
NOTHING = "nothing"

# (name, standard output, faults, status, output)
ROWS = [
    ("a failed read ends after the transcript", "file", "ReadFile:1:6", EXIT_FAILURE,
     TRANSCRIPT_AND_ERROR),
    ("a broken pipe on the read is end of input", "file", "ReadFile:1:109", 0, TRANSCRIPT),
    ("no output handle fails the banner", "file", "GetStdHandle:1:6", EXIT_FAILURE, ERROR_ONLY),
    ("an output of unknown type fails the banner", "file", "GetFileType:1:6", EXIT_FAILURE,
     ERROR_ONLY),
    ("the close's write to a file fails", "file", "WriteFile:1:112", EXIT_FAILURE, ERROR_ONLY),
    ("the banner's write to a console fails", "console", "WriteFile:1:112", EXIT_FAILURE,
     ERROR_ONLY),
    ("the error line's write fails too", "console", "WriteFile:1:112,WriteFile:2:112",
     EXIT_FAILURE, NOTHING),
]


class Run:
    def __init__(self, status, output, calls):
        self.status = status
        self.output = output
        self.calls = calls  # [(name, occurrence)] in the order the program made them


def run(stdout_kind, faults):
    """Runs the stand-in with `faults` ("NAME:OCCURRENCE:ERROR,..."), standard output a file, a
    pipe or a console, and Enter given."""
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "calls")
        env = base_env(CORVASIL_FAULTS=faults,
                       CORVASIL_FAULT_LOG="Z:" + log.replace("/", "\\"))
        command = [*os.environ["CORVASIL_EMULATOR"].split(), STAND_IN]
        if stdout_kind == "file":
            with tempfile.TemporaryFile() as out:
                process = subprocess.run(command, input=b"\n", stdout=out, stderr=subprocess.PIPE,
                                         env=env, timeout=TIMEOUT)
                out.seek(0)
                output, status, err = out.read(), process.returncode, process.stderr
        elif stdout_kind == "pipe":
            process = subprocess.run(command, input=b"\n", capture_output=True, env=env,
                                     timeout=TIMEOUT)
            output, status, err = process.stdout, process.returncode, process.stderr
        else:
            master, slave = pty.openpty()
            tty.setraw(slave)
            try:
                process = subprocess.Popen(command, stdin=slave, stdout=slave,
                                           stderr=subprocess.PIPE, env=env)
                os.close(slave)
                # Enter once the prompt shows: the console drops what was typed before it starts.
                # Its host edits the line: Enter is CR, echoed as CR LF after the prompt.
                output = b""
                deadline = time.monotonic() + TIMEOUT
                while process.poll() is None and time.monotonic() < deadline:
                    seen = len(output)
                    output += read_until(master, PROMPT, timeout=0.1)
                    if PROMPT in output[max(0, seen - len(PROMPT)):]:
                        os.write(master, b"\r")
                output += read_until(master, b"\0", timeout=0.2)
                err = process.communicate(timeout=TIMEOUT)[1]
                status = process.returncode
            finally:
                os.close(master)
            output = console_text(output).replace(PROMPT_LINE + b"\r\n", PROMPT_LINE, 1)
        assert err == b"", f"standard error must stay empty: {err!r}"
        with open(log) as file:
            calls = [(name, int(occurrence)) for name, occurrence in map(str.split, file)]
        return Run(status, output, calls)


def fault_list(faults):
    """The faults as the stand-in DLL reads them: NAME:OCCURRENCE:ERROR, comma-separated."""
    return ",".join(f"{name}:{occurrence}:{error}" for name, occurrence, error in faults)


def resolves(address):
    """find-error's answer for an error address of the exe, with its debug companion: the call
    that failed, or why there is none."""
    with tempfile.TemporaryDirectory() as folder:
        companions = os.path.join(folder, "debug.tar.gz")
        subprocess.run([os.path.join(SOURCE, "packaging", "make-companions"), companions,
                        PROGRAM + ".debug"], check=True, capture_output=True, timeout=TIMEOUT)
        found = subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "find-error"),
                                "--debug", companions, PROGRAM, address.decode()],
                               capture_output=True, text=True, timeout=TIMEOUT)
    return found.returncode == 0, (found.stdout + found.stderr).strip()


@unittest.skipUnless(WINE and STAND_IN, "the stand-in DLL is the Windows build's")
class Injected(Case):
    @classmethod
    def setUpClass(cls):
        cls.addresses = {}  # each error address seen, with the faults of a run that showed it

    def assert_sound_ending(self, result, faults):
        transcripts = todays_transcripts()
        if result.status == 0:
            self.assertIn(result.output, transcripts)
            return
        self.assertEqual(result.status, EXIT_FAILURE)
        match = re.fullmatch(rb"(.*?)(" + ERROR_LINE + rb")?", result.output, re.DOTALL)
        lines = match.group(1)
        if match.group(2) is not None:
            address = match.group(2)[21:29]
            if address == NO_ADDRESS:
                self.assertTrue({name for name, *_ in faults} & ALLOCATING,
                                "no address, yet memory was not refused: the failure was lost")
            else:
                self.addresses.setdefault(address, faults)
        self.assertTrue(any(whole.startswith(lines) for whole in transcripts), result.output)
        self.assertTrue(lines == b"" or lines.endswith(b"\r\n"), "half a line was written")
        if match.group(2) is None:
            # The error line's own calls are the last handle taken and the last write.
            last = {name: max(at for called, at in result.calls if called == name)
                    for name in ("GetStdHandle", "WriteFile")}
            injected = {fault[:2] for fault in faults}
            self.assertTrue(injected & set(last.items()),
                            "the error line is missing, yet neither its handle nor its write failed")

    def test_rows(self):
        for name, stdout_kind, faults, status, output in ROWS:
            with self.subTest(name):
                result = run(stdout_kind, faults)
                self.assertEqual(result.status, status)
                transcripts = todays_transcripts()
                if output == TRANSCRIPT:
                    self.assertIn(result.output, transcripts)
                elif output == TRANSCRIPT_AND_ERROR:
                    self.assertIn(result.output[:-ERROR_LINE_SIZE], transcripts)
                    self.assertRegex(result.output[-ERROR_LINE_SIZE:], b"^" + ERROR_LINE + b"$")
                elif output == ERROR_ONLY:
                    self.assertRegex(result.output, b"^" + ERROR_LINE + b"$")
                else:
                    self.assertEqual(result.output, b"")

    def test_every_call_fails_at_each_occurrence_and_again_on_the_error_road(self):
        # From the entry's first call on: the exe's start-up is its own.
        runs = 0
        for stdout_kind in ("file", "pipe", "console"):
            normal = run(stdout_kind, "")
            self.assertEqual(normal.status, 0)
            for name, occurrence in normal.calls:
                for error in ERRORS[name]:
                    first = [(name, occurrence, error)]
                    with self.subTest(stdout_kind, faults=fault_list(first)):
                        result = run(stdout_kind, fault_list(first))
                        runs += 1
                        self.assert_sound_ending(result, first)
                    if result.status == 0:
                        continue
                    # The error road: every call after the failing one fails in turn as well.
                    road = result.calls[result.calls.index((name, occurrence)) + 1:]
                    for later, at in road:
                        both = first + [(later, at, ERRORS[later][0])]
                        with self.subTest(stdout_kind, faults=fault_list(both)):
                            self.assert_sound_ending(run(stdout_kind, fault_list(both)), both)
                            runs += 1
        print(f"\n{runs} runs with injected failures; error addresses: "
              f"{b', '.join(sorted(self.addresses)).decode()}")
        # Each address names a call of the program's that failed; an exception road that lost
        # its frames would show an address of nowhere, or none.
        for address, faults in sorted(self.addresses.items()):
            with self.subTest(address=address.decode(), faults=fault_list(faults)):
                found, answer = resolves(address)
                self.assertTrue(found, answer)


if __name__ == "__main__":
    unittest.main()
