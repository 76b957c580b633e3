"""Black-box runs of the built program: streams, failures, input, clock and invariance."""

import calendar
import datetime
import os
import pty
import shutil
import subprocess
import tempfile
import time
import tty
import unittest
import zoneinfo

from harness import (Case, EXIT_FAILURE, EndlessInput, NATIVE, NO_WAIT_TIMEOUT, TIMEOUT, WINE,
                     assert_ended_before_the_date, assert_error_line, assert_todays_transcript,
                     base_env, console_text, finish, program_now, program_today, read_until,
                     readable, run_to_file, start, transcript, transcripts_between,
                     wait_until_reading, zone_file, zone_namings, zone_unlike_utc)

# libfaketime, or why the fake clock cannot reach this build's program.
FAKETIME_LIBRARY = os.environ.get("CORVASIL_FAKETIME", "")
NO_FAKE_CLOCK = os.environ.get("CORVASIL_NO_FAKE_CLOCK", "needs libfaketime")
YEAR_10000 = calendar.timegm((9999, 12, 31, 0, 0, 0, 0, 0, 0)) + 86400
# The tests' own preloaded clock, which reaches 32-bit and emulated programs too.
FAKE_CLOCK = os.environ.get("CORVASIL_FAKE_CLOCK", "")
NO_PRELOADED_CLOCK = ("needs the tests' preloaded clock, which a static or sanitized program "
                      "cannot take")
# The zone compiler of Debian's libc-bin.
ZIC = shutil.which("zic", path="/usr/sbin:/usr/bin")

# Zones at UTC offset 0 with summer time, where the program checks the C library's reading
# against the zone's file; each at an instant at offset 0 and one away from it, at 23:30 UTC,
# where a zone ahead of UTC has its next day. Dublin's winter and Casablanca's Ramadan are
# offset 0 flagged as summer time; the rule is London's own, as its file's footer gives it.
WINTER, SUMMER = (calendar.timegm((2027, month, 15, 23, 30, 0)) for month in (1, 7))
RAMADAN = calendar.timegm((2027, 2, 20, 23, 30, 0))
OFFSET_ZERO_ZONES = [
    ("Europe/London", WINTER, SUMMER), ("Europe/Dublin", WINTER, SUMMER),
    ("Europe/Lisbon", WINTER, SUMMER), ("Atlantic/Canary", WINTER, SUMMER),
    ("Antarctica/Troll", WINTER, SUMMER), ("Africa/Casablanca", RAMADAN, SUMMER),
]
LONDON_RULE = "GMT0BST,M3.5.0/1,M10.5.0"
# Ireland's rules since 1971 alone, for zic: every tzdata zone at offset 0 with the summer-time
# flag also had offset 0 without it once, so only a zone without that history shows a program
# that never sees the flag.
EIRE_SOURCE = """\
Rule Eire 1971 max - Oct lastSun 1:00u -1:00 -
Rule Eire 1972 max - Mar lastSun 1:00u 0 -
Zone Corvasil/Eire 1:00 Eire IST/GMT
"""


class Streams(Case):
    def test_file_holds_exactly_the_transcript(self):
        status, data = run_to_file(self)
        self.assertEqual(status, 0)
        self.assertEqual(len(data), 89)
        assert_todays_transcript(self, data)

    def test_pipe_receives_nothing_before_enter_and_everything_after(self):
        read_end, write_end = os.pipe()
        process = start(subprocess.PIPE, write_end)
        os.close(write_end)
        try:
            wait_until_reading(process)
            self.assertFalse(readable(read_end), "output arrived before Enter")
            process.stdin.write(b"\n")
            process.stdin.close()
            self.assertEqual(finish(self, process), 0)
            data = read_until(read_end, b"...\r\n")
        finally:
            os.close(read_end)
        assert_todays_transcript(self, data)

    def test_terminal_shows_each_line_before_the_wait_and_only_a_line_feed_ends_it(self):
        master, slave = pty.openpty()
        tty.setraw(slave)  # no echo and no CR to LF mapping: the bytes pass as they are
        process = start(slave, slave)
        os.close(slave)
        try:
            shown = console_text(read_until(master, b"...\r\n"))
            assert_todays_transcript(self, shown, "the prompt must show while it waits")
            wait_until_reading(process)
            if not WINE:
                os.write(master, b"typed\r")
                time.sleep(0.3)
                self.assertIsNone(process.poll(), "a carriage return alone must not end the wait")
                os.write(master, b"\n")
                echo = b""
            else:
                # Wine's console host edits the line itself: it echoes what is typed and hands
                # Enter (CR) over as CR LF, so a carriage return alone cannot reach the program.
                os.write(master, b"typed\r")
                echo = b"typed\r\n"
            self.assertEqual(finish(self, process), 0)
            rest = console_text(read_until(master, b"\n" if echo else b"", timeout=1))
            self.assertEqual(rest, echo, "nothing is written after the prompt")
        finally:
            os.close(master)


