"""A release as its receivers judge it: every artifact in SHA256SUMS; the Debian source package
and the packages sbuild built from it in clean systems, judged by lintian, their .buildinfo files
tainted by nothing a build machine should not record; each cross-built package installed, run,
removed and purged in a system of its architecture under qemu; the amd64 and i386 packages
installed by piuparts, the amd64 one tested by autopkgtest; an error line of their programs
resolved with the release folder, as a maintainer reading a bug report would. The release is the
one in CORVASIL_RELEASE_DIR (tools/check-reproducible --keep DIR leaves one there); without it
there is nothing to judge."""

import concurrent.futures
import datetime
import hashlib
import json
import os
import pty
import re
import select
import shutil
import subprocess
import tarfile
import time
import uuid
import zoneinfo
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "packaging"))
import artifacts  # noqa: E402
import matrix  # noqa: E402
import support  # noqa: E402
from support import (BUILD_ARCHITECTURE, EXPECTED_TAGS, FIND_ERROR, RELEASE, SOURCE,  # noqa: E402
                     VERSION, LocalServer, ReleaseCase, assert_autopkgtest_passes,
                     assert_piuparts_passes, emulator_of, input_unreadable, install_lines,
                     lintian_tags, mirror, named, output, own_processor, release_epoch,
                     run_with_binfmt, runs_natively, signer)
from harness import transcripts_between, zone_file, zone_unlike_utc  # noqa: E402

# The targets for this machine's processor: its own, and i386, whose programs this machine runs
# itself or, where its kernel runs no 32-bit x86 code, under qemu.
NATIVE = [target for target in matrix.packaged() if own_processor(target)]
# The apt repository's folder, and its suite's within it, as the name of its Release file says:
# REPOSITORY/dists/SUITE/Release.
REPOSITORY, SUITE_FOLDER = os.path.dirname(
    artifacts.name("apt-release", VERSION)).split("/", 1)
# The checksums and their signature, beside the artifacts they list.
SUMS, SUMS_SIGNATURE = "SHA256SUMS", "SHA256SUMS.asc"
# The Debian release each package is built in, and the processors of the portable archives.
SUITES = {target.debian: target.package for target in matrix.packaged()}
PROCESSORS = [target.processor for target in matrix.portable()]
# What every merged-/usr Debian 12 system records, whatever is built in it.
ALLOWED_TAINTS = {"merged-usr-via-aliased-dirs"}


def expected_artifacts():
    """What packaging/artifacts.py lists for the release judged: tools/check-reproducible's
    first, which is signed."""
    return set(artifacts.expected(VERSION, signed=os.path.exists(os.path.join(
        RELEASE, SUMS_SIGNATURE))))


def static_artifacts():
    """(name, its SPDX document's) of the artifacts whose programs carry their runtime: the
    portable archives and the zip."""
    return [(named("portable-archive", processor=processor),
             named("portable-document", processor=processor)) for processor in PROCESSORS] + [
        (named("windows-zip"), named("windows-document"))]


def install_and_run(target, package, zone_rule):
    """`package` installed by dpkg in an essential system of its release and architecture with
    the zone database the package depends on, run there in the zone `zone_rule` with standard
    input at its end, removed and purged: mmdebstrap's result, the program's status and its
    output. That system's programs run under qemu."""
    name = os.path.basename(package)
    steps = [f'chroot "$1" dpkg -i /tmp/{name}',
             f'chroot "$1" env TZ=\'{zone_rule}\' corvasil </dev/null >"$1/tmp/output"; '
             'echo $? >"$1/tmp/status"',
             'chroot "$1" dpkg -r corvasil', 'test ! -e "$1/usr/bin/corvasil"',
             'chroot "$1" dpkg --purge corvasil',
             '! chroot "$1" dpkg-query -W -f \'${Status}\' corvasil 2>/dev/null']
    with tempfile.TemporaryDirectory() as folder:
        made = run_with_binfmt(
            ["mmdebstrap", "--quiet", "--mode=unshare", "--variant=essential", "--include=tzdata",
             f"--architectures={target.debian}", f"--customize-hook=copy-in {package} /tmp",
             *[f"--customize-hook={step}" for step in steps],
             f"--customize-hook=copy-out /tmp/status /tmp/output {folder}",
             target.package, "/dev/null", f"deb {mirror()} {target.package} main"],
            [target.qemu], timeout=1800)
        kept = []
        for name in ("status", "output"):
            path = os.path.join(folder, name)
            kept.append(open(path, "rb").read() if os.path.exists(path) else None)
        return (made, *kept)


