"""The release's rpms and their dnf and zypper repository, as the rpm family's users take them:
each rpm against the portable archive it repackages, rpmlint, rpm -K with the release's key
imported (and refusing a changed package or an unknown key), the repository's metadata and its
signature; and doc/install.md's dnf and zypper lines run as printed, as root, against the
release served on 127.0.0.1.

Those lines run in a minimal Debian 12 system with Debian's dnf, zypper, curl and gpg, whose rpm
database starts empty: to rpm, dnf and zypper it is an empty root, and everything they install
comes from rpms. It is set up as an rpm distribution is: rpm's database where dnf and zypper
keep it (Debian's rpm keeps a database per user), /etc/yum.repos.d and /etc/zypp/repos.d, and a
repository of the distribution's own standing in for it, whose only package is a tzdata made of
this machine's zone files (Debian's tzdata is purged first, so that the zone the program reads
is the rpm's). The block then runs in a chroot of that system, as printed, with the address and
the fingerprint filled in. The release is the one in CORVASIL_RELEASE_DIR."""

import collections
import datetime
import glob
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zoneinfo

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import matrix  # noqa: E402
import rpmfile  # noqa: E402
from support import (RELEASE, SOURCE, VERSION, InstallCase, LocalServer, ReleaseCase,  # noqa: E402
                     Publisher, System, artifacts, fingerprint_of, install_lines, named, output,
                     release_epoch, spoil)
from harness import transcripts_between, zone_unlike_utc  # noqa: E402

# Each rpm's architecture, by the processor of the portable archive it repackages.
ARCHITECTURES = {target.processor: target.rpm for target in matrix.rpm_packaged()}
# The rpm architecture of the build machine, which the test systems are of.
[OWN] = [target.rpm for target in matrix.rpm_packaged() if target.qemu == "native"]
BUILD_HOST = "release.corvasil.invalid"
OLDER = "0.9.0"
# The rpm repository's folder in the release: its repomd.xml is REPOSITORY/repodata/repomd.xml.
REPOSITORY = os.path.dirname(os.path.dirname(os.path.join(RELEASE, named("rpm-repository"))))
TOOLS_SYSTEM = ("dnf", "zypper", "curl", "gpg")


def rpm_name(architecture, version=VERSION):
    return artifacts.name("rpm", version, rpmarch=architecture)


def query(package, form):
    """rpm's answer on package file `package` in query format `form`."""
    return output("rpm", "-qp", "--qf", form, package)


def release_key():
    return os.path.join(RELEASE, named("rpm-key"))


def key_database(folder, key):
    """An rpm database in `folder` holding `key` alone, as rpm --import leaves it."""
    subprocess.run(["rpm", "--dbpath", folder, "--import", key], check=True,
                   capture_output=True, timeout=60)
    return folder


def archive_files(archive):
    """{path in the rpm: (SHA-256, mode)} of what the rpm should carry of portable `archive`."""
    places = {"bin/corvasil": "/usr/bin/corvasil",
              "share/man/man1/corvasil.1.gz": "/usr/share/man/man1/corvasil.1.gz",
              "LICENSE": f"/usr/share/licenses/corvasil-{VERSION}/LICENSE",
              "LICENSE.musl": f"/usr/share/licenses/corvasil-{VERSION}/LICENSE.musl",
              "README": f"/usr/share/doc/corvasil-{VERSION}/README"}
    files = {}
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            inner = member.name.split("/", 1)[1] if "/" in member.name else ""
            if inner in places:
                files[places[inner]] = (hashlib.sha256(tar.extractfile(member).read())
                                        .hexdigest(), 0o100000 | member.mode)
    return files


def unsigned(package):
    """Rpm `package` without its signature header (tools/rpmfile.py)."""
    with open(package, "rb") as file:
        return rpmfile.unsigned(file.read())


