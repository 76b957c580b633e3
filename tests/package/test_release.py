"""A release as its receivers judge it: every artifact in SHA256SUMS; the Debian source package
and the packages sbuild built from it in clean systems, judged by lintian, their .buildinfo files
tainted by nothing a build machine should not record; the amd64 and i386 packages installed by
piuparts, the amd64 one tested by autopkgtest; an error line of their programs resolved with the
release folder, as a maintainer reading a bug report would. The release is the one in
CORVASIL_RELEASE_DIR (tools/check-reproducible --keep DIR leaves one there); without it there is
nothing to judge."""

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import matrix  # noqa: E402
from support import (EXPECTED_TAGS, FIND_ERROR, VERSION, assert_autopkgtest_passes,  # noqa: E402
                     assert_piuparts_passes, input_unreadable, lintian_tags, output)

RELEASE = os.environ.get("CORVASIL_RELEASE_DIR", "")
# The Debian release each package is built in, and the processors of the portable archives.
SUITES = {target.debian: target.package for target in matrix.packaged()}
PROCESSORS = [target.processor for target in matrix.portable()]
# What every merged-/usr Debian 12 system records, whatever is built in it.
ALLOWED_TAINTS = {"merged-usr-via-aliased-dirs"}


def expected_artifacts():
    names = {f"corvasil_{VERSION}.dsc", f"corvasil_{VERSION}.tar.xz",
             f"corvasil-{VERSION}-debug.tar.gz"}
    for architecture in SUITES:
        names |= {f"corvasil_{VERSION}_{architecture}.deb",
                  f"corvasil-dbgsym_{VERSION}_{architecture}.deb",
                  f"corvasil_{VERSION}_{architecture}.buildinfo",
                  f"corvasil_{VERSION}_{architecture}.changes"}
    return names | set(static_artifacts()) | {
        name.removesuffix(".tar.gz").removesuffix(".zip") + ".spdx.json"
        for name in static_artifacts()}


def static_artifacts():
    """The artifacts whose programs carry their runtime: the portable archives and the zip."""
    return [f"corvasil-{VERSION}-linux-{processor}.tar.gz" for processor in PROCESSORS] + [
        f"corvasil-{VERSION}-win32.zip"]


def fields(path):
    """The fields of a deb822 file whose value starts on the field's own line."""
    with open(path) as file:
        return dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", file.read(), re.MULTILINE))


@unittest.skipUnless(RELEASE, "no release to judge: tools/check-reproducible --keep DIR, then "
                              "CORVASIL_RELEASE_DIR=DIR (tools/test-all does both on Debian 12)")
