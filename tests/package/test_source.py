"""The source package a Debian developer receives: the project's one source archive, unpacked
and built by dpkg-buildpackage with debhelper (which runs the unit and black-box tests), judged by lintian,
source and binaries alike, its autopkgtest run on the built package in a minimal system of
this machine's release, as Debian's CI runs it, and rebuilt under reprotest's variations."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from support import (EXPECTED_TAGS, PROCESSORS, assert_autopkgtest_passes,  # noqa: E402
                     binaries, lintian_tags, make_source_package, named, output,
                     release_epoch, unpack)


class SourcePackage(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        env = {**os.environ, "SOURCE_DATE_EPOCH": release_epoch(),
               "DEB_BUILD_OPTIONS": f"parallel={PROCESSORS}"}
        cls.made = make_source_package(os.path.join(folder, "made"), env)
        tree = unpack(cls.made[0], folder)
        cls.build = subprocess.run(["dpkg-buildpackage", "-us", "-uc"], capture_output=True,
                                   text=True, cwd=tree, env=env, timeout=1200)
        cls.architecture = output("dpkg", "--print-architecture").strip()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, key, **where):
        return os.path.join(self.folder.name, named(key, **where))

    def built(self, key):
        """The path of artifact `key` that the build made for this machine's architecture."""
        return self.path(key, arch=self.architecture)

    def test_builds_with_debhelper_and_runs_the_unit_and_black_box_tests(self):
        self.assertEqual(self.build.returncode, 0, self.build.stdout[-4000:] + self.build.stderr)
        log = self.build.stdout
        self.assertRegex(log, r"100% tests passed, 0 tests failed out of \d+")
        self.assertIn("blackbox.Streams", log)
        self.assertNotIn("package.", log, "the package build runs no package suite")
        for path in [self.path("source-description"), self.path("source-archive")] + [
                self.built(key) for key in ("deb", "dbgsym-deb", "buildinfo", "changes")]:
            self.assertTrue(os.path.isfile(path), path)

    def test_source_is_native_and_declares_its_autopkgtest(self):
        with open(self.path("source-description")) as dsc:
            text = dsc.read()
        self.assertIn("Format: 3.0 (native)", text)
        self.assertRegex(text, rf"\n [0-9a-f]{{64}} \d+ {re.escape(named('source-archive'))}\n")
        self.assertIn("Testsuite: autopkgtest", text)
        self.assertRegex(text, r"Build-Depends: .*debhelper-compat \(= 13\)")

    def test_the_unpacked_tree_makes_the_same_source_package_again(self):
        # dpkg-buildpackage made it anew from the tree that the first one unpacks to.
        for made in self.made:
            with self.subTest(name=os.path.basename(made)):
                with open(made, "rb") as first, open(os.path.join(
                        self.folder.name, os.path.basename(made)), "rb") as again:
                    self.assertEqual(first.read(), again.read())

    def test_package_holds_the_program_its_page_and_its_documents(self):
        package = self.built("deb")
        listing = [line.split()[-1] for line in output("dpkg-deb", "-c", package).splitlines()]
        files = sorted(name[2:] for name in listing if not name.endswith("/"))
        self.assertEqual(files, ["usr/bin/corvasil", "usr/share/doc/corvasil/changelog.gz",
                                 "usr/share/doc/corvasil/copyright",
                                 "usr/share/man/man1/corvasil.1.gz"])
        self.assertRegex(output("dpkg-deb", "--field", package, "Depends"), r"^tzdata, libc6 \(>= ")
        root = os.path.join(self.folder.name, "root")
        subprocess.run(["dpkg", "-x", package, root], check=True, timeout=600)
        dbgsym = self.built("dbgsym-deb")
        self.assertEqual(output("dpkg-deb", "--field", dbgsym, "Build-Ids").strip(),
                         binaries.build_id(os.path.join(root, "usr/bin/corvasil")))

    def test_lintian_finds_nothing_but_what_is_named_here(self):
        changes = self.built("changes")
        self.assertTrue(os.path.isfile(changes), "the build made no .changes")
        self.assertIn(named("deb", arch=self.architecture), output(
            "dcmd", "--deb", changes), "lintian must judge the package too")
        tags, report = lintian_tags(self, changes)
        self.assertEqual(tags - EXPECTED_TAGS, set(), report)

    @unittest.skipUnless(os.geteuid() == 0, "the testbed is a minimal system that root makes")
    def test_autopkgtest_passes_on_the_built_package(self):
        assert_autopkgtest_passes(self, self.architecture, self.built("changes"))

    @unittest.skipUnless(os.geteuid() == 0, "reprotest varies the host name and the users in "
                                            "namespaces that root makes")
    def test_reprotest_builds_the_same_packages_under_every_variation(self):
        # Every variation reprotest has but user_group, whose sudo call (sudo -h) the sudo of
        # Debian 12 refuses: "a remote host may only be specified when listing privileges".
        with tempfile.TemporaryDirectory() as store:
            result = subprocess.run(
                ["reprotest", "--vary=-user_group", f"--min-cpus={PROCESSORS}",
                 f"--store-dir={store}", named("source-description")], cwd=self.folder.name,
                capture_output=True, text=True, timeout=2400)
        log = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, log[-4000:])
        self.assertIn("Reproduction successful", log)
        self.assertIn("No differences in ./*.*deb", log)


if __name__ == "__main__":
    unittest.main()