# A zone whose date is not UTC's now, as a rule that needs no zone file: a minimal system has
# none.
RULES = {"Pacific/Honolulu": "HST10", "Pacific/Kiritimati": "<+14>-14"}
# The older version a user may have installed from a downloaded package.
OLDER = "0.9.0"


def apt_lines(address, fingerprint):
    """doc/install.md's commands that add the apt repository and install from it, as printed, with
    the release's address and the fingerprint its notes state."""
    return install_lines("corvasil.sources", address, fingerprint)


class Publisher(support.Publisher):
    """A publisher who lays out at its address each release's apt repository, made by
    packaging/make-apt-repository from its packages, with the keyring and its fingerprint."""

    def publish(self, packages, epoch, folder):
        """A release of `packages` made in `folder`, dated `epoch`, put at the address."""
        os.mkdir(folder)
        for package in packages:
            shutil.copy(package, folder)
        subprocess.run([os.path.join(SOURCE, "packaging", "make-apt-repository"), "--sign",
                        self.fingerprint, folder], check=True, capture_output=True, timeout=600,
                       env={**os.environ, "GNUPGHOME": self.home, "SOURCE_DATE_EPOCH": epoch})
        shutil.rmtree(os.path.join(self.site, REPOSITORY), ignore_errors=True)
        shutil.copytree(os.path.join(folder, REPOSITORY), os.path.join(self.site, REPOSITORY))
        for key in ("keyring", "keyring-fingerprint"):
            shutil.copy(os.path.join(folder, named(key)), self.site)
        return os.path.join(folder, REPOSITORY)


def older_package(package, folder):
    """`package` again as version OLDER, as if an earlier release had made it."""
    tree = os.path.join(folder, "tree")
    subprocess.run(["dpkg-deb", "-R", package, tree], check=True, timeout=600)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as file:
        text = re.sub(r"^Version: .*$", f"Version: {OLDER}", file.read(), flags=re.MULTILINE)
    with open(control, "w") as file:
        file.write(text)
    older = os.path.join(folder, artifacts.name("deb", OLDER, arch=BUILD_ARCHITECTURE))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, older], check=True,
                   capture_output=True, timeout=600)
    return older


class System(support.System):
    """A minimal Debian system, as apt's users have it."""

    def version_and_run(self, zone):
        """The installed version and the program's output, run in `zone` with standard input at
        its end: (result, the transcripts of the zone's dates while it ran)."""
        return zone_dates(zone, lambda: self.run(
            "dpkg-query -W -f '${Version}\\n' corvasil; corvasil </dev/null",
            env={"TZ": RULES[zone]}))


# The image's platform for each portable program's processor, and those this machine runs
# itself, which podman runs; the others run under qemu (a user namespace of qemu's own, which
# binfmt_misc would need, may set up no container here: cgroup v1's device controller refuses
# it).
PLATFORMS = {target.processor: target.portable for target in matrix.portable()}
NATIVE_PLATFORMS = tuple(target.portable for target in NATIVE
                         if target.portable and runs_natively(target))
[OWN_PLATFORM] = [target.portable for target in matrix.targets() if target.qemu == "native"]
# podman as root here: storage and state of the test's own (`podman system reset` empties the
# state folder, which by default every podman shares), runc (crun fails on this machine's
# cgroups), no network, and limits a container may take.
PODMAN_RUN = ["--storage-driver", "vfs", "--runtime", "runc", "--cgroup-manager", "cgroupfs",
              "--events-backend", "file"]
RUN_OPTIONS = ["--rm", "--network", "none", "--ulimit", "nofile=1024:1024", "--ulimit",
               "nproc=1024:1024"]


def zone_dates(zone, run):
    """`run()`'s result, and the transcripts of the zone's dates while it ran."""
    before = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
    result = run()
    return result, transcripts_between(before, datetime.datetime.now(
        zoneinfo.ZoneInfo(zone)).date())


