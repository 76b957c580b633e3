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

# Zones at UTC offset 0 with summer time, where a reader that takes offset 0 for UTC would be
# right by chance; each at an instant at offset 0 and one away from it, at 23:30 UTC,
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

    def test_each_way_to_name_a_zone_gives_its_date_or_the_error_line(self):
        with tempfile.TemporaryDirectory() as folder:
            for label, env, prefix, judge in tz_forms(folder):
                with self.subTest(label):
                    if prefix is None:
                        self.skipTest(env)
                    self.check_form(env, prefix, judge)

    def check_form(self, env, prefix, judge):
        """A run with `env` and `prefix` ends as date(1)'s date under TZ=`judge`, or, for
        None, as the error line at the clock."""
        epoch = FORMS_EPOCH if FAKE_CLOCK else None
        env = base_env(**env)
        if epoch is not None:
            env["CORVASIL_FAKE_CLOCK_SECONDS"] = str(epoch)
            prefix = (*prefix, "env", f"LD_PRELOAD={FAKE_CLOCK}")
        judged = base_env(TZ=judge) if judge is not None else None
        before = judged and date_in(judged, epoch)
        status, data = run_to_file(self, env=env, prefix=prefix)
        if judge is None:
            self.assertEqual(status, EXIT_FAILURE)
            assert_ended_before_the_date(self, data)
        else:
            self.assertEqual(status, 0)
            self.assertIn(data, transcripts_between(before, date_in(judged, epoch)))

    @unittest.skipUnless(ZIC, "needs zic (Debian's libc-bin has it)")
    def test_a_zone_file_larger_than_any_tzdata_ships_gives_its_date(self):
        # A change every month from 1900 on: over 20 KiB, more than the reader holds at once.
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "monthly.zi")
            with open(source, "w") as file:
                for month in ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
                              "Oct", "Nov", "Dec"):
                    save = "1:00" if month in ("Feb", "Apr", "Jun", "Aug", "Oct", "Dec") else "0"
                    file.write(f"Rule Monthly 1900 2037 - {month} 1 0:00 {save} -\n")
                file.write("Zone Corvasil/Monthly -11:00 Monthly -11/-10\n")
            subprocess.run([ZIC, "-b", "fat", "-d", folder, source], check=True, timeout=TIMEOUT)
            path = os.path.join(folder, "Corvasil", "Monthly")
            self.assertGreater(os.path.getsize(path), 20_000)
            self.check_form({"TZ": ":" + path}, (), ":" + path)

    @unittest.skipUnless(FAKE_CLOCK, NO_PRELOADED_CLOCK)
    @unittest.skipUnless(os.path.exists("/usr/share/zoneinfo/right/UTC"),
                         "no right/ zones on this system (tzdata-legacy holds them on Debian 13)")
    def test_a_leap_second_belongs_to_the_day_it_ends(self):
        # 2016-12-31 23:59:60 in zones that count leap seconds, and the second after it.
        for zone, epoch, date_text in [("right/UTC", 1483228826, "2016-12-31"),
                                       ("right/UTC", 1483228827, "2017-01-01"),
                                       ("right/Pacific/Honolulu", 1483228826, "2016-12-31"),
                                       ("right/Asia/Tokyo", 1483228826, "2017-01-01")]:
            with self.subTest(zone=zone, epoch=epoch):
                env = base_env(TZ=zone, CORVASIL_FAKE_CLOCK_SECONDS=str(epoch))
                status, data = run_to_file(self, env=env,
                                           prefix=("env", f"LD_PRELOAD={FAKE_CLOCK}"))
                self.assertEqual((status, data), (0, transcript(date_text)))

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

    def test_zone_file_that_cannot_be_read_whole_ends_the_run_at_the_clock(self):
        # Every cut of the zone's file, a byte spoiled in each of its parts, a folder, a file
        # that cannot be read: in zones behind UTC, at UTC and ahead of it.
        for zone in ("Pacific/Honolulu", "Europe/London", "Pacific/Kiritimati"):
            with open(zone_file(zone), "rb") as file:
                whole = file.read()
            # Every cut of a small file run natively; of a larger one, or under an emulator, whose
            # runs are slow and whose reader is the same code, a spread of cuts and each of the
            # last 64 (the unit tests cut every file at every byte).
            every_cut = NATIVE and len(whole) < 1024
            sizes = range(len(whole)) if every_cut else sorted(
                set(range(0, len(whole), 61)) | set(range(max(0, len(whole) - 64), len(whole))))
            damaged = [(f"cut at {size}", whole[:size]) for size in sizes]
            damaged += [(f"{part} spoiled", spoiled) for part, spoiled in spoilings(whole)]
            damaged += [("a byte more", whole + b"\n"), ("a folder", None),
                        ("unreadable", whole)]
            with tempfile.TemporaryDirectory() as folder:
                for name, content in damaged:
                    with self.subTest(zone=zone, damage=name):
                        path = os.path.join(folder, "zone")
                        shutil.rmtree(path, ignore_errors=True)
                        prefix = ()
                        if content is None:
                            os.mkdir(path)
                        else:
                            with open(path, "wb") as file:
                                file.write(content)
                        if name == "unreadable":
                            os.chmod(path, 0)
                            if os.geteuid() == 0:  # root reads any file with its capabilities
                                prefix = ("setpriv", "--bounding-set=-all", "--inh-caps=-all")
                        status, data = run_to_file(self, env=base_env(TZ=":" + path),
                                                   prefix=prefix)
                        self.assertEqual(status, EXIT_FAILURE)
                        assert_ended_before_the_date(self, data)
                        if os.path.isdir(path):
                            os.rmdir(path)
                        else:
                            os.remove(path)


