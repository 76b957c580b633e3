"""The release's AUR packages and pacman repository, as Arch users and AUR maintainers take them:
each .SRCINFO against makepkg's own reading of its PKGBUILD; makepkg building both PKGBUILDs
from the release's signed archives (the corvasil one from the source archive, its check()
passing; corvasil-bin giving the repository's packages byte for byte) and refusing a changed
archive, a bad signature and an unknown signer in its own words; the repository's databases
against the packages; and doc/install.md's pacman lines run as printed, as root, against the
release served on 127.0.0.1.

makepkg runs as packaging/run-makepkg runs it for the release: as an unprivileged user in a
folder of its own, with the project's makepkg.conf. The pacman lines run in a minimal Debian 12
system with Debian's pacman 6.0.2 (libalpm 13), curl and gpg, whose pacman database starts
empty: to pacman it is an empty root, and everything it installs comes from its repositories.
Its keyring is made by pacman-key --init, as an Arch installation has one, with no key server:
no test reaches one. A repository of the distribution's own stands in for Arch's, whose only
package is a tzdata made by makepkg of this machine's zone files (Debian's tzdata is purged
first, so that the zone the program reads is the package's). The release is the one in
CORVASIL_RELEASE_DIR."""

import base64
import datetime
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zoneinfo

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import matrix  # noqa: E402
from support import (RELEASE, SOURCE, VERSION, InstallCase, LocalServer, ReleaseCase,  # noqa: E402
                     Publisher, System, artifacts, fingerprint_of, install_lines, named, output,
                     release_epoch, spoil)
from harness import transcripts_between, zone_unlike_utc  # noqa: E402

# Each package's processor, by its pacman architecture.
PROCESSORS = {target.pacman: target.processor for target in matrix.pacman_packaged()}
# The pacman architecture of the build machine, which the test systems are of.
[OWN] = [target.pacman for target in matrix.pacman_packaged() if target.qemu == "native"]
OLDER = "0.9.0"
PACKAGING = os.path.join(SOURCE, "packaging")
STAND_IN = os.path.join(os.path.dirname(__file__), "pacman", "tzdata")
MARKER = "pacman-key --add"


def release_key():
    return os.path.join(RELEASE, named("rpm-key"))


def run_makepkg(folder, *options, keys=None, arch=None, env=None):
    """packaging/run-makepkg on the PKGBUILD in `folder`, as the release runs it."""
    where = ["--keys", keys] if keys else []
    where += ["--arch", arch] if arch else []
    return subprocess.run([os.path.join(PACKAGING, "run-makepkg"), *where, folder, *options],
                          capture_output=True, text=True, timeout=1200,
                          env={**os.environ, **(env or {})})


def srcinfo(text):
    """{field: [values]} of a .SRCINFO."""
    fields = {}
    for line in text.splitlines():
        if " = " in line:
            key, value = line.strip().split(" = ", 1)
            fields.setdefault(key, []).append(value)
    return fields


def aur_folder(test, key, folder):
    """A copy of the release's AUR package `key` (aur or aur-bin) in `folder`, named as its AUR
    clone is, with the sources its PKGBUILD names beside it, as makepkg leaves them once
    fetched."""
    pkgbuild = os.path.join(RELEASE, named(f"{key}-pkgbuild"))
    clone = os.path.join(folder, os.path.basename(os.path.dirname(pkgbuild)))
    shutil.copytree(os.path.dirname(pkgbuild), clone)
    with open(os.path.join(clone, ".SRCINFO")) as file:
        fields = srcinfo(file.read())
    sources = [value for field, values in fields.items() if field.startswith("source")
               for value in values]
    test.assertTrue(sources)
    for source in sources:
        shutil.copy(os.path.join(RELEASE, os.path.basename(source)), clone)
    return clone