class Rpm(ReleaseCase):
    def test_each_rpm_carries_its_portable_archive_its_licences_and_readme_and_needs_tzdata(self):
        epoch = release_epoch()
        for processor, architecture in ARCHITECTURES.items():
            with self.subTest(architecture):
                package = self.path("rpm", rpmarch=architecture)
                self.assertEqual(
                    query(package, "%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{BUILDTIME} "
                                   "%{BUILDHOST} %{LICENSE}"),
                    f"corvasil {VERSION} 1 {architecture} {epoch} {BUILD_HOST} "
                    "MIT AND GPL-3.0-or-later WITH GCC-exception-3.1")
                needs = query(package, "[%{REQUIRENAME}\n]").split()
                self.assertEqual([name for name in needs if not name.startswith("rpmlib(")],
                                 ["tzdata"])
                # Path, digest, mode, owner, group, time and whether %license or %doc.
                files = {}
                for line in query(package, "[%{FILENAMES} %{FILEDIGESTS} %{FILEMODES} "
                                           "%{FILEUSERNAME} %{FILEGROUPNAME} %{FILEMTIMES} "
                                           "%{FILEFLAGS:fflags}\n]").splitlines():
                    name, digest, mode, user, group, mtime, flags = (line.split(" ") + [""])[:7]
                    if not digest:
                        continue  # a folder
                    files[name] = (digest, int(mode) & 0xFFFF)
                    self.assertEqual((user, group, mtime), ("root", "root", epoch), name)
                    # rpm counts a manual page as documentation too (rpm --excludedocs).
                    kind = {"/usr/share/licenses/": "l", "/usr/share/doc/": "d",
                            "/usr/share/man/": "d"}
                    self.assertEqual(flags, next((flag for start, flag in kind.items()
                                                  if name.startswith(start)), ""), name)
                self.assertEqual(files, archive_files(self.path(
                    "portable-archive", processor=processor)))

    def test_rpmlint_finds_nothing_with_the_release_key_imported(self):
        packages = [self.path("rpm", rpmarch=architecture)
                    for architecture in ARCHITECTURES.values()]
        with tempfile.TemporaryDirectory() as home:
            database = key_database(os.path.join(home, "rpmdb"), release_key())
            with open(os.path.join(home, ".rpmmacros"), "w") as macros:
                macros.write(f"%_dbpath {database}\n")
            result = subprocess.run(
                ["rpmlint", "-c", os.path.join(SOURCE, "packaging", "rpmlint.toml"), *packages],
                capture_output=True, text=True, timeout=600, env={**os.environ, "HOME": home})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"{len(packages)} packages and 0 specfiles checked; 0 errors, 0 warnings",
                      result.stdout)

    def test_rpm_accepts_each_signature_with_the_key_and_refuses_a_changed_package_or_no_key(self):
        cases = [("intact, the key imported", False, True, 0, "digests signatures OK"),
                 ("changed, the key imported", True, True, 1, "DIGESTS SIGNATURES NOT OK"),
                 ("intact, no key", False, False, 1, "digests SIGNATURES NOT OK")]
        for architecture in ARCHITECTURES.values():
            for name, changed, imported, status, said in cases:
                with self.subTest(architecture=architecture, case=name), \
                        tempfile.TemporaryDirectory() as folder:
                    package = os.path.join(folder, rpm_name(architecture))
                    shutil.copy(self.path("rpm", rpmarch=architecture), package)
                    if changed:
                        spoil(package)
                    database = os.path.join(folder, "rpmdb")
                    if imported:
                        key_database(database, release_key())
                    result = subprocess.run(["rpm", "--dbpath", database, "-K", package],
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual((result.returncode, result.stdout),
                                     (status, f"{package}: {said}\n"),
                                     result.stderr)

    def test_repository_lists_each_rpm_by_its_checksum_dated_by_the_release_and_signed(self):
        epoch = release_epoch()
        metadata = ElementTree.parse(self.path("rpm-repository")).getroot()
        space = {"repo": "http://linux.duke.edu/metadata/repo",
                 "common": "http://linux.duke.edu/metadata/common"}
        self.assertEqual(metadata.findtext("repo:revision", namespaces=space), epoch)
        kinds = {data.get("type"): data for data in metadata.findall("repo:data", space)}
        self.assertEqual(sorted(kinds), ["filelists", "other", "primary"])
        for kind, data in kinds.items():
            with self.subTest(kind):
                self.assertEqual(data.findtext("repo:timestamp", namespaces=space), epoch)
                with open(os.path.join(REPOSITORY, data.find("repo:location", space).get("href")),
                          "rb") as file:
                    self.assertEqual(hashlib.sha256(file.read()).hexdigest(),
                                     data.findtext("repo:checksum", namespaces=space))
        primary = kinds["primary"].find("repo:location", space).get("href")
        with open(os.path.join(REPOSITORY, primary), "rb") as file:
            primary = ElementTree.fromstring(gzip.decompress(file.read()))
        listed = {package.find("common:location", space).get("href"):
                  package.findtext("common:checksum", namespaces=space)
                  for package in primary.findall("common:package", space)}
        expected = {}
        for architecture in ARCHITECTURES.values():
            with open(self.path("rpm", rpmarch=architecture), "rb") as file:
                expected[rpm_name(architecture)] = hashlib.sha256(file.read()).hexdigest()
        self.assertEqual(listed, expected)
        for name in expected:
            self.assertTrue(open(os.path.join(REPOSITORY, name), "rb").read() ==
                            open(os.path.join(RELEASE, name), "rb").read(), name)
        with tempfile.TemporaryDirectory() as folder:
            keyring = os.path.join(folder, "keyring.gpg")
            subprocess.run(["gpg", "--homedir", folder, "--batch", "--dearmor", "--output",
                            keyring, release_key()],
                           check=True, capture_output=True, timeout=60)
            signature = self.path("rpm-repository-signature")
            verified = subprocess.run(["gpgv", "--keyring", keyring, signature,
                                       self.path("rpm-repository")],
                                      capture_output=True, text=True, timeout=60)
            self.assertEqual(verified.returncode, 0, verified.stderr)
            changed = os.path.join(folder, "repomd.xml")
            shutil.copy(self.path("rpm-repository"), changed)
            spoil(changed, -20)
            refused = subprocess.run(["gpgv", "--keyring", keyring, signature, changed],
                                     capture_output=True, text=True, timeout=60)
            self.assertIn("BAD signature", refused.stderr)

    def test_key_is_the_one_whose_fingerprint_ships_beside_the_apt_keyring(self):
        with open(self.path("keyring-fingerprint")) as file:
            self.assertEqual(fingerprint_of(release_key()) + "\n", file.read())


# How each tool is told to do what the tests ask, and what it says when it refuses: a changed
# rpm is refused by the checksum that the signed metadata gives for it, before the rpm's own
# signature is read (which Rpm shows rpm refusing).
Tool = collections.namedtuple("Tool", "marker upgrade remove cache bad_metadata bad_package")
TOOLS = {
    "dnf": Tool("/etc/yum.repos.d/", "dnf upgrade --refresh -y", "dnf remove -y corvasil",
                "/var/cache/dnf",
                "repomd.xml GPG signature verification error: Bad GPG signature",
                "Downloading successful, but checksum doesn't match"),
    "zypper": Tool("/etc/zypp/repos.d/",
                   "zypper --non-interactive refresh && zypper --non-interactive update",
                   "zypper --non-interactive remove corvasil", "/var/cache/zypp",
                   "Signature verification failed for repomd.xml",
                   "Digest verification failed for file 'RPM'"),
}
# The stand-in distribution's repository, in each tool's folder of repository files; unsigned:
# the distribution's own key is not what these tests judge.
DISTRIBUTION = """[distribution]
name=Distribution
baseurl=file:///srv/distribution
gpgcheck=0
"""


def zone_database_package(folder):
    """The tzdata rpm made of this machine's zone files (tests/package/rpm/tzdata.spec)."""
    version = output("dpkg-query", "-W", "-f", "${Version}", "tzdata").split("-")[0]
    subprocess.run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {folder}",
                    "--define", f"zone_version {version}",
                    "--define", "zone_files /usr/share/zoneinfo",
                    os.path.join(os.path.dirname(__file__), "rpm", "tzdata.spec")],
                   check=True, capture_output=True, timeout=600)
    [package] = glob.glob(os.path.join(folder, "RPMS", "noarch", "tzdata-*.rpm"))
    return package


