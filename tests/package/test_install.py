"""The Debian package installed the Debian way: piuparts installs it and its dbgsym package into
a minimal system of this machine's Debian release, runs the installed program there, removes and
purges them, and finds nothing left behind."""

import fcntl
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_package import EMULATOR, PackageCase  # noqa: E402

BUILD = os.environ["CORVASIL_BUILD_DIR"]
ARCHITECTURE = os.environ["CORVASIL_DEBIAN_ARCHITECTURE"]
# dpkg and the maintainer scripts run as the package's architecture: natively, or as i386 on x86-64.
RUNS_HERE = not EMULATOR or bool(os.environ.get("CORVASIL_RUNS_ON_HOST"))
SCRIPTS = os.path.join(os.path.dirname(__file__), "piuparts")
# Left in every Debian 13 system by its debconf, whatever the package: not the package's.
DEBCONF_TEMPORARY = "/var/cache/debconf/tmp.ci/"


def release():
    with open("/etc/os-release") as file:
        fields = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


def mirror():
    """The mirror this machine installs Debian from."""
    uris = subprocess.run(["apt-get", "indextargets", "--format", "$(REPO_URI)",
                           "Created-By: Packages", "Label: Debian"],
                          check=True, capture_output=True, text=True, timeout=600).stdout.split()
    if not uris:
        raise AssertionError("no Debian mirror in apt's sources")
    return uris[0]


def minimal_system(suite, architecture):
    """A minimal Debian system of `suite` as piuparts and autopkgtest take it, made once per
    build tree."""
    path = os.path.join(BUILD, f"debian-{suite}-{architecture}.tar.gz")
    # Tests that run at once share it: the first makes it, the others wait.
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            make_minimal_system(suite, architecture, path)
    return path


def make_minimal_system(suite, architecture, path):
    partial = path + ".partial.tar.gz"
    made = subprocess.run(["mmdebstrap", "--quiet", "--mode=root", "--variant=minbase",
                           f"--architectures={architecture}", suite, partial,
                           f"deb {mirror()} {suite} main"],
                          capture_output=True, text=True, timeout=900)
    if made.returncode != 0:
        raise AssertionError(f"mmdebstrap failed: {made.stderr[-2000:]}")
    os.replace(partial, path)


@unittest.skipUnless(os.geteuid() == 0, "piuparts makes and enters chroots, which needs root")
@unittest.skipUnless(RUNS_HERE, f"{ARCHITECTURE}'s maintainer tools cannot run here: "
                                "there is no binfmt handler")
class Piuparts(PackageCase):
    def test_installs_runs_removes_and_purges_leaving_nothing_behind(self):
        assert_piuparts_passes(self, self.package,
                               self.package.replace("corvasil_", "corvasil-dbgsym_"), ARCHITECTURE)


def assert_piuparts_passes(test, package, dbgsym, architecture):
    """piuparts on the package and its dbgsym package together, as apt would install them, in a
    minimal system of this machine's release."""
    base = minimal_system(release(), architecture)
    with tempfile.TemporaryDirectory() as work:
        result = subprocess.run(
            ["piuparts", f"--basetgz={base}", "--keep-sources-list", "--no-upgrade-test",
             f"--arch={architecture}", f"--scriptsdir={SCRIPTS}", f"--tmpdir={work}",
             f"--ignore={DEBCONF_TEMPORARY}", package, dbgsym],
            capture_output=True, text=True, timeout=1200)
    log = result.stdout + result.stderr
    test.assertEqual(result.returncode, 0, log[-4000:])
    test.assertIn("PASS: All tests.", log)
    test.assertIn("corvasil: the installed program wrote the transcript of", log)


if __name__ == "__main__":
    unittest.main()
