"""The Debian package installed the Debian way: piuparts installs it and its dbgsym package into
a minimal system of this machine's Debian release, runs the installed program there, removes and
purges them, and finds nothing left behind."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from support import (PackageCase, assert_piuparts_passes, named, own_processor,  # noqa: E402
                     target_of)
from harness import EMULATOR  # noqa: E402

ARCHITECTURE = os.environ["CORVASIL_DEBIAN_ARCHITECTURE"]
# dpkg and the maintainer scripts run as the package's architecture, which piuparts' system needs
# too: the machine's own, or i386 (run natively, or under qemu in an emulated machine).
RUNS_HERE = not EMULATOR or own_processor(target_of(ARCHITECTURE))


@unittest.skipUnless(os.geteuid() == 0, "piuparts makes and enters chroots, which needs root")
@unittest.skipUnless(RUNS_HERE, f"{ARCHITECTURE}'s maintainer tools cannot run here: "
                                "there is no binfmt handler")
class Piuparts(PackageCase):
    def test_installs_runs_removes_and_purges_leaving_nothing_behind(self):
        dbgsym = os.path.join(os.path.dirname(self.package),
                              named("dbgsym-deb", arch=ARCHITECTURE))
        assert_piuparts_passes(self, self.package, dbgsym, ARCHITECTURE)


if __name__ == "__main__":
    unittest.main()