class RpmSystem(System):
    """A system whose rpm database starts empty, set up as an rpm distribution (the module's
    docstring says how)."""

    def __init__(self, folder, zone_package):
        super().__init__("bookworm", folder, TOOLS_SYSTEM)
        distribution = os.path.join(self.root, "srv", "distribution")
        os.makedirs(distribution)
        shutil.copy(zone_package, distribution)
        subprocess.run(["createrepo_c", "--quiet", distribution], check=True,
                       capture_output=True, timeout=600)
        for tool in TOOLS.values():
            os.makedirs(self.root + tool.marker)
            with open(os.path.join(self.root + tool.marker, "distribution.repo"), "w") as file:
                file.write(DISTRIBUTION)
        os.makedirs(os.path.join(self.root, "etc", "rpm"), exist_ok=True)
        with open(os.path.join(self.root, "etc", "rpm", "macros"), "w") as file:
            file.write("%_dbpath /var/lib/rpm\n")
        result = self.run("dpkg --purge --force-depends tzdata; test ! -e /usr/share/zoneinfo\n"
                          "test -z \"$(rpm -qa)\"")
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode()[-2000:])

    def version_and_run(self, zone):
        """The installed version and the program's output, run in `zone` (the rpm tzdata's file)
        with standard input at its end: (result, the transcripts of the zone's dates while it
        ran)."""
        before = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
        result = self.run("rpm -q --qf '%{VERSION}\\n' corvasil\n"
                          f"test \"$(rpm -qf /usr/share/zoneinfo/{zone})\" = "
                          "\"$(rpm -q tzdata)\"\n"
                          "corvasil </dev/null", env={"TZ": zone})
        return result, transcripts_between(before, datetime.datetime.now(
            zoneinfo.ZoneInfo(zone)).date())


