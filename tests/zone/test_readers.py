"""The program's zone reader judged against two readers written apart from it: Python's zoneinfo
for every zone file the system's tzdata ships, and the C library's date(1) for zones that count
leap seconds and for rules in TZ. The reader runs in a probe of its own (ZoneProbe.cpp), which
reads many instants at once."""

import datetime
import os
import struct
import subprocess
import unittest
import zoneinfo

PROBE = os.environ.get("CORVASIL_ZONE_PROBE", "")
EMULATOR = os.environ.get("CORVASIL_EMULATOR", "").split()
ZONES = "/usr/share/zoneinfo"
TIMEOUT = 600

FIRST_YEAR, LAST_YEAR = 1900, 2100


def epoch(year, month=1, day=1):
    return int(datetime.datetime(year, month, day, tzinfo=datetime.timezone.utc).timestamp())


def transitions(path):
    """The transition times of a zone file's 64-bit data (its 32-bit data if it has none)."""
    with open(path, "rb") as file:
        data = file.read()
    counts = struct.unpack(">6l", data[20:44])
    if data[4] == 0:
        return struct.unpack(f">{counts[3]}l", data[44:44 + 4 * counts[3]])
    is_ut, is_std, leap, time, types, chars = counts
    second = 44 + time * 5 + types * 6 + chars + leap * 8 + is_std + is_ut
    counts = struct.unpack(">6l", data[second + 20:second + 44])
    return struct.unpack(f">{counts[3]}q", data[second + 44:second + 44 + 8 * counts[3]])


def instants(path, zone):
    """A second before, at and after each transition from 1900 to 2100 and each one the footer
    makes in a few later years, and a spread of instants across those years."""
    low, high = epoch(FIRST_YEAR), epoch(LAST_YEAR)
    chosen = {t + d for t in transitions(path) if low <= t <= high for d in (-1, 0, 1)}
    chosen.update(range(low, high, 86400 * 1543 + 3607))
    for year in (2030, 2045, 2099):
        starts = [epoch(year, month) for month in range(1, 13)] + [epoch(year + 1)]
        for first, last in zip(starts, starts[1:]):
            if offset_at(zone, first) != offset_at(zone, last):
                while last - first > 1:
                    middle = (first + last) // 2
                    if offset_at(zone, middle) == offset_at(zone, first):
                        first = middle
                    else:
                        last = middle
                chosen.update((last - 1, last, last + 1))
    return sorted(chosen)


def offset_at(zone, t):
    return datetime.datetime.fromtimestamp(t, zone).utcoffset()


def probe(instants_, **env):
    """The probe's line for each instant, read with TZ and TZDIR as given."""
    run_env = {key: value for key, value in os.environ.items() if key not in ("TZ", "TZDIR")}
    run_env.update(env)
    shown = subprocess.run([*EMULATOR, PROBE], input="".join(f"{t}\n" for t in instants_),
                           capture_output=True, text=True, env=run_env, check=True,
                           timeout=TIMEOUT).stdout
    return shown.splitlines()


def date_lines(instants_, tz):
    """date(1)'s local time, offset and designation for each instant, under TZ=`tz`."""
    env = {key: value for key, value in os.environ.items() if not key.startswith(("LC_", "LANG"))}
    env.update(TZ=tz, LC_ALL="C")
    shown = subprocess.run(["date", "-f", "-", "+%Y-%m-%dT%H:%M:%S %z %Z"],
                           input="".join(f"@{t}\n" for t in instants_), capture_output=True,
                           text=True, env=env, check=True, timeout=TIMEOUT).stdout
    return shown.splitlines()


def as_date_line(probed):
    """A probe's line in date(1)'s form: offset as +hhmm, no summer-time flag."""
    local, offset, _, designation = probed.split(" ", 3)
    offset = int(offset)
    # RFC 9636's "-00", local time unknown, which date(1) shows as an offset of -0000.
    sign = "-" if offset < 0 or designation == "-00" else "+"
    return f"{local} {sign}{abs(offset) // 3600:02d}{abs(offset) % 3600 // 60:02d} {designation}"


def zone_files():
    """Each zone file once, by a name it has, (name, path): symbolic links and the posix/ copy
    aside."""
    seen = set()
    for folder, subfolders, names in os.walk(ZONES):
        subfolders[:] = sorted(s for s in subfolders if os.path.join(folder, s) !=
                               os.path.join(ZONES, "posix"))
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or os.path.realpath(path) in seen:
                continue
            with open(path, "rb") as file:
                if file.read(4) != b"TZif":
                    continue
            seen.add(os.path.realpath(path))
            yield os.path.relpath(path, ZONES), path