def release_url():
    """The address the release's PKGBUILDs fetch from, as --url gave it, or None."""
    with open(os.path.join(RELEASE, named("aur-bin-srcinfo"))) as file:
        source = srcinfo(file.read())[f"source_{OWN}"][0]
    return os.path.dirname(source) if "/" in source else None


def package_tar(package):
    """A pacman package opened as the tar archive it compresses."""
    data = subprocess.run(["zstd", "-dc", package], check=True, capture_output=True,
                          timeout=60).stdout
    return tarfile.open(fileobj=io.BytesIO(data))


def package_files(package):
    """{path: (SHA-256, mode)} of the files a pacman package installs."""
    with package_tar(package) as tar:
        return {member.name: (hashlib.sha256(tar.extractfile(member).read()).hexdigest(),
                              member.mode)
                for member in tar.getmembers()
                if member.isfile() and not member.name.startswith(".")}


def package_field(package, name):
    """The values of field `name` in the package's .PKGINFO."""
    with package_tar(package) as tar:
        info = tar.extractfile(".PKGINFO").read().decode()
    return re.findall(rf"^{name} = (.*)$", info, re.MULTILINE)


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


class Pacman(ReleaseCase):
    def test_each_srcinfo_is_what_makepkg_reads_of_its_pkgbuild(self):
        fingerprint = fingerprint_of(release_key())
        wanted = {"aur": {"pkgname": ["corvasil"], "depends": ["glibc", "tzdata"],
                          "makedepends": ["cmake", "dpkg"], "checkdepends": ["gtest", "python"]},
                  "aur-bin": {"pkgname": ["corvasil-bin"], "depends": ["tzdata"],
                              "provides": [f"corvasil={VERSION}"], "conflicts": ["corvasil"]}}
        for key, fields in wanted.items():
            with self.subTest(key), tempfile.TemporaryDirectory() as folder:
                clone = os.path.join(folder, key)
                shutil.copytree(os.path.dirname(self.path(f"{key}-pkgbuild")), clone)
                result = run_makepkg(clone, "--printsrcinfo")
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.path(f"{key}-srcinfo")) as file:
                    text = file.read()
                self.assertEqual(result.stdout, text)
                read = srcinfo(text)
                self.assertEqual(read["pkgver"], [VERSION])
                self.assertEqual(read["validpgpkeys"], [fingerprint])
                self.assertEqual(read["arch"], list(PROCESSORS))
                for field, values in fields.items():
                    self.assertEqual(read[field], values, field)

    def test_each_source_is_checked_by_its_sha256_and_its_signature(self):
        expected = {"aur": {"": artifacts.name("source-archive", VERSION)},
                    "aur-bin": {f"_{arch}": named("portable-archive", processor=processor)
                                for arch, processor in PROCESSORS.items()}}
        for key, sources in expected.items():
            with open(self.path(f"{key}-srcinfo")) as file:
                read = srcinfo(file.read())
            for suffix, archive in sources.items():
                with self.subTest(key=key, archive=archive):
                    self.assertEqual([os.path.basename(source)
                                      for source in read[f"source{suffix}"]],
                                     [archive, archive + ".asc"])
                    self.assertEqual(read[f"sha256sums{suffix}"],
                                     [sha256(os.path.join(RELEASE, archive)), "SKIP"])

    def test_makepkg_builds_corvasil_from_the_source_archive_its_check_passing(self):
        with tempfile.TemporaryDirectory() as folder:
            clone = aur_folder(self, "aur", folder)
            result = run_makepkg(clone, keys=release_key())
            self.assertEqual(result.returncode, 0, (result.stdout + result.stderr)[-4000:])
            # makepkg's steps on standard output, each file's result on standard error: the
            # archive passes its checksum and its signature.
            for line in ("==> Validating source files with sha256sums...",
                         "==> Verifying source file signatures with gpg...",
                         "==> Starting check()...", "100% tests passed, 0 tests failed"):
                self.assertIn(line, result.stdout)
            self.assertEqual(result.stderr.splitlines().count(
                f"    {named('source-archive')} ... Passed"), 2, result.stderr)
            package = os.path.join(clone, f"corvasil-{VERSION}-1-{OWN}.pkg.tar.zst")
            self.assertEqual(package_field(package, "depend"), ["glibc", "tzdata"])
            self.assertEqual(sorted(package_files(package)),
                             ["usr/bin/corvasil", "usr/share/doc/corvasil/changelog.gz",
                              "usr/share/doc/corvasil/copyright",
                              "usr/share/licenses/corvasil/LICENSE",
                              "usr/share/man/man1/corvasil.1.gz"])
            self.assert_program_runs(package, folder)

    def assert_program_runs(self, package, folder):
        """The package's program, run here in a zone whose date is not UTC's, writes the
        transcript of that zone's date."""
        root = os.path.join(folder, "root")
        os.mkdir(root)
        subprocess.run(["bsdtar", "-xf", package, "-C", root], check=True, timeout=60)
        zone = zone_unlike_utc()
        before = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
        result = subprocess.run([os.path.join(root, "usr/bin/corvasil")],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                env={"TZ": zone})
        after = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertIn(result.stdout, transcripts_between(before, after))

    def test_makepkg_builds_from_corvasil_bin_the_repository_packages_byte_for_byte(self):
        for arch in PROCESSORS:
            with self.subTest(arch), tempfile.TemporaryDirectory() as folder:
                clone = aur_folder(self, "aur-bin", folder)
                result = run_makepkg(clone, keys=release_key(), arch=arch,
                                     env={"SOURCE_DATE_EPOCH": release_epoch()})
                self.assertEqual(result.returncode, 0, (result.stdout + result.stderr)[-3000:])
                name = os.path.basename(named("pacman-package", pacmanarch=arch))
                with open(os.path.join(clone, name), "rb") as built, \
                        open(self.path("pacman-package", pacmanarch=arch), "rb") as released:
                    self.assertTrue(built.read() == released.read(), f"not the release's {name}")

    def test_with_an_address_makepkg_fetches_each_source_from_it(self):
        archive = named("portable-archive", processor=PROCESSORS[OWN])
        with tempfile.TemporaryDirectory() as folder, \
                LocalServer(RELEASE, seconds=300) as server:
            clone = os.path.join(folder, "corvasil-bin")
            subprocess.run([os.path.join(PACKAGING, "write-pkgbuild"), "--url", server.url,
                            "corvasil-bin", fingerprint_of(release_key()), RELEASE, clone],
                           check=True, capture_output=True, timeout=60)
            result = run_makepkg(clone, keys=release_key(), arch=OWN)
            self.assertEqual(result.returncode, 0, (result.stdout + result.stderr)[-3000:])
            for name in (archive, archive + ".asc"):
                self.assertIn(f"  -> Downloading {name}...", result.stdout)
            name = os.path.basename(named("pacman-package", pacmanarch=OWN))
            self.assertEqual(package_files(os.path.join(clone, name)),
                             package_files(self.path("pacman-package", pacmanarch=OWN)))

    def test_corvasil_bin_carries_its_portable_archive_and_needs_tzdata(self):
        places = {"bin/corvasil": ("usr/bin/corvasil", 0o755),
                  "share/man/man1/corvasil.1.gz": ("usr/share/man/man1/corvasil.1.gz", 0o644),
                  "LICENSE": ("usr/share/licenses/corvasil-bin/LICENSE", 0o644),
                  "LICENSE.musl": ("usr/share/licenses/corvasil-bin/LICENSE.musl", 0o644),
                  "README": ("usr/share/doc/corvasil-bin/README", 0o644)}
        for arch, processor in PROCESSORS.items():
            with self.subTest(arch):
                package = self.path("pacman-package", pacmanarch=arch)
                expected = {}
                with tarfile.open(self.path("portable-archive", processor=processor)) as tar:
                    for member in tar.getmembers():
                        inner = member.name.split("/", 1)[-1]
                        if inner in places:
                            path, mode = places[inner]
                            expected[path] = (hashlib.sha256(tar.extractfile(member).read())
                                              .hexdigest(), mode)
                self.assertEqual(package_files(package), expected)
                self.assertEqual(package_field(package, "arch"), [arch])
                self.assertEqual(package_field(package, "depend"), ["tzdata"])
                self.assertEqual(package_field(package, "builddate"), [release_epoch()])

    def test_makepkg_refuses_a_changed_archive_a_bad_signature_and_an_unknown_signer(self):
        archive = named("portable-archive", processor=PROCESSORS[OWN])

        def changed(clone):
            spoil(os.path.join(clone, archive))

        def changed_and_summed(clone):
            spoil(os.path.join(clone, archive))
            path = os.path.join(clone, "PKGBUILD")
            with open(path) as file:
                text = file.read()
            with open(path, "w") as file:
                file.write(text.replace(sha256(os.path.join(RELEASE, archive)),
                                        sha256(os.path.join(clone, archive))))

        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "other"))
            other = Publisher(os.path.join(folder, "other"))
            other_key = os.path.join(folder, "other.asc")
            with open(other_key, "w") as file:
                file.write(output("gpg", "--homedir", other.home, "--armor", "--export",
                                  other.fingerprint))
            cases = [("changed", changed, release_key(),
                      [f"    {archive} ... FAILED",
                       "One or more files did not pass the validity check!"]),
                     ("changed, its checksum too", changed_and_summed, release_key(),
                      [f"    {archive} ... FAILED (bad signature from public key"]),
                     ("signed by a key the builder lacks", lambda clone: None, other_key,
                      [f"    {archive} ... FAILED (unknown public key"])]
            for case, change, keys, said in cases:
                with self.subTest(case), tempfile.TemporaryDirectory() as work:
                    clone = aur_folder(self, "aur-bin", work)
                    change(clone)
                    result = run_makepkg(clone, keys=keys, arch=OWN)
                    self.assertNotEqual(result.returncode, 0)
                    for line in said:
                        self.assertIn(line, result.stdout + result.stderr)
                    self.assertFalse([name for name in os.listdir(clone)
                                      if name.endswith(".pkg.tar.zst")])

    def test_each_database_lists_its_package_with_checksum_and_signature_all_signed(self):
        with tempfile.TemporaryDirectory() as home:
            keyring = os.path.join(home, "keyring.gpg")
            subprocess.run(["gpg", "--homedir", home, "--batch", "--dearmor", "--output",
                            keyring, release_key()], check=True, capture_output=True, timeout=60)
            for arch in PROCESSORS:
                with self.subTest(arch):
                    package = self.path("pacman-package", pacmanarch=arch)
                    database = self.path("pacman-database", pacmanarch=arch)
                    with tarfile.open(database) as tar:
                        names = tar.getnames()
                        [desc] = [name for name in names if name.endswith("/desc")]
                        entry = tar.extractfile(desc).read().decode()
                    self.assertEqual(names, [f"corvasil-bin-{VERSION}-1",
                                             f"corvasil-bin-{VERSION}-1/desc"])
                    fields = dict(re.findall(r"%([A-Z0-9]+)%\n(.*)\n", entry))
                    with open(package + ".sig", "rb") as file:
                        signature = base64.b64encode(file.read()).decode()
                    self.assertEqual((fields["FILENAME"], fields["SHA256SUM"], fields["PGPSIG"],
                                      fields["ARCH"], fields["BUILDDATE"]),
                                     (os.path.basename(package), sha256(package), signature,
                                      arch, release_epoch()))
                    for signed in (package, database):
                        verified = subprocess.run(["gpgv", "--keyring", keyring, signed + ".sig",
                                                   signed], capture_output=True, text=True,
                                                  timeout=60)
                        self.assertEqual(verified.returncode, 0, verified.stderr)


