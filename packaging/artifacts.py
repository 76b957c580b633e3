#!/usr/bin/python3
"""What a release holds, written once: each artifact's key, its name as a pattern, and when it
is made; name() gives an artifact's name, and every step of tools/release, its scripts and the
tests ask it. tools/release checks what its steps made against the list, package.Release a made
release, and package.Artifacts the README's and doc/releases.md's tables. The release's version,
which names the artifacts, and the rest of its changelog entry are read here too.

artifacts.py version: prints the version.
artifacts.py list [--signed] [--authenticode] [--url]: prints the names of the artifacts of a
release made with those options, in SHA256SUMS's order.
artifacts.py name KEY [--arch ARCH | --processor PROCESSOR | --rpmarch RPMARCH |
--pacmanarch PACMANARCH] [--version V]: prints the name of artifact KEY (of the changelog's
version unless VERSION is given).
artifacts.py names KEY...: prints every name of those artifacts, for each architecture or
processor of the build matrix, one a line; for shell callers."""

import argparse
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
import matrix  # noqa: E402

# CPack names the portable archive by the folder it holds.
PORTABLE_FOLDER = "corvasil-<version>-linux-<processor>"
# (key, pattern, made); the key names the artifact to every script and test, and its place in
# SUMS_ORDER below. A pattern's <version> is the release's, <arch> each packaged Debian
# architecture, <processor> each portable archive's processor, <rpmarch> each rpm's and
# <pacmanarch> each pacman package's architecture (packaging/matrix). Made: always, only with
# the option named, or inside: a name within an artifact, never listed.
# dpkg names the Debian ones itself: their scripts check that it agrees.
ARTIFACTS = [
    ("source-description", "corvasil_<version>.dsc", "always"),
    ("source-archive", "corvasil_<version>.tar.xz", "always"),
    ("source-folder", "corvasil-<version>", "inside"),
    ("deb", "corvasil_<version>_<arch>.deb", "always"),
    ("dbgsym-deb", "corvasil-dbgsym_<version>_<arch>.deb", "always"),
    ("buildinfo", "corvasil_<version>_<arch>.buildinfo", "always"),
    ("changes", "corvasil_<version>_<arch>.changes", "always"),
    ("portable-folder", PORTABLE_FOLDER, "inside"),
    ("portable-archive", PORTABLE_FOLDER + ".tar.gz", "always"),
    ("portable-signature", PORTABLE_FOLDER + ".tar.gz.asc", "signed"),
    ("portable-document", "corvasil-<version>-linux-<processor>.spdx.json", "always"),
    ("windows-zip", "corvasil-<version>-win32.zip", "always"),
    ("windows-document", "corvasil-<version>-win32.spdx.json", "always"),
    ("exe-signature", "corvasil-<version>-win32.exe.pem", "authenticode"),
    ("debug-archive", "corvasil-<version>-debug.tar.gz", "always"),
    ("oci-archive", "corvasil-<version>-oci.tar", "always"),
    ("oci-document", "corvasil-<version>-oci.spdx.json", "always"),
    ("apt-release", "apt/dists/stable/Release", "always"),
    ("keyring", "corvasil-archive-keyring.gpg", "signed"),
    ("keyring-fingerprint", "corvasil-archive-keyring.fingerprint", "signed"),
    ("winget-version", "Corvasil.Corvasil.yaml", "url"),
    ("winget-installer", "Corvasil.Corvasil.installer.yaml", "url"),
    ("winget-locale", "Corvasil.Corvasil.locale.en-US.yaml", "url"),
    ("scoop-manifest", "corvasil.json", "url"),
    ("apt-sources", "corvasil.sources", "url"),
    ("rpm", "corvasil-<version>-1.<rpmarch>.rpm", "always"),
    ("rpm-repository", "rpm/repodata/repomd.xml", "always"),
    ("rpm-repository-signature", "rpm/repodata/repomd.xml.asc", "signed"),
    ("rpm-key", "corvasil-archive-key.asc", "signed"),
    ("rpm-repo-file", "corvasil.repo", "url"),
    ("aur-pkgbuild", "aur/corvasil/PKGBUILD", "signed"),
    ("aur-srcinfo", "aur/corvasil/.SRCINFO", "signed"),
    ("aur-bin-pkgbuild", "aur/corvasil-bin/PKGBUILD", "signed"),
    ("aur-bin-srcinfo", "aur/corvasil-bin/.SRCINFO", "signed"),
    ("pacman-package", "pacman/<pacmanarch>/corvasil-bin-<version>-1-<pacmanarch>.pkg.tar.zst",
     "signed"),
    ("pacman-package-signature",
     "pacman/<pacmanarch>/corvasil-bin-<version>-1-<pacmanarch>.pkg.tar.zst.sig", "signed"),
    ("pacman-database", "pacman/<pacmanarch>/corvasil.db", "signed"),
    ("pacman-database-signature", "pacman/<pacmanarch>/corvasil.db.sig", "signed"),
]
PATTERNS = {key: pattern for key, pattern, _ in ARTIFACTS}
# The records of each Debian build, its date among them: a rebuild makes others.
RECORDS = ("buildinfo", "changes")
# SHA256SUMS lists the artifacts a group after another, by name within a group, as the first
# releases did (grouped by their endings), so that the same artifacts give the same file.
SUMS_ORDER = (("portable-archive", "debug-archive"), ("source-description",), ("source-archive",),
              ("oci-archive",), ("deb", "dbgsym-deb"), ("buildinfo",), ("changes",),
              ("windows-zip",),
              ("portable-document", "windows-document", "oci-document", "scoop-manifest"),
              ("exe-signature",), ("winget-version", "winget-installer", "winget-locale"),
              ("apt-sources",), ("apt-release",), ("keyring",), ("keyring-fingerprint",),
              ("rpm",), ("rpm-repository",), ("rpm-repository-signature", "rpm-key"),
              ("rpm-repo-file",), ("portable-signature",),
              ("aur-pkgbuild", "aur-srcinfo", "aur-bin-pkgbuild", "aur-bin-srcinfo"),
              ("pacman-package",), ("pacman-database",),
              ("pacman-package-signature", "pacman-database-signature"))