# An instant at which Honolulu is on the day before UTC's.
FORMS_EPOCH = calendar.timegm((2026, 6, 15, 8, 30, 0))


def date_in(env, epoch):
    """date(1)'s date in `env` at `epoch`, or now."""
    args = ["date", "+%F"] + ([f"--date=@{epoch}"] if epoch is not None else [])
    shown = subprocess.run(args, env=env, capture_output=True, text=True, check=True,
                           timeout=TIMEOUT).stdout
    return datetime.date.fromisoformat(shown.strip())


def etc_prefix(script, *args):
    """A command that starts the program with /etc an empty folder of its own, `script` run there
    first; or None where no such folder can be mounted."""
    prefix = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mount -t tmpfs tmpfs /etc && " + script + ' && exec "$@"', *(args or ("sh",)))
    if os.geteuid() != 0:
        return None
    probe = subprocess.run([*prefix, "true"], capture_output=True, timeout=NO_WAIT_TIMEOUT)
    return prefix if probe.returncode == 0 else None


def tz_forms(folder):
    """(label, TZ and TZDIR, how the program is started, the TZ by which date(1) judges the
    run, or None where it must end at the clock) for each way of naming a zone. The zone's date
    differs from UTC's at the instant the runs are given, or now where they get the real clock;
    where a prefix cannot be had, its place holds why."""
    zone = "Pacific/Honolulu" if FAKE_CLOCK else zone_unlike_utc()
    rule = {"Pacific/Honolulu": "HST10", "Pacific/Kiritimati": "<+14>-14"}[zone]
    lowercase = {"Pacific/Honolulu": "hst10hdt,M3.2.0,M11.1.0",
                 "Pacific/Kiritimati": "lint-14lnst,M3.2.0,M11.1.0"}[zone]
    path = zone_file(zone)
    own = os.path.join(folder, "zones")
    os.makedirs(os.path.join(own, "Corvasil"), exist_ok=True)
    shutil.copy(path, os.path.join(own, "Corvasil", "Zone"))
    empty = os.path.join(folder, "empty")
    os.makedirs(empty, exist_ok=True)
    through_a_file = zone + "/x"
    why_no_etc = "needs root and a mount namespace, for an /etc of its own"
    forms = []
    for label, script, judge in [
            ("TZ unset, /etc/localtime the zone's file", 'cp "$0" /etc/localtime', zone),
            ("TZ unset, /etc/localtime a link to it", 'ln -s "$0" /etc/localtime', zone),
            ("TZ unset, no /etc/localtime", "true", "UTC"),
            ("TZ unset, /etc/localtime a link to no file",
             "ln -s /usr/share/zoneinfo/Nowhere/Atlantis /etc/localtime", None)]:
        prefix = etc_prefix(script, path)
        forms.append((label, {"TZ": None} if prefix else why_no_etc, prefix, judge))
    forms += [(label, env, (), judge) for label, env, judge in [
        ("TZ empty", {"TZ": ""}, "UTC"),
        ("TZ a colon alone", {"TZ": ":"}, "UTC"),
        ("TZ=Area/City", {"TZ": zone}, zone),
        ("TZ=:Area/City", {"TZ": ":" + zone}, zone),
        ("TZ=:path", {"TZ": ":" + path}, zone),
        ("TZ=path", {"TZ": path}, zone),
        ("TZDIR", {"TZ": "Corvasil/Zone", "TZDIR": own}, zone),
        ("TZDIR empty", {"TZ": zone, "TZDIR": ""}, zone),
        ("a rule", {"TZ": rule}, rule),
        ("a rule after a colon", {"TZ": ":" + rule}, rule),
        ("a rule with summer time", {"TZ": "<-10>10<-09>,M3.2.0,M11.1.0"},
         "<-10>10<-09>,M3.2.0,M11.1.0"),
        ("a rule, TZDIR without zones", {"TZ": rule, "TZDIR": empty}, rule),
        # The system says a path through a file is no folder (ENOTDIR): no such zone.
        ("a rule, TZDIR a file", {"TZ": rule, "TZDIR": path}, rule),
        ("a rule of lowercase designations", {"TZ": lowercase}, lowercase),
        *((f"{name}, not installed", {"TZ": name, "TZDIR": empty}, "UTC")
          for name in ("UTC", "Etc/UTC", "UCT", "GMT", "Etc/GMT", "Universal", "Zulu",
                       "Greenwich", "Etc/Greenwich")),
        ("a zone not installed", {"TZ": "Pacific/Pago_Pago", "TZDIR": empty}, None),
        ("a misspelt zone", {"TZ": "Europe/Lodnon"}, None),
        ("a zone that never was", {"TZ": "Nowhere/Atlantis"}, None),
        ("a path to no file", {"TZ": ":/no/such/file"}, None),
        ("a name through a file", {"TZ": through_a_file}, None),
        ("a name too long for a file", {"TZ": "x" * 300}, None),
        ("a name too long for a path", {"TZ": "x/" * 3000}, None),
        ("a rule cut short", {"TZ": "<+14>"}, None),
        ("a rule with more after it", {"TZ": "<+14>-14,garbage"}, None)]]
    return forms