class RpmPublisher(Publisher):
    """A publisher who lays out at its address each release's rpms, built by packaging/build-rpms
    from its portable archives, and their repository, made by packaging/make-rpm-repository,
    with the key."""

    def publish(self, version, epoch, folder):
        """The release's portable archives as release `version`, dated `epoch`, made into rpms
        and their repository in `folder` and put at the address; gives `folder`."""
        os.mkdir(folder)
        for processor in ARCHITECTURES:
            shutil.copy(os.path.join(RELEASE, named("portable-archive", processor=processor)),
                        os.path.join(folder, artifacts.name("portable-archive", version,
                                                            processor=processor)))
        env = {**os.environ, "GNUPGHOME": self.home, "SOURCE_DATE_EPOCH": epoch}
        for step in (["build-rpms", "--version", version], ["make-rpm-repository"]):
            subprocess.run([os.path.join(SOURCE, "packaging", step[0]), *step[1:], "--sign",
                            self.fingerprint, folder], check=True, capture_output=True,
                           timeout=600, env=env)
        repository = os.path.basename(REPOSITORY)
        shutil.rmtree(os.path.join(self.site, repository), ignore_errors=True)
        shutil.copytree(os.path.join(folder, repository), os.path.join(self.site, repository))
        shutil.copy(os.path.join(folder, named("rpm-key")), self.site)
        return folder