class Release(unittest.TestCase):
    maxDiff = None

    def path(self, name):
        return os.path.join(RELEASE, name)

    def test_sha256sums_lists_every_artifact_and_each_matches(self):
        with open(self.path("SHA256SUMS")) as file:
            listed = {line.split()[1] for line in file}
        self.assertEqual(listed, expected_artifacts())
        result = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=RELEASE,
                                capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_build_is_recorded_by_its_buildinfo_and_changes(self):
        for architecture, suite in SUITES.items():
            with self.subTest(architecture=architecture):
                info = fields(self.path(f"corvasil_{VERSION}_{architecture}.buildinfo"))
                self.assertEqual((info["Source"], info["Version"], info["Architecture"]),
                                 ("corvasil", VERSION, architecture))
                with open(self.path(f"corvasil_{VERSION}_{architecture}.buildinfo")) as file:
                    text = file.read()
                taints = re.search(r"^Build-Tainted-By:\n((?: .*\n)*)", text, re.MULTILINE)
                self.assertLessEqual(set(taints.group(1).split()) if taints else set(),
                                     ALLOWED_TAINTS)
                # Built in the Debian release named for it: its C library's version shows.
                libc = re.search(r"^ libc6 \(= ([^)]+)\)", text, re.MULTILINE).group(1)
                self.assertTrue(libc.startswith("2.36-" if suite == "bookworm" else "2.41-"),
                                libc)
                changes = self.path(f"corvasil_{VERSION}_{architecture}.changes")
                named = set(output("dcmd", changes).split()) - {changes}
                self.assertEqual({os.path.basename(name) for name in named}, {
                    f"corvasil_{VERSION}_{architecture}.deb",
                    f"corvasil-dbgsym_{VERSION}_{architecture}.deb",
                    f"corvasil_{VERSION}_{architecture}.buildinfo"})
                result = subprocess.run(["dscverify", "--no-sig-check", changes],
                                        capture_output=True, text=True, timeout=600)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_spdx_documents_name_the_runtime_of_each_static_artifact_as_dpkg_does(self):
        for name in static_artifacts():
            with self.subTest(name), open(self.path(name), "rb") as artifact:
                sha256 = hashlib.sha256(artifact.read()).hexdigest()
                spdx_name = name.removesuffix(".tar.gz").removesuffix(".zip") + ".spdx.json"
                with open(self.path(spdx_name)) as file:
                    spdx = json.load(file)
                self.assertEqual((spdx["spdxVersion"], spdx["dataLicense"], spdx["name"]),
                                 ("SPDX-2.3", "CC0-1.0", name))
                program, *parts = spdx["packages"]
                self.assertEqual((program["versionInfo"], program["licenseDeclared"],
                                  program["checksums"]),
                                 (VERSION, "MIT", [{"algorithm": "SHA256",
                                                    "checksumValue": sha256}]))
                # The C library for Linux, GCC's runtime for every program.
                kinds = {part["licenseDeclared"] for part in parts}
                self.assertIn("GPL-3.0-or-later WITH GCC-exception-3.1", kinds)
                if "linux" in name:
                    self.assertIn("LGPL-2.1-or-later", kinds)
                for part in parts:
                    # The release was made on this machine, with these packages.
                    purl = part["externalRefs"][0]["referenceLocator"]
                    package = f"{part['name']}:{re.search(r'[?&]arch=([^&]+)', purl).group(1)}"
                    self.assertEqual(part["versionInfo"],
                                     output("dpkg-query", "-W", "-f=${Version}", package),
                                     package)
                self.assertEqual(
                    sorted((r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                           for r in spdx["relationships"]),
                    sorted([("SPDXRef-DOCUMENT", "DESCRIBES", program["SPDXID"])] +
                           [(program["SPDXID"], "CONTAINS", part["SPDXID"]) for part in parts]))

    def test_lintian_finds_nothing_but_what_is_named_in_the_source_package_test(self):
        changes = [self.path(f"corvasil_{VERSION}_{architecture}.changes")
                   for architecture in SUITES]
        tags, report = lintian_tags(self, self.path(f"corvasil_{VERSION}.dsc"), *changes)
        self.assertEqual(tags - EXPECTED_TAGS, set(), report)

    @unittest.skipUnless(os.geteuid() == 0, "piuparts makes and enters chroots, which needs root")
    def test_piuparts_installs_and_purges_the_amd64_and_i386_packages(self):
        for architecture in ("amd64", "i386"):
            with self.subTest(architecture=architecture):
                assert_piuparts_passes(
                    self, self.path(f"corvasil_{VERSION}_{architecture}.deb"),
                    self.path(f"corvasil-dbgsym_{VERSION}_{architecture}.deb"), architecture)

    @unittest.skipUnless(os.geteuid() == 0, "the testbed is a minimal system that root makes")
    def test_autopkgtest_passes_on_the_amd64_package(self):
        assert_autopkgtest_passes(self, "amd64", self.path(f"corvasil_{VERSION}.dsc"),
                                  self.path(f"corvasil_{VERSION}_amd64.deb"),
                                  self.path(f"corvasil-dbgsym_{VERSION}_amd64.deb"))

    def test_error_line_of_each_program_that_runs_here_is_resolved_with_the_release(self):
        for architecture in ("amd64", "i386"):
            with self.subTest(architecture=architecture), tempfile.TemporaryDirectory() as root:
                subprocess.run(["dpkg", "-x", self.path(f"corvasil_{VERSION}_{architecture}.deb"),
                                root], check=True, timeout=600)
                program = os.path.join(root, "usr/bin/corvasil")
                status, line = input_unreadable(program, False)
                self.assertEqual(status, 217, line)
                named = subprocess.run([*FIND_ERROR, "--debug", RELEASE, program, line],
                                       capture_output=True, text=True, timeout=60)
                self.assertEqual(named.returncode, 0, named.stderr)
                self.assertRegex(named.stdout, r"^src/Main\.cpp:\d+: in InitializeMain\(\)\n"
                                               r"\s+rtl::ReadLine\(\);")


if __name__ == "__main__":
    unittest.main()