@unittest.skipUnless(PROBE, "no zone probe in this build")
class Files(unittest.TestCase):
    def test_every_zone_file_reads_as_zoneinfo_reads_it(self):
        checked = 0
        for name, path in zone_files():
            if name.startswith("right/"):
                continue
            with open(path, "rb") as file:
                zone = zoneinfo.ZoneInfo.from_file(file)
            chosen = instants(path, zone)
            shown = probe(chosen, TZ=":" + path)
            for t, line in zip(chosen, shown):
                when = datetime.datetime.fromtimestamp(t, zone)
                expected = (f"{when:%Y-%m-%dT%H:%M:%S} {int(when.utcoffset().total_seconds())} "
                            f"{int(bool(when.dst()))} {when.tzname()}")
                if line != expected:
                    self.fail(f"{name} at {t}: the reader shows {line!r}, zoneinfo {expected!r}")
            self.assertEqual(len(shown), len(chosen), name)
            checked += 1
        self.assertGreater(checked, 300, "tzdata's zones were not found")

    def test_zones_that_count_leap_seconds_read_as_date_shows_them(self):
        right = [(name, path) for name, path in zone_files() if name.startswith("right/")]
        if not right:
            self.skipTest("no right/ zones here (tzdata-legacy holds them on Debian 13)")
        for name, path in right:
            with open(path, "rb") as file:
                zone = zoneinfo.ZoneInfo.from_file(file)
            chosen = instants(path, zone)
            # Each leap second, the second before it and the one after, in the clock's count.
            chosen += [1483228825, 1483228826, 1483228827, 78796809, 78796810, 78796811]
            expected = date_lines(chosen, ":" + path)
            shown = [as_date_line(line) for line in probe(chosen, TZ=":" + path)]
            for t, line, wanted in zip(chosen, shown, expected):
                if line != wanted:
                    self.fail(f"{name} at {t}: the reader shows {line!r}, date(1) {wanted!r}")


# Rules as TZ gives them: fixed offsets, both hemispheres, each form of date, times with a sign
# and past 24 hours.
RULES = [
    "HST10", "<+14>-14", "<-0330>3:30", "UTC-5", "GMT0BST,M3.5.0/1,M10.5.0",
    "EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "IST-2IDT,M3.4.4/26,M10.5.0", "XXX3YYY,J60/2,J300/2",
    "XXX3YYY,59/2,299/2", "<+13>-13<+14>,M9.5.0/3,M4.1.0/4", "<-01>1<+00>,M3.5.0/0,M10.5.0/1",
    "CET-1CEST-2:30,M3.5.0/2:30:15,M10.5.0/3",
]
# Summer time named without its dates takes those of the zone folder's posixrules file (New
# York's on Debian). The C library ends it at 02:00 UTC, not at 02:00 of the local summer time
# that the dates say, in the hours between which the two differ: the judge is date(1)'s reading
# of the same rule with the dates written out.
DATELESS = ["XST5XDT", "XST5XDT4", "XST5XDT,"]


def posixrules_dates():
    """The dates of the posixrules file's footer, as ",start,end"."""
    with open(os.path.join(ZONES, "posixrules"), "rb") as file:
        footer = file.read().rstrip(b"\n").rsplit(b"\n", 1)[1].decode()
    return footer[footer.index(","):]


@unittest.skipUnless(PROBE, "no zone probe in this build")
class Rules(unittest.TestCase):
    def test_rules_read_as_date_reads_them(self):
        # Every half hour of three years, and the second before each: rules change the offset at
        # whole hours or half hours of UTC here, so each change is met at its own second.
        grid = [t for start in (epoch(2026), epoch(2027), epoch(2038))
                for half_hour in range(start, start + 366 * 86400, 1800)
                for t in (half_hour - 1, half_hour)]
        judges = [(rule, rule) for rule in RULES]
        if os.path.exists(os.path.join(ZONES, "posixrules")):
            judges += [(rule, rule.rstrip(",") + posixrules_dates()) for rule in DATELESS]
        for rule, judge in judges:
            with self.subTest(rule=rule):
                expected = date_lines(grid, judge)
                shown = [as_date_line(line) for line in probe(grid, TZ=rule)]
                for t, line, wanted in zip(grid, shown, expected):
                    if line != wanted:
                        self.fail(f"{rule} at {t}: the reader shows {line!r}, date(1) {wanted!r}")
                self.assertEqual(len(shown), len(grid))

    def test_summer_time_all_year_is_summer_time_at_every_instant(self):
        # The form RFC 9636 gives for it. The C library keeps standard time for the first hours
        # of each UTC year, as if summer time had ended at the year's end.
        grid = range(epoch(2026) - 86400, epoch(2027) + 86400, 1800)
        shown = set(line.split(" ", 1)[1] for line in probe(grid, TZ="EST5EDT4,0/0,J365/25"))
        self.assertEqual(shown, {"-14400 1 EDT"})


if __name__ == "__main__":
    unittest.main()