class OciLayout:
    """The image archive read as an OCI layout: its index and each platform's manifest,
    configuration and layers."""

    def __init__(self, path):
        self.archive = tarfile.open(path)
        self.index = self.blob(self.json("index.json")["manifests"][0]["digest"])
        self.manifests = {}
        for entry in self.index["manifests"]:
            platform = entry["platform"]
            name = "/".join(filter(None, [platform["os"], platform["architecture"],
                                          platform.get("variant")]))
            self.manifests[name] = self.blob(entry["digest"])

    def json(self, name):
        return json.load(self.archive.extractfile(f"./{name}"))

    def blob(self, digest):
        return self.json(f"blobs/sha256/{digest.split(':')[1]}")

    def config(self, platform):
        return self.blob(self.manifests[platform]["config"]["digest"])

    def unpack(self, platform, root):
        """The platform's file system, its layers unpacked in order into `root`."""
        for layer in self.manifests[platform]["layers"]:
            blob = self.archive.extractfile(f"./blobs/sha256/{layer['digest'].split(':')[1]}")
            with tarfile.open(fileobj=blob, mode="r:gz") as files:
                files.extractall(root, numeric_owner=True)


OCI = "org.opencontainers.image."


def published_address():
    """The address the release was made for (--url), as its apt sources file names it, or
    None: a release made without one has no such file."""
    path = os.path.join(RELEASE, named("apt-sources"))
    if not os.path.exists(path):
        return None
    return fields(path)["URIs"].removesuffix("/apt") + "/"


def fields(path):
    """The fields of a deb822 file whose value starts on the field's own line."""
    with open(path) as file:
        return dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", file.read(), re.MULTILINE))