def zone_database_package(folder):
    """The tzdata package made by makepkg of this machine's zone files (tests/package/pacman/)."""
    version = output("dpkg-query", "-W", "-f", "${Version}", "tzdata").split("-")[0]
    made = os.path.join(folder, "tzdata")
    shutil.copytree(STAND_IN, made)
    result = run_makepkg(made, env={"CORVASIL_ZONE_VERSION": version})
    if result.returncode != 0:
        raise AssertionError(result.stdout[-2000:] + result.stderr[-2000:])
    [package] = [name for name in os.listdir(made) if name.endswith(".pkg.tar.zst")]
    return os.path.join(made, package)


# Arch's own pacman.conf, less its repositories, for which the distribution's stands in, and
# CheckSpace, which finds no mount point in a chroot whose mounts are the machine's.
PACMAN_CONF = """[options]
Architecture = auto
SigLevel = Required DatabaseOptional
LocalFileSigLevel = Optional

[distribution]
SigLevel = Never
Server = file:///srv/distribution
"""
# What each test leaves that the next must not find: the repository, its copies and the key.
RESET = """cp /etc/pacman.conf.initial /etc/pacman.conf
rm -rf /var/lib/pacman/sync /var/cache/pacman/pkg/corvasil* /etc/pacman.d/gnupg
cp -a /etc/pacman.d/gnupg.initial /etc/pacman.d/gnupg
"""