class Failures(Case):
    def test_error_address_names_the_failing_site_and_repeats_across_runs(self):
        def address(stdin):
            status, data = run_to_file(self, stdin)
            self.assertEqual(status, EXIT_FAILURE)
            return assert_error_line(self, data)

        with tempfile.NamedTemporaryFile() as file, open(file.name, "wb") as write_only:
            first = address(write_only)
            self.assertEqual(address(write_only), first)


class Input(Case):
    def test_pipe_with_several_lines_waiting_ends_after_the_first(self):
        process = start(subprocess.PIPE, subprocess.PIPE)
        out, err = process.communicate(b"one\ntwo\nthree\n", timeout=TIMEOUT)
        self.assertEqual((process.returncode, err), (0, b""))
        assert_todays_transcript(self, out)


def address_with_clock(test, epoch, tz="UTC"):
    status, data = run_faked(test, epoch, tz)
    test.assertEqual(status, EXIT_FAILURE)
    return assert_error_line(test, data)


def run_faked(test, epoch, tz, stdin=subprocess.DEVNULL, timeout=TIMEOUT):
    # A relative offset: libfaketime's absolute form is read in the local zone, which would
    # hide the difference between local time and UTC. It aims at the middle of the second, so
    # that the time the program takes to start stays inside it.
    offset = epoch + 0.5 - program_now()
    env = base_env(LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME=f"{offset:+.3f}", TZ=tz)
    return run_to_file(test, stdin, env=env, timeout=timeout)


@unittest.skipUnless(NATIVE and FAKETIME_LIBRARY, NO_FAKE_CLOCK)
class Clock(Case):
    def test_error_address_differs_between_failing_sites(self):
        with tempfile.NamedTemporaryFile() as file, open(file.name, "wb") as write_only:
            status, data = run_to_file(self, write_only)
        self.assertEqual(status, EXIT_FAILURE)
        self.assertNotEqual(address_with_clock(self, YEAR_10000 + 3600),
                            assert_error_line(self, data))

    def test_date_line_is_the_local_date_of_the_clock(self):
        for moment, tz, date_text in [
            ((2018, 8, 5, 12, 0), "UTC", "2018-08-05"),
            ((2018, 8, 5, 23, 30), "UTC", "2018-08-05"),
            ((2018, 8, 5, 23, 30), "UTC-5", "2018-08-06"),
            ((2018, 1, 1, 1, 0), "UTC+3", "2017-12-31"),
            ((2000, 2, 29, 12, 0), "Europe/Berlin", "2000-02-29"),
            ((1000, 1, 1, 12, 0), "UTC", "1000-01-01"),
            ((9999, 12, 31, 12, 0), "UTC", "9999-12-31"),
        ]:
            with self.subTest(moment=moment, tz=tz):
                epoch = calendar.timegm((*moment, 0, 0, 0, 0))
                status, data = run_faked(self, epoch, tz)
                self.assertEqual((status, data), (0, transcript(date_text)))

    @unittest.skipUnless(os.path.exists("/usr/share/zoneinfo/right/UTC"),
                         "no right/UTC zone on this system (tzdata-legacy holds it on Debian 13)")
    def test_leap_second_shows_the_date_it_belongs_to(self):
        # right/UTC counts leap seconds: this instant reads as 2016-12-31 23:59:60 there.
        status, data = run_faked(self, 1483228826, "right/UTC")
        self.assertEqual((status, data), (0, transcript("2016-12-31")))

    def test_year_above_9999_ends_after_the_greeting_without_waiting(self):
        for tz in ["UTC", "UTC-14"]:
            with self.subTest(tz=tz):
                with EndlessInput() as stdin:
                    status, data = run_faked(self, YEAR_10000 + 12 * 3600, tz, stdin,
                                             NO_WAIT_TIMEOUT)
                self.assertEqual(status, EXIT_FAILURE)
                assert_ended_before_the_date(self, data)
        epoch = calendar.timegm((9999, 12, 31, 23, 0, 0, 0, 0, 0))
        status, data = run_faked(self, epoch, "UTC-2")  # still 9999 in UTC, 10000 locally
        self.assertEqual(status, EXIT_FAILURE)