class Release(ReleaseCase):
    def test_sha256sums_lists_every_artifact_and_each_matches(self):
        with open(os.path.join(RELEASE, SUMS)) as file:
            listed = {line.split()[1] for line in file}
        self.assertEqual(listed, expected_artifacts())
        result = subprocess.run(["sha256sum", "--check", "--strict", SUMS], cwd=RELEASE,
                                capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_build_is_recorded_by_its_buildinfo_and_changes(self):
        for architecture, suite in SUITES.items():
            with self.subTest(architecture=architecture):
                info = fields(self.path("buildinfo", arch=architecture))
                self.assertEqual((info["Source"], info["Version"], info["Architecture"]),
                                 ("corvasil", VERSION, architecture))
                with open(self.path("buildinfo", arch=architecture)) as file:
                    text = file.read()
                taints = re.search(r"^Build-Tainted-By:\n((?: .*\n)*)", text, re.MULTILINE)
                self.assertLessEqual(set(taints.group(1).split()) if taints else set(),
                                     ALLOWED_TAINTS)
                # Built in the Debian release named for it: its C library's version shows.
                libc = re.search(r"^ libc6 \(= ([^)]+)\)", text, re.MULTILINE).group(1)
                self.assertTrue(libc.startswith("2.36-" if suite == "bookworm" else "2.41-"),
                                libc)
                changes = self.path("changes", arch=architecture)
                listed = set(output("dcmd", changes).split()) - {changes}
                self.assertEqual({os.path.basename(name) for name in listed}, {
                    named(key, arch=architecture) for key in ("deb", "dbgsym-deb", "buildinfo")})
                result = subprocess.run(["dscverify", "--no-sig-check", changes],
                                        capture_output=True, text=True, timeout=600)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_spdx_documents_name_the_runtime_of_each_static_artifact_as_dpkg_does(self):
        image = named("oci-archive")
        for name, document in [*static_artifacts(), (image, named("oci-document"))]:
            with self.subTest(name), open(os.path.join(RELEASE, name), "rb") as artifact:
                sha256 = hashlib.sha256(artifact.read()).hexdigest()
                with open(os.path.join(RELEASE, document)) as file:
                    spdx = json.load(file)
                self.assertEqual((spdx["spdxVersion"], spdx["dataLicense"], spdx["name"]),
                                 ("SPDX-2.3", "CC0-1.0", name))
                program, *parts = spdx["packages"]
                self.assertEqual((program["versionInfo"], program["licenseDeclared"],
                                  program["checksums"]),
                                 (VERSION, "MIT", [{"algorithm": "SHA256",
                                                    "checksumValue": sha256}]))
                # musl for Linux, GCC's runtime for every program; glibc for none.
                kinds = {part["licenseDeclared"] for part in parts}
                self.assertIn("GPL-3.0-or-later WITH GCC-exception-3.1", kinds)
                self.assertNotIn("LGPL-2.1-or-later", kinds)
                if name != named("windows-zip"):
                    self.assertIn("musl-dev", {part["name"] for part in parts})
                if name == image:
                    # Every program's runtime, and the zone database.
                    names = {part["name"] for part in parts}
                    for processor in PROCESSORS:
                        with open(self.path("portable-document",
                                            processor=processor)) as file:
                            program_parts = json.load(file)["packages"][1:]
                        self.assertLessEqual({part["name"] for part in program_parts}, names)
                    self.assertIn("tzdata", names)
                musl = {target.debian: target.musl.split("/", 1)[1]
                        for target in matrix.portable()}
                for part in parts:
                    # The release was made on this machine, with these packages, and with the
                    # musl the build matrix pins.
                    purl = part["externalRefs"][0]["referenceLocator"]
                    architecture = re.search(r"[?&]arch=([^&]+)", purl).group(1)
                    package = f"{part['name']}:{architecture}"
                    self.assertEqual(part["versionInfo"], musl[architecture]
                                     if part["name"] == "musl-dev" else
                                     output("dpkg-query", "-W", "-f=${Version}", package),
                                     package)
                self.assertEqual(
                    sorted((r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                           for r in spdx["relationships"]),
                    sorted([("SPDXRef-DOCUMENT", "DESCRIBES", program["SPDXID"])] +
                           [(program["SPDXID"], "CONTAINS", part["SPDXID"]) for part in parts]))

    def test_keyring_fingerprint_names_the_key_that_signs_the_release(self):
        with open(self.path("keyring-fingerprint")) as file:
            self.assertEqual(file.read(), signer(os.path.join(RELEASE, SUMS_SIGNATURE)) + "\n")

    def assert_runs(self, result, expected, version):
        self.assertEqual(result.returncode, 0, result.stderr.decode()[-3000:])
        self.assertTrue(any(result.stdout == f"{version}\n".encode() + shown
                            for shown in expected), result.stdout[-400:])

    def assert_removes_and_purges(self, system):
        result = system.run("apt-get remove -y corvasil; test ! -e /usr/bin/corvasil\n"
                            "apt-get purge -y corvasil\n"
                            "! dpkg-query -W -f '${Status}' corvasil 2>/dev/null")
        self.assertEqual(result.returncode, 0, result.stderr.decode()[-3000:])

    @unittest.skipUnless(os.geteuid() == 0, "the systems apt installs into need root")
    def test_apt_adds_the_repository_as_install_md_says_upgrades_runs_removes_and_purges(self):
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(self.path("apt-release")),
                                                    "InRelease")),
                        "the release is not signed: tools/release --sign KEY")
        zone, fingerprint = zone_unlike_utc(), signer(os.path.join(RELEASE, SUMS_SIGNATURE))
        for suite in ("bookworm", "trixie"):
            with self.subTest(suite), tempfile.TemporaryDirectory() as folder, \
                    LocalServer(RELEASE, seconds=900) as server:
                system = System(suite, folder)
                older = older_package(self.path("deb", arch=BUILD_ARCHITECTURE), folder)
                shutil.copy(older, os.path.join(system.root, "tmp"))
                # A user who installed an earlier downloaded package, then adds the repository.
                result = system.run(f"dpkg -i /tmp/{os.path.basename(older)}\n" +
                                    apt_lines(server.url, fingerprint))
                self.assertEqual(result.returncode, 0, result.stderr.decode()[-3000:])
                self.assert_runs(*system.version_and_run(zone), VERSION)
                self.assert_removes_and_purges(system)

    @unittest.skipUnless(os.geteuid() == 0, "the systems apt installs into need root")
    def test_apt_upgrades_from_one_release_to_the_next_published_at_the_same_address(self):
        zone = zone_unlike_utc()
        for suite in ("bookworm", "trixie"):
            with self.subTest(suite), tempfile.TemporaryDirectory() as folder:
                publisher = Publisher(folder)
                earlier = older_package(self.path("deb", arch=BUILD_ARCHITECTURE), folder)
                publisher.publish([earlier], str(int(release_epoch()) - 30 * 86400),
                                  os.path.join(folder, OLDER))
                system = System(suite, folder)
                with LocalServer(publisher.site, seconds=900) as server:
                    result = system.run(apt_lines(server.url, publisher.fingerprint))
                    self.assertEqual(result.returncode, 0, result.stderr.decode()[-3000:])
                    self.assert_runs(*system.version_and_run(zone), OLDER)
                    # The release's own packages, their repository made as the release made it:
                    # the same Release, signed with the publisher's key.
                    repository = publisher.publish(
                        sorted(self.path(key, arch=target.debian) for key in ("deb", "dbgsym-deb")
                               for target in matrix.packaged()),
                        release_epoch(), os.path.join(folder, VERSION))
                    with open(os.path.join(repository, "dists/stable/Release"), "rb") as made, \
                            open(self.path("apt-release"), "rb") as released:
                        self.assertTrue(made.read() == released.read(), "not the release's Release")
                    result = system.run("apt-get update && apt-get upgrade -y")
                    self.assertEqual(result.returncode, 0, result.stderr.decode()[-3000:])
                self.assert_runs(*system.version_and_run(zone), VERSION)
                self.assert_removes_and_purges(system)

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
        fingerprint = signer(os.path.join(RELEASE, SUMS_SIGNATURE))
        cases = [("InRelease changed", change_signed, changed, fingerprint),
                 ("Release changed", change_release, changed, fingerprint),
                 ("no signature", unsign, ("is not signed",), fingerprint),
                 # The notes name another key: the keyring is not installed.
                 ("another key", lambda release: None, ("expected differ: ",),
                  fingerprint[::-1])]
        for suite in ("bookworm", "trixie"):
            with tempfile.TemporaryDirectory() as folder:
                system = System(suite, folder)
                for name, spoil, said, stated in cases:
                    with self.subTest(suite=suite, case=name):
                        self.check_refused(system, spoil, said, stated)

    def check_refused(self, system, spoil, said, fingerprint):
        """doc/install.md's apt lines, on a system that does not trust the key yet, fail at apt-get
        update with apt's word for why, once `spoil` has changed a copy of the repository, or
        when the notes state `fingerprint`."""
        with tempfile.TemporaryDirectory() as published:
            shutil.copytree(os.path.join(RELEASE, REPOSITORY), os.path.join(published, REPOSITORY))
            for key in ("keyring", "keyring-fingerprint"):
                shutil.copy(self.path(key), published)
            spoil(os.path.join(published, REPOSITORY, SUITE_FOLDER))
            with LocalServer(published) as server:
                result = system.run(f"rm -f /etc/apt/keyrings/{named('keyring')}\n" +
                                    apt_lines(server.url, fingerprint))
        output = result.stdout.decode() + result.stderr.decode()
        self.assertNotEqual(result.returncode, 0, output)
        self.assertRegex(output, r"(?m)^E: The repository '[^']*' is not signed")
        self.assertTrue(any(text in output for text in said), output)
        self.assertFalse(os.path.exists(os.path.join(system.root, "usr/bin/corvasil")))

    def test_lintian_finds_nothing_but_what_is_named_in_the_source_package_test(self):
        changes = [self.path("changes", arch=architecture) for architecture in SUITES]
        tags, report = lintian_tags(self, self.path("source-description"), *changes)
        self.assertEqual(tags - EXPECTED_TAGS, set(), report)

    def test_each_cross_built_package_installs_runs_and_purges_in_a_system_of_its_own(self):
        zone = zone_unlike_utc()
        # piuparts judges the packages for this machine's processor (NATIVE).
        targets = [target for target in matrix.packaged()
                   if target.built == "cross" and target not in NATIVE]
        with concurrent.futures.ThreadPoolExecutor(len(targets)) as pool:
            runs = {target.debian: pool.submit(
                install_and_run, target, self.path("deb", arch=target.debian),
                RULES[zone]) for target in targets}
            for architecture, run in runs.items():
                with self.subTest(architecture=architecture):
                    before = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
                    made, status, output = run.result()
                    self.assertEqual(made.returncode, 0,
                                     made.stderr[-3000:].decode(errors="replace"))
                    self.assertEqual(status, b"0\n")
                    self.assertIn(output, transcripts_between(
                        before, datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()))

    @unittest.skipUnless(os.geteuid() == 0, "piuparts makes and enters chroots, which needs root")
    def test_piuparts_installs_and_purges_the_amd64_and_i386_packages(self):
        for architecture in (target.debian for target in NATIVE):
            with self.subTest(architecture=architecture):
                assert_piuparts_passes(
                    self, self.path("deb", arch=architecture),
                    self.path("dbgsym-deb", arch=architecture), architecture)

    @unittest.skipUnless(os.geteuid() == 0, "the testbed is a minimal system that root makes")
    def test_autopkgtest_passes_on_the_amd64_package(self):
        assert_autopkgtest_passes(self, BUILD_ARCHITECTURE, self.path("source-description"),
                                  self.path("deb", arch=BUILD_ARCHITECTURE),
                                  self.path("dbgsym-deb", arch=BUILD_ARCHITECTURE))

    def test_error_line_of_each_program_that_runs_here_is_resolved_with_the_release(self):
        for target in NATIVE:
            architecture = target.debian
            with self.subTest(architecture=architecture), tempfile.TemporaryDirectory() as root:
                subprocess.run(["dpkg", "-x", self.path("deb", arch=architecture), root],
                               check=True, timeout=600)
                program = os.path.join(root, "usr/bin/corvasil")
                status, line = input_unreadable(program, False, emulator_of(target))
                self.assertEqual(status, 217, line)
                named = subprocess.run([*FIND_ERROR, "--debug", RELEASE, program, line],
                                       capture_output=True, text=True, timeout=60)
                self.assertEqual(named.returncode, 0, named.stderr)
                self.assertRegex(named.stdout, r"^src/Main\.cpp:\d+: in InitializeMain\(\)\n"
                                               r"\s+rtl::ReadLine\(\);")