@unittest.skipUnless(os.geteuid() == 0, "the systems dnf and zypper install into need root")
class RpmInstall(InstallCase):
    system_kind = RpmSystem

    @staticmethod
    def make_zone_package(folder):
        return zone_database_package(os.path.join(folder, "tzdata"))

    @staticmethod
    def version_line(version):
        return f"{version}\n".encode()

    def assert_removes(self, system, tool):
        """The tool removes the package and every file it installed."""
        result = system.run('files=$(rpm -ql corvasil)\n'
                            'echo "$files" | grep -qx /usr/bin/corvasil\n'
                            f'{tool.remove}\n'
                            '! rpm -q corvasil\n'
                            'for file in $files; do test ! -e "$file"; done')
        self.assert_succeeds(result)

    def test_each_tool_installs_as_install_md_says_runs_and_removes(self):
        zone, fingerprint = zone_unlike_utc(), fingerprint_of(release_key())
        for name, tool in TOOLS.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder, \
                    LocalServer(RELEASE, seconds=900) as server:
                system = self.system(folder)
                self.assert_succeeds(system.run(install_lines(tool.marker, server.url,
                                                              fingerprint)))
                self.assert_runs(system, zone, VERSION)
                self.assert_removes(system, tool)

    def test_each_tool_upgrades_from_one_release_to_the_next_published_at_the_same_address(self):
        zone = zone_unlike_utc()
        for name, tool in TOOLS.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                publisher = RpmPublisher(folder)
                publisher.publish(OLDER, str(int(release_epoch()) - 30 * 86400),
                                  os.path.join(folder, OLDER))
                system = self.system(folder)
                with LocalServer(publisher.site, seconds=900) as server:
                    self.assert_succeeds(system.run(install_lines(
                        tool.marker, server.url, publisher.fingerprint)))
                    self.assert_runs(system, zone, OLDER)
                    # The release's own rpms, as the release made them: the same bytes but
                    # for the signature, the publisher's.
                    made = publisher.publish(VERSION, release_epoch(),
                                             os.path.join(folder, VERSION))
                    for architecture in ARCHITECTURES.values():
                        name = rpm_name(architecture)
                        self.assertTrue(unsigned(os.path.join(made, name)) ==
                                        unsigned(os.path.join(RELEASE, name)),
                                        f"not the release's {name}")
                    self.assert_succeeds(system.run(tool.upgrade))
                self.assert_runs(system, zone, VERSION)
                self.assert_removes(system, tool)

    def test_each_tool_refuses_a_changed_rpm_a_changed_repomd_and_another_key(self):
        def change_package(published):
            spoil(os.path.join(published, os.path.basename(REPOSITORY), rpm_name(OWN)))

        def change_metadata(published):
            path = os.path.join(published, "rpm", "repodata", "repomd.xml")
            with open(path) as file:
                text = file.read()
            with open(path, "w") as file:
                file.write(text.replace("<revision>", "<revision>1"))

        fingerprint = fingerprint_of(release_key())
        for name, tool in TOOLS.items():
            cases = [("rpm changed", change_package,
                      tool.bad_package.replace("RPM", rpm_name(OWN)), fingerprint),
                     ("repomd.xml changed", change_metadata, tool.bad_metadata, fingerprint),
                     # The notes name another key: it is not imported, nothing is added.
                     ("another key", lambda published: None, "expected differ: ",
                      fingerprint[::-1])]
            with tempfile.TemporaryDirectory() as folder:
                system = self.system(folder)
                for case, change, said, named in cases:
                    with self.subTest(tool=name, case=case):
                        self.check_refused(system, tool, change, said, named)

    def check_refused(self, system, tool, change, said, fingerprint):
        """The tool's lines, on a system that trusts no key yet, fail with the tool's word for
        why, once `change` has changed a copy of the release, or when the notes state
        `fingerprint`; nothing of corvasil is installed."""
        with tempfile.TemporaryDirectory() as published:
            shutil.copytree(os.path.join(RELEASE, "rpm"), os.path.join(published, "rpm"))
            shutil.copy(release_key(), published)
            change(published)
            with LocalServer(published) as server:
                result = system.run(
                    f"rm -rf {tool.marker}corvasil.repo {tool.cache} /etc/pki/rpm-gpg\n"
                    "rpm -e --allmatches gpg-pubkey 2>/dev/null || true\n" +
                    install_lines(tool.marker, server.url, fingerprint))
        said_all = result.stdout.decode() + result.stderr.decode()
        self.assertNotEqual(result.returncode, 0, said_all)
        self.assertIn(said, said_all)
        self.assertFalse(os.path.exists(os.path.join(system.root, "usr/bin/corvasil")))
        self.assertNotEqual(system.run("rpm -q corvasil").returncode, 0)


if __name__ == "__main__":
    unittest.main()
