"""System calls failed or cut short on purpose with strace: the zone's file, and the write of
the transcript."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import (Case, EXIT_FAILURE, NATIVE, NO_WAIT_TIMEOUT, WRAPPER,
                     assert_ended_before_the_date, base_env, command, program_today,
                     todays_transcripts, transcripts_between, zone_namings, zone_unlike_utc)


def why_strace_cannot_run():
    """Empty when strace can trace the native program here, or why it cannot."""
    if os.environ.get("CORVASIL_NO_STRACE"):
        return os.environ["CORVASIL_NO_STRACE"]
    if not NATIVE or WRAPPER:
        return "strace would trace the emulator or the wrapper, not the program"
    if not shutil.which("strace"):
        return "strace is missing (apt-get install strace)"
    try:
        probe = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"], capture_output=True,
                               text=True, timeout=NO_WAIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "strace did not answer"
    return "" if probe.returncode == 0 else f"strace cannot trace here: {probe.stderr.strip()}"


NO_STRACE = why_strace_cannot_run()

# The errors a call on the zone's file may meet: no permission, no descriptor or memory left,
# the disk failing, an interruption.
ERRORS = ["EACCES", "EMFILE", "ENFILE", "ENOMEM", "EIO", "EINTR"]


def traced(args, env, prefix=()):
    """Runs the program under strace with `args`; returns (status, output, standard error,
    strace's log)."""
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "log")
        with open(os.path.join(folder, "out"), "w+b") as out:
            process = subprocess.run([*prefix, "strace", "-qq", "-o", log, *args, *command()],
                                     stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.PIPE, env=env, timeout=NO_WAIT_TIMEOUT)
            out.seek(0)
            output = out.read()
        with open(log) as file:
            return process.returncode, output, process.stderr, file.read()


@unittest.skipIf(NO_STRACE, NO_STRACE)
class ZoneFile(Case):
    def test_each_call_on_the_zone_file_fails_at_each_occurrence(self):
        zone = zone_unlike_utc()
        for name, tz, watched, prefix, why_not in zone_namings(zone):
            with self.subTest(name):
                if prefix is None:
                    self.skipTest(why_not)
                self.check_naming(zone, tz, watched, prefix)

    def check_naming(self, zone, tz, watched, prefix):
        env = base_env(TZ=tz)
        # strace says on its standard error where a watched path leads through links.
        real = os.path.realpath(watched)
        notice = (f'strace: Requested path "{watched}" resolved into "{real}"\n'.encode()
                  if real != watched else b"")
        began = program_today(base_env(TZ=zone))
        status, output, _, log = traced(["-P", watched], env, prefix)
        self.assertEqual(status, 0, log)
        calls = re.findall(r"^(\w+)\(", log, re.MULTILINE)
        # glibc opens with openat; musl with open where the system has it (x86, ARM, s390x).
        self.assertIn(sorted(set(calls)), (["close", "openat", "read"], ["close", "open", "read"]),
                      log)
        # Each call at each of its occurrences, one past them, and at all of them. A failed open
        # or read leaves the zone unknown; a failed close comes after every byte was read.
        occurrences = [(call, str(n), n <= calls.count(call)) for call in sorted(set(calls))
                       for n in range(1, calls.count(call) + 2)]
        occurrences += [(call, "1+", True) for call in sorted(set(calls))]
        endings = {}
        for call, when, happens in occurrences:
            for error in ERRORS:
                inject = f"inject={call}:error={error}:when={when}"
                status, output, stderr, _ = traced(["-P", watched, "-e", inject], env, prefix)
                zones = transcripts_between(began, program_today(base_env(TZ=zone)))
                with self.subTest(inject=inject):
                    self.assertEqual(stderr.removeprefix(notice), b"",
                                     "standard error must stay empty")
                    if happens and call != "close":
                        self.assertEqual(status, EXIT_FAILURE)
                        assert_ended_before_the_date(self, output)
                    else:
                        self.assertEqual((status, output in zones), (0, True),
                                         "not the zone's date")
                endings[status] = endings.get(status, 0) + 1
        print(f"\n{tz or 'TZ unset'}: {len(occurrences) * len(ERRORS)} runs, "
              f"endings by status: {endings}")


@unittest.skipIf(NO_STRACE, NO_STRACE)
class ShortWrite(Case):
    def test_the_rest_of_a_write_the_system_takes_in_part_follows_in_order(self):
        # strace answers the first write as if the system took `taken` bytes of it and writes
        # nothing: the file then holds exactly the bytes the program gave next.
        for taken in (1, 10, 88):
            with self.subTest(taken=taken):
                inject = f"inject=write:retval={taken}:when=1"
                status, output, stderr, _ = traced(["-e", "trace=write", "-e", inject],
                                                   base_env())
                self.assertEqual((status, stderr), (0, b""))
                self.assertIn(output, {whole[taken:] for whole in todays_transcripts()})


if __name__ == "__main__":
    unittest.main()