def spoilings(whole):
    """The zone file `whole` with one byte of each of its parts changed so that it is no longer
    well formed: (part, bytes). Parts of the data read by the program (the second block)."""
    counts = [int.from_bytes(whole[20 + 4 * i:24 + 4 * i], "big") for i in range(6)]
    is_ut, is_std, leap, time, types, chars = counts
    second = 44 + time * 5 + types * 6 + chars + leap * 8 + is_std + is_ut
    is_ut, is_std, leap, time, types, chars = [
        int.from_bytes(whole[second + 20 + 4 * i:second + 24 + 4 * i], "big") for i in range(6)]
    transitions = second + 44
    kinds = transitions + time * 8
    infos = kinds + time
    designations = infos + types * 6
    footer = designations + chars + leap * 12 + is_std + is_ut

    def put(at, value):
        return whole[:at] + bytes([value]) + whole[at + 1:]

    yield "the first magic", put(0, ord("t"))
    yield "the second magic", put(second + 3, ord("F"))
    yield "the second version", put(second + 4, ord("1"))
    yield "the type count", put(second + 39, (types + 1) & 0xFF)
    yield "the designations' count", put(second + 43, 0)
    if time > 1:
        yield "the transitions' order", whole[:transitions] + whole[transitions + 8:
                                                                  transitions + 16] + \
            whole[transitions:transitions + 8] + whole[transitions + 16:]
        yield "a transition's type", put(kinds + time - 1, types)
    yield "a summer-time flag", put(infos + 4, 2)
    yield "a designation's index", put(infos + 5, chars)
    yield "the designations' last NUL", put(designations + chars - 1, ord("X"))
    yield "the footer's first line feed", put(footer, ord(" "))
    yield "the footer's rule", put(footer + 1, ord("1"))
    yield "the footer's last line feed", put(len(whole) - 1, ord(" "))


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