def changelog(field):
    """A field of the release's entry in debian/changelog, as dpkg reads it."""
    return subprocess.run(["dpkg-parsechangelog", "-l", os.path.join(TOP, "debian", "changelog"),
                           "-S", field], check=True, capture_output=True, text=True,
                          timeout=60).stdout.strip()


def version():
    return changelog("Version")


def expand(pattern, release_version):
    """The names a pattern stands for."""
    names = [pattern.replace("<version>", release_version)]
    for placeholder, values in (("<arch>", [t.debian for t in matrix.packaged()]),
                                ("<processor>", [t.processor for t in matrix.portable()]),
                                ("<rpmarch>", [t.rpm for t in matrix.rpm_packaged()]),
                                ("<pacmanarch>", [t.pacman for t in matrix.pacman_packaged()])):
        if placeholder in pattern:
            names = [name.replace(placeholder, value) for name in names for value in values]
    return names


def name(key, release_version, arch=None, processor=None, rpmarch=None, pacmanarch=None):
    """The name of artifact `key` of the release `release_version`, for the Debian architecture
    `arch`, the processor `processor`, the rpm architecture `rpmarch` or the pacman architecture
    `pacmanarch` where its pattern names one."""
    if key not in PATTERNS:
        raise KeyError(f"no artifact {key} in {__file__}")
    pattern = PATTERNS[key]
    for placeholder, value, option in (("<arch>", arch, "arch"),
                                       ("<processor>", processor, "processor"),
                                       ("<rpmarch>", rpmarch, "rpmarch"),
                                       ("<pacmanarch>", pacmanarch, "pacmanarch")):
        if (placeholder in pattern) != (value is not None):
            raise ValueError(f"artifact {key} ({pattern}) "
                             f"{'needs' if value is None else 'takes no'} --{option}")
        if value is not None:
            pattern = pattern.replace(placeholder, value)
    return pattern.replace("<version>", release_version)


def names(key, release_version):
    """Every name of artifact `key`: one for each architecture or processor it is made for."""
    return expand(PATTERNS[key], release_version)


def sums_order(key, artifact_name):
    for n, group in enumerate(SUMS_ORDER):
        if key in group:
            return n, artifact_name
    raise KeyError(f"artifact {key} has no place in SUMS_ORDER")


def expected(release_version, signed=False, authenticode=False, url=False):
    """The names of a release's artifacts, in SHA256SUMS's order."""
    made = {"always": True, "inside": False, "signed": signed, "authenticode": authenticode,
            "url": url}
    listed = [(key, each) for key, pattern, when in ARTIFACTS if made[when]
              for each in expand(pattern, release_version)]
    return [each for key, each in sorted(listed, key=lambda item: sums_order(*item))]


def main(args):
    parser = argparse.ArgumentParser(prog="artifacts.py")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("version")
    listing = commands.add_parser("list")
    for option in ("--signed", "--authenticode", "--url"):
        listing.add_argument(option, action="store_true")
    naming = commands.add_parser("name")
    naming.add_argument("key", choices=PATTERNS)
    naming.add_argument("--version")
    where = naming.add_mutually_exclusive_group()
    where.add_argument("--arch")
    where.add_argument("--processor")
    where.add_argument("--rpmarch")
    where.add_argument("--pacmanarch")
    every = commands.add_parser("names")
    every.add_argument("keys", nargs="+", choices=PATTERNS, metavar="KEY")
    options = parser.parse_args(args)
    if options.command == "version":
        print(version())
    elif options.command == "list":
        print("\n".join(expected(version(), options.signed, options.authenticode, options.url)))
    elif options.command == "name":
        try:
            # A name without the version needs no changelog.
            needed = "<version>" in PATTERNS[options.key]
            print(name(options.key, options.version or (version() if needed else ""),
                       options.arch, options.processor, options.rpmarch,
                       options.pacmanarch))
        except ValueError as error:
            parser.error(str(error))
    else:
        release_version = version()
        print("\n".join(each for key in options.keys for each in names(key, release_version)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