class PacmanSystem(System):
    """A system whose pacman database starts empty, set up as an Arch installation (the module's
    docstring says how)."""

    def __init__(self, folder, zone_package):
        super().__init__("bookworm", folder, ("pacman-package-manager", "makepkg", "curl",
                                             "gnupg"))
        distribution = os.path.join(self.root, "srv", "distribution")
        os.makedirs(distribution)
        shutil.copy(zone_package, distribution)
        subprocess.run(["repo-add", "--quiet", os.path.join(distribution,
                                                            "distribution.db.tar.gz"),
                        os.path.join(distribution, os.path.basename(zone_package))],
                       check=True, capture_output=True, timeout=600)
        for name in ("pacman.conf", "pacman.conf.initial"):
            with open(os.path.join(self.root, "etc", name), "w") as file:
                file.write(PACMAN_CONF)
        result = self.run(
            "dpkg --purge --force-depends tzdata; test ! -e /usr/share/zoneinfo\n"
            "mkdir -p /var/lib/pacman /var/cache/pacman/pkg\n"
            "pacman-key --init >/dev/null 2>&1\n"
            "sed -i '/^keyserver/d' /etc/pacman.d/gnupg/gpg.conf\n"
            "cp -a /etc/pacman.d/gnupg /etc/pacman.d/gnupg.initial\n"
            "test -z \"$(pacman -Qq)\"")
        if result.returncode != 0:
            raise AssertionError(result.stderr.decode()[-2000:])

    def version_and_run(self, zone):
        """The installed version and the program's output, run in `zone` (the tzdata package's
        file) with standard input at its end: (result, the transcripts of the zone's dates while
        it ran)."""
        before = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
        result = self.run("pacman -Q corvasil-bin\n"
                          f"test \"$(pacman -Qoq /usr/share/zoneinfo/{zone})\" = tzdata\n"
                          "corvasil </dev/null", env={"TZ": zone})
        return result, transcripts_between(before, datetime.datetime.now(
            zoneinfo.ZoneInfo(zone)).date())