@unittest.skipIf(WINE, "Windows takes the local zone from its own settings, not from TZ")
class Zones(Case):
    def test_tz_decides_the_local_date(self):
        # 26 hours apart, so their dates differ at every instant; named zones are read from the
        # system's zone files. The expected date is what date(1) shows in the zone.
        shown = {}
        for tz in ("Pacific/Kiritimati", "Etc/GMT+12"):
            with self.subTest(tz=tz):
                shown[tz] = self.run_in_zone(tz)
        self.assertNotEqual(shown["Pacific/Kiritimati"], shown["Etc/GMT+12"])

    def run_in_zone(self, tz):
        """The transcript of a run under TZ=`tz`, once it is shown to be that of date(1)'s date
        there and status 0."""
        env = base_env(TZ=tz)
        before = program_today(env)
        status, data = run_to_file(self, env=env)
        self.assertEqual(status, 0)
        self.assertIn(data, transcripts_between(before, program_today(env)))
        return data

    def test_zones_that_need_no_readable_file_read_as_the_c_library_documents(self):
        # None named: UTC. A rule in TZ itself needs no file. The expected date is what date(1)
        # shows there.
        zone = zone_unlike_utc()
        for tz in ("", "UTC", "HST10", "EST5EDT,M3.2.0,M11.1.0", zone, ":" + zone_file(zone)):
            with self.subTest(tz=tz):
                self.run_in_zone(tz)

    def test_names_that_lead_to_no_file_read_as_utc(self):
        # No such file, a name through a file, a name too long for a file or for a path: the C
        # library documents UTC for each, and the program shows UTC's date.
        through_a_file = os.path.relpath(zone_file(zone_unlike_utc()), zone_file("")) + "/x"
        for tz in ("Nowhere/Atlantis", ":/no/such/file", through_a_file, "x" * 300,
                   "x/" * 3000):
            with self.subTest(tz=tz[:40]):
                utc = base_env(TZ="UTC")
                before = program_today(utc)
                status, data = run_to_file(self, env=base_env(TZ=tz))
                after = program_today(utc)
                self.assertEqual(status, 0)
                self.assertIn(data, transcripts_between(before, after))

    @unittest.skipUnless(FAKE_CLOCK, NO_PRELOADED_CLOCK)
    def test_offset_zero_with_summer_time_gives_the_zones_date_however_it_is_named(self):
        # The date of each instant is Python's reading of the zone, not the C library's.
        with tempfile.TemporaryDirectory() as folder:
            for zone, *instants in OFFSET_ZERO_ZONES:
                first = datetime.datetime.fromtimestamp(instants[0], zoneinfo.ZoneInfo(zone))
                self.assertEqual(first.utcoffset(), datetime.timedelta(0), f"{zone} is not at 0")
                # TZDIR holds the zone under the name of another, so that a check of the
                # system's file of that name would refuse the reading.
                tzdir = os.path.join(folder, zone)
                os.makedirs(os.path.join(tzdir, "Etc"))
                shutil.copy(zone_file(zone), os.path.join(tzdir, "Etc", "UTC"))
                namings = [(name, {"TZ": tz}, prefix, why_not)
                           for name, tz, _, prefix, why_not in zone_namings(zone)]
                namings.append(("TZDIR", {"TZ": "Etc/UTC", "TZDIR": tzdir}, (), ""))
                for name, env, prefix, why_not in namings:
                    for epoch in instants:
                        self.check_date_at(zone, epoch, env, prefix, why_not, name)
        for epoch in (WINTER, SUMMER):
            self.check_date_at("Europe/London", epoch, {"TZ": LONDON_RULE}, (), "", "TZ=rule")

    @unittest.skipUnless(FAKE_CLOCK, NO_PRELOADED_CLOCK)
    @unittest.skipUnless(ZIC, "needs zic (Debian's libc-bin has it)")
    def test_offset_zero_only_ever_flagged_as_summer_time_gives_the_zones_date(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "eire.zi")
            with open(source, "w") as file:
                file.write(EIRE_SOURCE)
            subprocess.run([ZIC, "-d", folder, source], check=True, timeout=TIMEOUT)
            path = os.path.join(folder, "Corvasil", "Eire")
            with open(path, "rb") as file:
                zone = zoneinfo.ZoneInfo.from_file(file)
            for tz, tzdir in ((":" + path, None), ("Corvasil/Eire", folder)):
                for epoch in (WINTER, SUMMER):
                    self.check_date_at(zone, epoch, {"TZ": tz, "TZDIR": tzdir}, (), "", tz)

    def check_date_at(self, zone, epoch, env, prefix, why_not, naming):
        """Runs the program at `epoch` in `env`, with `prefix` (None: skipped, for `why_not`),
        and judges it against `zone`'s date then, as Python reads the zone (a name or a
        ZoneInfo)."""
        if isinstance(zone, str):
            zone = zoneinfo.ZoneInfo(zone)
        when = datetime.datetime.fromtimestamp(epoch, zone)
        with self.subTest(zone=str(zone), naming=naming, local=when.isoformat()):
            if prefix is None:
                self.skipTest(why_not)
            # Preloaded into the program alone: the tools that start it may be of another
            # architecture than the clock.
            env = base_env(CORVASIL_FAKE_CLOCK_SECONDS=str(epoch), **env)
            prefix = (*prefix, "env", f"LD_PRELOAD={FAKE_CLOCK}")
            status, data = run_to_file(self, env=env, prefix=prefix)
            self.assertEqual((status, data), (0, transcript(when.date().isoformat())))

    def test_zone_file_that_cannot_be_read_ends_the_run_before_the_date(self):
        # The C library takes UTC in silence for each of these; the program must not show
        # UTC's date as the zone's. Where the file still gives the C library a reading of the
        # zone, the zone's own date is as right.
        zone = zone_unlike_utc()
        with open(zone_file(zone), "rb") as file:
            whole = file.read()
        footer = whole.rindex(b"\n", 0, len(whole) - 1)
        either = "the zone's date or the error line"
        cases = [
            ("empty", b"", "error line"),
            ("cut in the header", whole[:20], "error line"),
            ("wrong magic", b"TZjf" + whole[4:], "error line"),
            ("cut in half", whole[:len(whole) // 2], either),
            ("cut before the footer", whole[:footer], either),
            ("cut after the footer's first line feed", whole[:footer + 1], either),
            ("a folder", None, "error line"),
            ("unreadable", whole, "error line"),
        ]
        good_env = base_env(TZ=zone)
        for name, content, ending in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "zone")
                prefix = ()
                if content is None:
                    os.mkdir(path)
                else:
                    with open(path, "wb") as file:
                        file.write(content)
                if name == "unreadable":
                    os.chmod(path, 0)
                    if os.geteuid() == 0:  # root reads any file while it keeps its capabilities
                        prefix = ("setpriv", "--bounding-set=-all", "--inh-caps=-all")
                before = program_today(good_env)
                status, data = run_to_file(self, env=base_env(TZ=":" + path), prefix=prefix)
                zones = transcripts_between(before, program_today(good_env))
                if status == 0 and ending == either:
                    self.assertIn(data, zones)
                else:
                    self.assertEqual(status, EXIT_FAILURE)
                    assert_ended_before_the_date(self, data)


class Invariance(Case):
    LOCALES = [{}, {"LANG": "de_DE.UTF-8"}, {"LC_ALL": "en_US.UTF-8"},
               {"LC_ALL": "fr_FR", "LC_TIME": "de_DE"}, {"LANG": "no_such_locale.XYZ"}]
    ARGUMENTS = [(), ("--help",), ("-v", "extra words", ""), ("/?",)]

    def test_arguments_and_locales_change_no_byte(self):
        for locale in self.LOCALES:
            for args in self.ARGUMENTS:
                with self.subTest(locale=locale, args=args):
                    status, data = run_to_file(self, args=args, env=base_env(**locale))
                    self.assertEqual(status, 0)
                    assert_todays_transcript(self, data)


if __name__ == "__main__":
    unittest.main()
