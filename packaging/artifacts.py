#!/usr/bin/python3
"""What a release holds, written once: each artifact's name as a pattern, and when it is made.
tools/release checks what its steps made against it, package.Release a made release, and
package.Artifacts the README's and doc/releases.md's tables. The release's version, which names
the artifacts, and the rest of its changelog entry are read here too.

artifacts.py version: prints the version.
artifacts.py list [--signed] [--authenticode] [--url]: prints the names of the artifacts of a
release made with those options, in SHA256SUMS's order."""

import argparse
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
import matrix  # noqa: E402

# A pattern's <version> is the release's, <arch> each packaged Debian architecture and
# <processor> each portable archive's processor, <rpmarch> each rpm's architecture
# (packaging/matrix). Made: always, or only with the option named.
ARTIFACTS = [
    ("corvasil_<version>.dsc", "always"),
    ("corvasil_<version>.tar.xz", "always"),
    ("corvasil_<version>_<arch>.deb", "always"),
    ("corvasil-dbgsym_<version>_<arch>.deb", "always"),
    ("corvasil_<version>_<arch>.buildinfo", "always"),
    ("corvasil_<version>_<arch>.changes", "always"),
    ("corvasil-<version>-linux-<processor>.tar.gz", "always"),
    ("corvasil-<version>-linux-<processor>.spdx.json", "always"),
    ("corvasil-<version>-win32.zip", "always"),
    ("corvasil-<version>-win32.spdx.json", "always"),
    ("corvasil-<version>-win32.exe.pem", "authenticode"),
    ("corvasil-<version>-debug.tar.gz", "always"),
    ("corvasil-<version>-oci.tar", "always"),
    ("corvasil-<version>-oci.spdx.json", "always"),
    ("apt/dists/stable/Release", "always"),
    ("corvasil-archive-keyring.gpg", "signed"),
    ("corvasil-archive-keyring.fingerprint", "signed"),
    ("Corvasil.Corvasil.yaml", "url"),
    ("Corvasil.Corvasil.installer.yaml", "url"),
    ("Corvasil.Corvasil.locale.en-US.yaml", "url"),
    ("corvasil.json", "url"),
    ("corvasil.sources", "url"),
    ("corvasil-<version>-1.<rpmarch>.rpm", "always"),
    ("rpm/repodata/repomd.xml", "always"),
    ("rpm/repodata/repomd.xml.asc", "signed"),
    ("corvasil-archive-key.asc", "signed"),
    ("corvasil.repo", "url"),
]
# The records of each Debian build, its date among them: a rebuild makes others.
RECORDS = (".buildinfo", ".changes")
# SHA256SUMS lists the artifacts by these endings first, then by name, as the first releases'
# did, so that the same artifacts give the same file.
SUMS_ORDER = (".tar.gz", ".dsc", ".tar.xz", "-oci.tar", ".deb", ".buildinfo", ".changes", ".zip",
              ".json", ".pem", ".yaml", ".sources", "apt/dists/stable/Release", ".gpg",
              ".fingerprint", ".rpm", "rpm/repodata/repomd.xml", ".asc", ".repo")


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
                                ("<rpmarch>", [t.rpm for t in matrix.rpm_packaged()])):
        if placeholder in pattern:
            names = [name.replace(placeholder, value) for name in names for value in values]
    return names


def sums_order(name):
    return next(n for n, ending in enumerate(SUMS_ORDER) if name.endswith(ending)), name


def expected(release_version, signed=False, authenticode=False, url=False):
    """The names of a release's artifacts, in SHA256SUMS's order."""
    made = {"always": True, "signed": signed, "authenticode": authenticode, "url": url}
    names = [name for pattern, when in ARTIFACTS if made[when]
             for name in expand(pattern, release_version)]
    return sorted(names, key=sums_order)


def main(args):
    parser = argparse.ArgumentParser(prog="artifacts.py")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("version")
    listing = commands.add_parser("list")
    for option in ("--signed", "--authenticode", "--url"):
        listing.add_argument(option, action="store_true")
    options = parser.parse_args(args)
    if options.command == "version":
        print(version())
    else:
        print("\n".join(expected(version(), options.signed, options.authenticode, options.url)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
