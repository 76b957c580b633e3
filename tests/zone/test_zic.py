"""The zone reader judged against zic, which writes out the transitions that a zone's rules make.
Random zone sources (a fixed seed) are each compiled in full, where the footer rules the years
after its transitions, and over a later window (`zic -r`), where zic writes those years'
transitions itself; the reader of the full file must show, at each of them and a second before,
the local time, offset, summer-time flag and designation that zic wrote. Each kind of file zic
makes from one source (fat, slim, a window that leaves only a footer, version 1, a block larger
than the reader's buffer) must read alike. zic's files are read here by a parser of their own
(tzif.py). CORVASIL_ZIC_SEED and CORVASIL_ZIC_COUNT choose other sources, and more."""

import datetime
import os
import random
import shutil
import subprocess
import tempfile
import unittest

import tzif
import zic_sources
from test_readers import PROBE, epoch, probe

ZIC = shutil.which("zic", path="/usr/sbin:/usr/bin")
SEED = int(os.environ.get("CORVASIL_ZIC_SEED", "46"))
COUNT = int(os.environ.get("CORVASIL_ZIC_COUNT", "120"))
TIMEOUT = 60
# The reader's buffer (src/zone/ZoneFile.cpp): the busy zone's 32-bit block must be larger.
BUFFER_SIZE = 4096
EPOCH = datetime.datetime(1970, 1, 1)


def line_for(t, type_):
    """The probe's line for the instant `t` in the type `type_`."""
    offset, dst, designation = type_
    local = EPOCH + datetime.timedelta(seconds=t + offset)
    return f"{local:%Y-%m-%dT%H:%M:%S} {offset} {dst} {designation}"


def sources():
    """(zone, source): the ambiguous cases, the busy zone and COUNT random ones."""
    rng = random.Random(SEED)
    yield from zic_sources.ambiguous_sources()
    yield zic_sources.busy_source()
    for number in range(COUNT):
        yield zic_sources.random_source(rng, number)


def zic(folder, source, *options):
    """The zone file zic writes for `source` with `options`, or None where zic refuses it."""
    with tempfile.TemporaryDirectory(dir=folder) as out:
        path = os.path.join(out, "source")
        with open(path, "w") as file:
            file.write(source)
        made = subprocess.run([ZIC, *options, "-d", out, path], capture_output=True,
                              timeout=TIMEOUT)
        if made.returncode != 0:
            return None
        zone = source.split("Zone ", 1)[1].split()[0]
        with open(os.path.join(out, zone), "rb") as file:
            return file.read()


def window_edges(window, low, high):
    """(instant, type in force) a second before and at each transition zic wrote strictly inside
    the window, where the window's own data say what holds before it."""
    zone = tzif.Zone(window)
    edges = []
    for t in sorted({t for t, _ in zone.transitions if low < t < high}):
        before = [time for time, _ in zone.transitions if time < t]
        if before and before[-1] >= low:
            edges.append((t - 1, zone.type_at(t - 1)))
        edges.append((t, zone.type_at(t)))
    return edges


def read(folder, data, instants):
    """The probe's lines for `instants`, the zone file `data` named by its path."""
    with tempfile.NamedTemporaryFile(dir=folder) as file:
        file.write(data)
        file.flush()
        return probe(instants, TZ=":" + file.name)


def compare(test, label, data, edges):
    """Fails at the first of `edges` where the reader of `data` differs from zic."""
    shown = read(test.folder, data, [t for t, _ in edges])
    test.assertEqual(len(shown), len(edges), label)
    for (t, type_), line in zip(edges, shown):
        if line != line_for(t, type_):
            test.fail(f"{label} at {t}: the reader shows {line!r}, zic {line_for(t, type_)!r}")


@unittest.skipUnless(PROBE and ZIC, "needs the zone probe and zic (Debian's libc-bin has it)")
class ZicCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.rng = random.Random(SEED)

    def window(self, source):
        """(low, high, zic's file over them): eight years from 2040 to 2390."""
        low = epoch(self.rng.randint(2040, 2390), self.rng.randint(1, 12))
        high = low + 8 * 366 * 86400
        return low, high, zic(self.folder, source, "-b", "fat", "-r", f"@{low}/@{high}")


class Oracle(ZicCase):
    def test_the_footer_shows_what_zic_writes_for_later_years(self):
        compared = compiled = 0
        made = list(sources())
        for zone, source in made:
            full = zic(self.folder, source, "-b", "slim")
            low, high, window = self.window(source)
            if full is None or window is None:
                continue
            compiled += 1
            edges = window_edges(window, low, high)
            compare(self, f"{zone} (seed {SEED}) from {low}\n{source}", full, edges)
            compared += len(edges)
        self.assertGreater(compiled, len(made) * 0.8, "zic refused most sources")
        self.assertGreater(compared, compiled * 10, "the windows held few transitions")


class Kinds(ZicCase):
    def test_every_kind_of_file_zic_makes_reads_alike(self):
        # The fixed cases and the first random ones.
        made = list(sources())[:len(zic_sources.AMBIGUOUS) + 1 + 30]
        checked = 0
        for zone, source in made:
            fat = zic(self.folder, source, "-b", "fat")
            low, high, window = self.window(source)
            if fat is None or window is None:
                continue
            zone_data = tzif.Zone(fat)
            # zic's fat file holds every transition to 2037; the window's, those after.
            edges = [(t + d, zone_data.type_at(t + d)) for t, _ in zone_data.transitions
                     if t > epoch(1900) for d in (-1, 0, 1)]
            later = window_edges(window, low, high)
            thirty_two_bits = [(t, type_) for t, type_ in edges if -2**31 <= t < 2**31]
            slim = zic(self.folder, source, "-b", "slim")
            # Debian 13's zic leaves out of a slim file the transition at which a zone's rules
            # begin, so that its footer covers years the rules do not (its own fat file shows
            # otherwise): a slim file is judged by its transitions and the window's.
            slim_end = (max((t for t, _ in tzif.Zone(slim).transitions), default=None)
                        if slim else None)
            kinds = [("fat", fat, edges + later),
                     ("slim", slim, [(t, type_) for t, type_ in edges
                                     if slim_end is not None and t <= slim_end] + later),
                     ("version 1", tzif.version_one(fat), thirty_two_bits),
                     ("only a footer", zic(self.folder, source, "-b", "slim", "-r", f"@{low}"),
                      [(t, type_) for t, type_ in later if t > low])]
            if len(set(t for t, _ in zone_data.transitions)) < len(zone_data.transitions):
                # zic writes two transitions at one instant for summer time that ends as it
                # begins, which RFC 9636 does not allow: the reader refuses such a file, and a
                # slim one holds a transition at that instant in its one year of rules.
                kinds = kinds[3:]
            for kind, data, wanted in kinds:
                compare(self, f"{zone}, {kind}\n{source}", data, wanted)
            checked += 1
            if zone == "Test/Busy":
                self.assertGreater(zone_data.first_block_end, BUFFER_SIZE)
        self.assertGreater(checked, len(made) * 0.8, "zic refused most sources")


if __name__ == "__main__":
    unittest.main()