def older_archive(archive, folder, version):
    """Portable `archive` again as release `version`'s, its folder renamed: what an earlier
    release made."""
    name = os.path.basename(archive).replace(VERSION, version)
    with tarfile.open(archive) as source, \
            tarfile.open(os.path.join(folder, name), "w:gz", format=tarfile.USTAR_FORMAT) as made:
        for member in source.getmembers():
            data = source.extractfile(member) if member.isfile() else None
            member.name = member.name.replace(VERSION, version, 1)
            made.addfile(member, data)


class PacmanPublisher(Publisher):
    """A publisher who lays out at its address each release's pacman repository, made by
    packaging/build-pacman-packages and make-pacman-repository from its portable archives,
    signed with the key (the same steps as the release's)."""

    def publish(self, version, epoch, folder, unsigned_packages=False):
        """The release's portable archives as release `version`, dated `epoch`, made into
        packages and their repository in `folder` and put at the address; gives `folder`.
        With `unsigned_packages`, the repository holds no package signature."""
        os.mkdir(folder)
        archives = [os.path.join(RELEASE, named("portable-archive", processor=processor))
                    for processor in PROCESSORS.values()]
        for archive in archives:
            if version == VERSION:
                shutil.copy(archive, folder)
            else:
                older_archive(archive, folder, version)
        env = {**os.environ, "GNUPGHOME": self.home, "SOURCE_DATE_EPOCH": epoch}
        # The PKGBUILD the release's packages were built from, which their .BUILDINFO hashes.
        url = ["--url", release_url()] if release_url() else []
        made = [os.path.join(folder, os.path.basename(archive).replace(VERSION, version))
                for archive in archives]
        for step in (["sign-source", self.fingerprint, *made],
                     ["build-pacman-packages", *url, "--version", version, self.fingerprint,
                      folder]):
            subprocess.run([os.path.join(PACKAGING, step[0]), *step[1:]], check=True,
                           capture_output=True, timeout=600, env=env)
        if unsigned_packages:
            for arch in PROCESSORS:
                os.remove(os.path.join(folder, artifacts.name("pacman-package", version,
                                                              pacmanarch=arch) + ".sig"))
        subprocess.run([os.path.join(PACKAGING, "make-pacman-repository"), "--version", version,
                        self.fingerprint, folder], check=True, capture_output=True, timeout=600,
                       env=env)
        shutil.rmtree(os.path.join(self.site, "pacman"), ignore_errors=True)
        shutil.copytree(os.path.join(folder, "pacman"), os.path.join(self.site, "pacman"))
        with open(os.path.join(self.site, named("rpm-key")), "w") as file:
            file.write(output("gpg", "--homedir", self.home, "--armor", "--export",
                              self.fingerprint))
        return folder


