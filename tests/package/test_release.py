"""A release as its receivers judge it: every artifact in SHA256SUMS; the Debian source package
and the packages sbuild built from it in clean systems, judged by lintian, their .buildinfo files
tainted by nothing a build machine should not record; the amd64 and i386 packages installed by
piuparts, the amd64 one tested by autopkgtest; an error line of their programs resolved with the
release folder, as a maintainer reading a bug report would. The release is the one in
CORVASIL_RELEASE_DIR (tools/check-reproducible --keep DIR leaves one there); without it there is
nothing to judge."""

import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import tarfile
import zoneinfo
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import matrix  # noqa: E402
from support import (EXPECTED_TAGS, FIND_ERROR, SOURCE, VERSION, LocalServer,  # noqa: E402
                     assert_autopkgtest_passes, assert_piuparts_passes, input_unreadable,
                     lintian_tags, minimal_system, output)
from harness import transcript, zone_unlike_utc  # noqa: E402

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
    return names | {"apt/dists/stable/Release"} | set(static_artifacts()) | {
        name.removesuffix(".tar.gz").removesuffix(".zip") + ".spdx.json"
        for name in static_artifacts()}


def static_artifacts():
    """The artifacts whose programs carry their runtime: the portable archives and the zip."""
    return [f"corvasil-{VERSION}-linux-{processor}.tar.gz" for processor in PROCESSORS] + [
        f"corvasil-{VERSION}-win32.zip"]


# A zone whose date is not UTC's now, as a rule that needs no zone file: a minimal system has
# none.
RULES = {"Pacific/Honolulu": "HST10", "Pacific/Kiritimati": "<+14>-14"}
# The older version a user may have installed from a downloaded package.
OLDER = "0.9.0"


def readme_apt_lines(address):
    """The README's commands that add the apt repository and install from it, as root types
    them, with the release's address."""
    with open(os.path.join(SOURCE, "README.md")) as file:
        blocks = re.findall(r"^```sh\n(.*?)^```", file.read(), re.MULTILINE | re.DOTALL)
    lines = next(block for block in blocks if "corvasil.sources" in block)
    return lines.replace("sudo ", "").replace("ADDRESS", address)


def older_package(package, folder):
    """`package` again as version OLDER, as if an earlier release had made it."""
    tree = os.path.join(folder, "tree")
    subprocess.run(["dpkg-deb", "-R", package, tree], check=True, timeout=600)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as file:
        text = re.sub(r"^Version: .*$", f"Version: {OLDER}", file.read(), flags=re.MULTILINE)
    with open(control, "w") as file:
        file.write(text)
    older = os.path.join(folder, f"corvasil_{OLDER}_amd64.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, older], check=True,
                   capture_output=True, timeout=600)
    return older


class System:
    """A minimal Debian system with curl, unpacked into a folder of its own, to run commands in
    as its root: /proc is mounted in a mount namespace of the command's own."""

    def __init__(self, suite, folder):
        self.root = os.path.join(folder, suite)
        os.makedirs(self.root)
        with tarfile.open(minimal_system(suite, "amd64", ("curl", "ca-certificates"))) as tar:
            tar.extractall(self.root, numeric_owner=True)
        # What a user answers at apt's prompts; this system has no terminal.
        with open(os.path.join(self.root, "etc/apt/apt.conf.d/90yes"), "w") as file:
            file.write('APT::Get::Assume-Yes "true";\n')

    def run(self, script, env=None):
        return subprocess.run(
            ["unshare", "--mount", "--pid", "--fork", "chroot", self.root, "/bin/sh", "-ec",
             'mount -t proc proc /proc; exec /bin/sh -ec "$0"', script],
            capture_output=True, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C",
                                      "DEBIAN_FRONTEND": "noninteractive", **(env or {})},
            timeout=900)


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

    @unittest.skipUnless(os.geteuid() == 0, "the systems apt installs into need root")
    def test_apt_adds_the_repository_as_the_readme_says_upgrades_runs_removes_and_purges(self):
        self.assertTrue(os.path.exists(self.path("apt/dists/stable/InRelease")),
                        "the release is not signed: tools/release --sign KEY")
        zone = zone_unlike_utc()
        for suite in ("bookworm", "trixie"):
            with self.subTest(suite), tempfile.TemporaryDirectory() as folder, \
                    LocalServer(RELEASE) as server:
                system = System(suite, folder)
                shutil.copy(older_package(self.path(f"corvasil_{VERSION}_amd64.deb"), folder),
                            os.path.join(system.root, "tmp"))
                # A user who installed an earlier downloaded package, then adds the repository.
                steps = [f"dpkg -i /tmp/corvasil_{OLDER}_amd64.deb",
                         readme_apt_lines(server.url),
                         "dpkg-query -W -f '${Version}\\n' corvasil", "corvasil </dev/null"]
                result = system.run("\n".join(steps), env={"TZ": RULES[zone]})
                today = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date().isoformat()
                self.assertEqual(result.returncode, 0, result.stderr.decode()[-3000:])
                self.assertTrue(result.stdout.endswith(f"{VERSION}\n".encode() +
                                                       transcript(today)), result.stdout[-400:])
                result = system.run("apt-get remove corvasil; test ! -e /usr/bin/corvasil\n"
                                    "apt-get purge corvasil\n"
                                    "! dpkg-query -W -f '${Status}' corvasil 2>/dev/null")
                self.assertEqual(result.returncode, 0, result.stderr.decode()[-3000:])

    @unittest.skipUnless(os.geteuid() == 0, "the systems apt runs in need root")
    def test_apt_refuses_the_repository_changed_or_unsigned(self):
        def change_signed(release):
            with open(os.path.join(release, "InRelease")) as file:
                text = file.read()
            with open(os.path.join(release, "InRelease"), "w") as file:
                file.write(text.replace("Label: Corvasil", "Label: Corvasik"))

        def change_release(release):
            os.remove(os.path.join(release, "InRelease"))
            with open(os.path.join(release, "Release"), "a") as file:
                file.write("Acquire-By-Hash: yes\n")

        def unsign(release):
            os.remove(os.path.join(release, "InRelease"))
            os.remove(os.path.join(release, "Release.gpg"))

        # What apt says: Debian 12's through gpgv, Debian 13's through sqv.
        changed = ("BADSIG", "Message has been manipulated")
        cases = [("InRelease changed", change_signed, changed),
                 ("Release changed", change_release, changed),
                 ("no signature", unsign, ("is not signed",))]
        for suite in ("bookworm", "trixie"):
            with tempfile.TemporaryDirectory() as folder:
                system = System(suite, folder)
                for name, spoil, said in cases:
                    with self.subTest(suite=suite, case=name):
                        self.check_refused(system, spoil, said)

    def check_refused(self, system, spoil, said):
        """The README's lines fail at apt-get update, with apt's word for why, once `spoil` has
        changed a copy of the repository."""
        with tempfile.TemporaryDirectory() as published:
            shutil.copytree(self.path("apt"), os.path.join(published, "apt"))
            shutil.copy(self.path("corvasil-archive-keyring.gpg"), published)
            spoil(os.path.join(published, "apt", "dists", "stable"))
            with LocalServer(published) as server:
                result = system.run(readme_apt_lines(server.url))
        output = result.stdout.decode() + result.stderr.decode()
        self.assertNotEqual(result.returncode, 0, output)
        self.assertRegex(output, r"(?m)^E: The repository '[^']*' is not signed")
        self.assertTrue(any(text in output for text in said), output)
        self.assertFalse(os.path.exists(os.path.join(system.root, "usr/bin/corvasil")))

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