@unittest.skipUnless(RELEASE, "no release to judge: tools/check-reproducible --keep DIR, then "
                              "CORVASIL_RELEASE_DIR=DIR (tools/test-all does both on Debian 12)")
class Image(unittest.TestCase):
    """The container image as its users take it: podman on this machine's platforms, the
    others' layers under qemu."""

    @classmethod
    def setUpClass(cls):
        cls.path = os.path.join(RELEASE, named("oci-archive"))
        cls.layout = OciLayout(cls.path)
        cls.storage = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(cls.podman("system", "reset", "--force"), capture_output=True,
                       timeout=300)
        cls.storage.cleanup()
        cls.layout.archive.close()

    @classmethod
    def podman(cls, *args):
        return ["podman", "--root", os.path.join(cls.storage.name, "root"), "--runroot",
                os.path.join(cls.storage.name, "run"), "--tmpdir",
                os.path.join(cls.storage.name, "libpod"), *PODMAN_RUN, *args]

    def run_image(self, platform, *options, stdin=subprocess.DEVNULL):
        return subprocess.run(self.podman("run", *RUN_OPTIONS, "--platform", platform, *options,
                                          f"oci-archive:{self.path}"),
                              stdin=stdin, capture_output=True, timeout=300)

    def test_index_holds_each_portable_program_over_one_shared_zone_layer(self):
        self.assertEqual(set(self.layout.manifests), {PLATFORMS[p] for p in PROCESSORS})
        tzdata = output("dpkg-query", "-W", "-f=${Version}", "tzdata")
        with open(os.path.join(RELEASE, named("source-archive")), "rb") as file:
            revision = "sha256:" + hashlib.sha256(file.read()).hexdigest()
        created = datetime.datetime.fromtimestamp(int(release_epoch()), datetime.timezone.utc)
        # What the index and each image say of themselves; no base image, the images being
        # FROM scratch; the addresses where the release was made for one (--url).
        described = {f"{OCI}title": "corvasil", f"{OCI}version": VERSION,
                     f"{OCI}revision": revision,
                     f"{OCI}created": created.strftime("%Y-%m-%dT%H:%M:%SZ")}
        address = published_address()
        if address:
            described |= {f"{OCI}url": address,
                          f"{OCI}source": address + named("source-archive")}
        self.assertEqual(self.layout.index.get("annotations"), described)
        with open(os.path.join(RELEASE, named("oci-document"))) as file:
            spdx_licences = {part["licenseDeclared"] for part in json.load(file)["packages"]}
        zone_layers = set()
        for processor in PROCESSORS:
            platform = PLATFORMS[processor]
            with self.subTest(platform):
                manifest = self.layout.manifests[platform]
                annotations = dict(manifest["annotations"])
                # The program's licence and its runtime's, and the zone database's: the terms
                # the image's SPDX document declares.
                licenses = annotations.pop(f"{OCI}licenses", "")
                self.assertEqual(set(licenses.split(" AND ")), spdx_licences)
                self.assertEqual(annotations, {
                    **described, "org.debian.tzdata.version": tzdata,
                    f"{OCI}description": "A console program that greets its user and shows "
                                         "today's date"})
                config = self.layout.config(platform)
                self.assertEqual((config["config"]["Entrypoint"], config["config"]["User"]),
                                 (["/corvasil"], "65534:65534"))
                self.assertEqual(len(manifest["layers"]), 2)
                zone_layers.add(manifest["layers"][0]["digest"])
                with tempfile.TemporaryDirectory() as root:
                    self.layout.unpack(platform, root)
                    self.assertTrue(os.path.exists(os.path.join(
                        root, "usr/share/zoneinfo", zone_unlike_utc())))
                    with open(os.path.join(root, "usr/share/doc/corvasil/corvasil.spdx.json"),
                              "rb") as inside, open(os.path.join(
                                  RELEASE, named("portable-document", processor=processor)),
                                  "rb") as shipped:
                        self.assertTrue(inside.read() == shipped.read(), "not the SPDX shipped")
        self.assertEqual(len(zone_layers), 1, "the zone layer is not shared")

    def test_podman_runs_it_in_the_zone_tz_names_or_etc_localtime_holds(self):
        zone = zone_unlike_utc()
        for platform in NATIVE_PLATFORMS:
            for naming, options in [("TZ", ["-e", f"TZ={zone}"]),
                                    ("/etc/localtime", ["-v", f"{zone_file(zone)}:"
                                                              "/etc/localtime:ro"])]:
                with self.subTest(platform=platform, naming=naming):
                    result, expected = zone_dates(zone, lambda: self.run_image(platform,
                                                                               *options))
                    self.assertEqual(result.returncode, 0, result.stderr.decode()[-2000:])
                    self.assertIn(result.stdout, expected)

    def test_podman_on_a_terminal_waits_for_enter_as_nobody(self):
        master, slave = pty.openpty()
        name = f"corvasil-{uuid.uuid4().hex[:12]}"
        process = subprocess.Popen(
            self.podman("run", *RUN_OPTIONS, "-it", "--name", name, "--platform", OWN_PLATFORM,
                        f"oci-archive:{self.path}"),
            stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        try:
            shown = b""
            deadline = time.monotonic() + 120
            while b"Press Enter to exit ..." not in shown and time.monotonic() < deadline:
                if select.select([master], [], [], 0.5)[0]:
                    shown += os.read(master, 4096)
            self.assertIn(b"Press Enter to exit ...", shown)
            time.sleep(1)
            self.assertIsNone(process.poll(), "it did not wait for Enter")
            pid = subprocess.run(self.podman("inspect", "--format", "{{.State.Pid}}", name),
                                 capture_output=True, text=True, timeout=60).stdout.strip()
            with open(f"/proc/{pid}/status") as status:
                uids = re.search(r"^Uid:\s+(.*)$", status.read(), re.MULTILINE).group(1)
            self.assertEqual(set(uids.split()), {"65534"})
            os.write(master, b"\r")
            self.assertEqual(process.wait(timeout=120), 0)
        finally:
            if process.poll() is None:
                process.kill()
            os.close(master)

    def test_other_platforms_run_under_qemu_in_their_own_file_system(self):
        zone = zone_unlike_utc()
        targets = {target.processor: target for target in matrix.portable()}
        for processor in PROCESSORS:
            platform, target = PLATFORMS[processor], targets[processor]
            if platform in NATIVE_PLATFORMS:
                continue
            with self.subTest(platform), tempfile.TemporaryDirectory() as root:
                self.layout.unpack(platform, root)
                qemu = [f"qemu-{target.qemu}-static", "-L", root,
                        *(["-cpu", target.cpu] if target.cpu else [])]
                # The image's own zone files: qemu looks for every path in `root` first.
                os.makedirs(os.path.join(root, "etc"))
                shutil.copy(zone_file(zone), os.path.join(root, "etc", "localtime"))
                for naming, env in [("TZ", {"TZ": zone}), ("/etc/localtime", {})]:
                    result, expected = zone_dates(zone, lambda: subprocess.run(
                        [*qemu, os.path.join(root, "corvasil")], stdin=subprocess.DEVNULL,
                        capture_output=True, env={"PATH": os.environ["PATH"], **env},
                        timeout=120))
                    self.assertEqual((result.returncode, result.stderr), (0, b""), naming)
                    self.assertIn(result.stdout, expected, naming)


if __name__ == "__main__":
    unittest.main()