@unittest.skipUnless(os.geteuid() == 0, "the system pacman installs into needs root")
class PacmanInstall(InstallCase):
    system_kind = PacmanSystem
    make_zone_package = staticmethod(zone_database_package)

    @staticmethod
    def version_line(version):
        return f"corvasil-bin {version}-1\n".encode()

    def assert_removes(self, system):
        """pacman -Rs removes the package and the tzdata it brought, and every file of both."""
        result = system.run('files=$(pacman -Qlq corvasil-bin tzdata)\n'
                            'echo "$files" | grep -qx /usr/bin/corvasil\n'
                            'pacman -Rs --noconfirm corvasil-bin\n'
                            'test -z "$(pacman -Qq)"\n'
                            'for file in $files; do [ -d "$file" ] || test ! -e "$file"; done')
        self.assert_succeeds(result)

    def test_repository_installs_as_install_md_says_runs_and_removes(self):
        zone, fingerprint = zone_unlike_utc(), fingerprint_of(release_key())
        with tempfile.TemporaryDirectory() as folder, \
                LocalServer(RELEASE, seconds=600) as server:
            system = self.system(folder)
            self.assert_succeeds(system.run(install_lines(MARKER, server.url, fingerprint)))
            self.assert_runs(system, zone, VERSION)
            self.assert_removes(system)

    def test_pacman_upgrades_from_one_release_to_the_next_published_at_the_same_address(self):
        zone = zone_unlike_utc()
        with tempfile.TemporaryDirectory() as folder:
            publisher = PacmanPublisher(folder)
            publisher.publish(OLDER, str(int(release_epoch()) - 30 * 86400),
                              os.path.join(folder, OLDER))
            system = self.system(folder)
            with LocalServer(publisher.site, seconds=600) as server:
                self.assert_succeeds(system.run(install_lines(MARKER, server.url,
                                                              publisher.fingerprint)))
                self.assert_runs(system, zone, OLDER)
                # The release's own packages, made again with the publisher's key, which their
                # PKGBUILD names (so .BUILDINFO hashes another PKGBUILD): the same files.
                made = publisher.publish(VERSION, release_epoch(), os.path.join(folder, VERSION))
                for arch in PROCESSORS:
                    name = named("pacman-package", pacmanarch=arch)
                    self.assertEqual(package_files(os.path.join(made, name)),
                                     package_files(self.path("pacman-package", pacmanarch=arch)))
                self.assert_succeeds(system.run("pacman -Syu --noconfirm"))
            self.assert_runs(system, zone, VERSION)
            self.assert_removes(system)

    def test_pacman_refuses_a_changed_or_unsigned_package_or_database_and_another_key(self):
        package = named("pacman-package", pacmanarch=OWN)
        database = named("pacman-database", pacmanarch=OWN)

        def remove(name):
            return lambda site: os.remove(os.path.join(site, name))

        with tempfile.TemporaryDirectory() as folder:
            publisher = PacmanPublisher(folder)
            signed = publisher.publish(VERSION, release_epoch(), os.path.join(folder, "signed"))
            system = self.system(folder)
            cases = [("package changed", False, lambda site: spoil(os.path.join(site, package)),
                      ["signature from \"Corvasil publisher <publisher@corvasil.invalid>\" "
                       "is invalid", "invalid or corrupted package (PGP signature)"]),
                     ("package unsigned", True, lambda site: None,
                      [f"error: failed retrieving file '{os.path.basename(package)}.sig'",
                       "failed to commit transaction (failed to retrieve some files)"]),
                     ("database changed", False,
                      lambda site: spoil(os.path.join(site, database), -30),
                      ["failed to synchronize all databases (invalid or corrupted database "
                       "(PGP signature))"]),
                     ("database unsigned", False, remove(database + ".sig"),
                      [f"error: failed retrieving file '{os.path.basename(database)}.sig'",
                       "failed to synchronize all databases (failed to retrieve some files)"])]
            unsigned = None
            for case, no_signatures, change, said in cases:
                with self.subTest(case):
                    if no_signatures and unsigned is None:
                        unsigned = publisher.publish(VERSION, release_epoch(),
                                                     os.path.join(folder, "unsigned"),
                                                     unsigned_packages=True)
                    self.check_refused(system, publisher, unsigned if no_signatures else signed,
                                       change, said, publisher.fingerprint)
            # The notes name another key: it is not added, nothing is installed.
            with self.subTest("another key"):
                self.check_refused(system, publisher, signed, lambda site: None,
                                   ["expected differ: "], publisher.fingerprint[::-1])

    def check_refused(self, system, publisher, made, change, said, fingerprint):
        """The lines, on a system that trusts no key of the release yet, fail with pacman's word
        for why once `change` has changed a copy of the repository made in `made`, or when the
        notes state `fingerprint`; nothing of corvasil is installed."""
        with tempfile.TemporaryDirectory() as site:
            shutil.copytree(os.path.join(made, "pacman"), os.path.join(site, "pacman"))
            shutil.copy(os.path.join(publisher.site, named("rpm-key")), site)
            change(site)
            with LocalServer(site) as server:
                result = system.run(RESET + install_lines(MARKER, server.url, fingerprint))
        said_all = result.stdout.decode() + result.stderr.decode()
        self.assertNotEqual(result.returncode, 0, said_all)
        for line in said:
            self.assertIn(line, said_all)
        self.assertFalse(os.path.exists(os.path.join(system.root, "usr/bin/corvasil")))
        self.assertNotEqual(system.run("pacman -Q corvasil-bin").returncode, 0)


if __name__ == "__main__":
    unittest.main()
