"""The tables of what a release holds, in the README and in doc/releases.md, against the one list
of its artifacts (packaging/artifacts.py), which the release and package.Release check; the
namer itself, and the order of the release's steps; and the platform lists of the docs (the
per-architecture table of doc/packaging.md, the image's platforms in the README and
doc/releases.md) against the build matrix (packaging/matrix)."""

import fnmatch
import importlib.machinery
import importlib.util
import os
import re
import subprocess
import sys
import unittest

SOURCE = os.environ.get("CORVASIL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import artifacts  # noqa: E402
import matrix  # noqa: E402
from emulation import own_processor  # noqa: E402

VERSION = artifacts.version()


def table_rows(path, heading):
    """The cells of each row of the table under `heading` whose header starts `| artifact |`."""
    with open(path) as file:
        text = file.read()
    section = text[text.index(heading):]
    table = re.search(r"^\| artifact \|.*\n\|[-| ]+\|\n((?:\|.*\n)+)", section, re.MULTILINE)
    return [[cell.strip() for cell in row.strip("|").split("|")]
            for row in table.group(1).splitlines()]


def first_column_names(path, heading):
    """The code spans of the first column of the table under `heading` (a table's header starts
    with `| artifact |`)."""
    return [span for row in table_rows(path, heading) for span in re.findall(r"`([^`]+)`", row[0])]


def globs(span):
    """The file name patterns a span of the table stands for: {a,b} for each of a and b, and
    the placeholders of packaging/artifacts.py."""
    braces = re.search(r"\{([^}]*)\}", span)
    spans = [span[:braces.start()] + choice + span[braces.end():]
             for choice in braces.group(1).split(",")] if braces else [span]
    return [name for each in spans for name in artifacts.expand(each, VERSION)]


def platforms(text):
    """The OCI platforms a doc lists in `text`: "linux/amd64, arm64/v8 (a note) and 386", the
    first one's linux/ standing for every one's."""
    text = re.sub(r"\s*\([^)]*\)", "", " ".join(text.split()))
    return [name if name.startswith("linux/") else f"linux/{name}"
            for name in re.split(r",\s*(?:and\s+)?|\s+and\s+", text.strip(" ,."))]


def between(path, start, end):
    """The text of the doc at `path` from the end of `start` to the next `end`."""
    with open(path) as file:
        text = " ".join(file.read().split())
    return text.split(start, 1)[1].split(end, 1)[0]


def release_tool():
    """tools/release as a module: its steps and their check."""
    path = os.path.join(SOURCE, "tools", "release")
    spec = importlib.util.spec_from_loader("release",
                                           importlib.machinery.SourceFileLoader("release", path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The Debian release a doc says a package needs, by the matrix's name for it.
DEBIAN_NUMBERS = {"bookworm": "12", "trixie": "13"}
# The platforms of the image, and those for this machine's processor, which podman runs.
IMAGE_PLATFORMS = [target.portable for target in matrix.portable()]
NATIVE_PLATFORMS = [target.portable for target in matrix.portable() if own_processor(target)]


class Namer(unittest.TestCase):
    def test_name_fills_the_pattern_and_refuses_a_missing_or_needless_place(self):
        cases = [("deb", {"arch": "armel"}, "corvasil_2.1.0_armel.deb"),
                 ("portable-archive", {"processor": "riscv64"},
                  "corvasil-2.1.0-linux-riscv64.tar.gz"),
                 ("source-archive", {}, "corvasil_2.1.0.tar.xz")]
        for key, where, expected in cases:
            with self.subTest(key):
                self.assertEqual(artifacts.name(key, "2.1.0", **where), expected)
        for key, where in [("deb", {}), ("deb", {"processor": "arm"}),
                           ("source-archive", {"arch": "amd64"})]:
            with self.subTest(key=key, where=where), self.assertRaises(ValueError):
                artifacts.name(key, "2.1.0", **where)
        with self.assertRaises(KeyError):
            artifacts.name("rpm-of-nothing", "2.1.0")

    def test_command_line_names_as_the_module_does_and_fails_on_a_missing_place(self):
        namer = os.path.join(SOURCE, "packaging", "artifacts.py")
        result = subprocess.run([namer, "name", "dbgsym-deb", "--arch", "s390x", "--version",
                                 "2.1.0"], capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout),
                         (0, artifacts.name("dbgsym-deb", "2.1.0", arch="s390x") + "\n"))
        result = subprocess.run([namer, "name", "deb", "--version", "2.1.0"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assertIn("needs --arch", result.stderr)

    def test_every_artifact_has_one_key_and_one_place_in_the_checksums(self):
        keys = [key for key, _, _ in artifacts.ARTIFACTS]
        self.assertEqual(len(keys), len(set(keys)))
        listed = [key for key, _, when in artifacts.ARTIFACTS if when != "inside"]
        grouped = [key for group in artifacts.SUMS_ORDER for key in group]
        self.assertEqual(sorted(grouped), sorted(listed))

    def test_the_release_makes_each_listed_artifact_in_one_step_after_what_it_needs(self):
        release = release_tool()
        self.assertIsNone(release.check_order(release.STEPS))
        made = [key for step in release.STEPS for key in step.makes]
        self.assertEqual(sorted(made), sorted(key for group in artifacts.SUMS_ORDER
                                              for key in group))
        steps = {step.title: step for step in release.STEPS}
        # The image holds the programs' SPDX documents, which hash the signed zip.
        moved = [step for step in release.STEPS if step.title != "container image"]
        moved.insert(moved.index(steps["SPDX documents"]), steps["container image"])
        self.assertEqual(release.check_order(moved), "container image needs portable-document, "
                                                     "which no step before it makes")
        twice = [*release.STEPS, steps["exe signature"]]
        self.assertEqual(release.check_order(twice), "exe signature makes exe-signature again")


class Platforms(unittest.TestCase):
    """What the docs say of each target, against the build matrix."""
    maxDiff = None

    def setUp(self):
        self.rows = table_rows(os.path.join(SOURCE, "doc", "packaging.md"), "This is the one table")

    def rows_of(self, key, place):
        """The rows of doc/packaging.md's table naming artifact `key`, by their `place`."""
        pattern = artifacts.PATTERNS[key].replace(f"<{place}>", "([^`]+)")
        found = {}
        for row in self.rows:
            match = re.fullmatch(f"`{pattern}`", row[0])
            if match:
                found[match.group(1)] = row
        return found

    def assert_tested_where_the_matrix_runs_it(self, target, tested):
        if target.qemu == "native":
            self.assertIn("natively", tested)
            self.assertNotIn("qemu-", tested)
        else:
            runner = f"qemu-{target.qemu}" + (f" -cpu {target.cpu}" if target.cpu else "")
            self.assertRegex(tested, rf"`{re.escape(runner)}`")

    def test_packaging_table_has_a_package_for_each_packaged_architecture_as_the_matrix_says(self):
        rows = self.rows_of("deb", "arch")
        self.assertEqual(sorted(rows), sorted(target.debian for target in matrix.packaged()))
        for target in matrix.packaged():
            with self.subTest(target.debian):
                _, architecture, _, needs, tested = rows[target.debian]
                self.assertEqual(architecture, target.debian)
                release = re.match(r"Debian (\d+) or later", needs)
                if release or target.package != "bookworm":
                    self.assertEqual(release.group(1), DEBIAN_NUMBERS[target.package], needs)
                self.assert_tested_where_the_matrix_runs_it(target, tested)

    def test_packaging_table_has_an_archive_for_each_portable_target_as_the_matrix_says(self):
        rows = self.rows_of("portable-archive", "processor")
        self.assertEqual(sorted(rows), sorted(target.processor for target in matrix.portable()))
        for target in matrix.portable():
            with self.subTest(target.processor):
                self.assert_tested_where_the_matrix_runs_it(target, rows[target.processor][4])

    def test_image_platforms_are_the_matrix_portable_column_in_every_doc(self):
        [image] = [row for row in self.rows
                   if row[0] == f"`{artifacts.PATTERNS['oci-archive']}`"]
        readme, releases = os.path.join(SOURCE, "README.md"), os.path.join(SOURCE, "doc",
                                                                           "releases.md")
        lists = {"doc/packaging.md's table": platforms(image[1]),
                 "README.md": platforms(between(readme, "the container image: one index, FROM "
                                                        "scratch, for ", ", over")),
                 "doc/releases.md": platforms(between(releases, "FROM scratch, as ",
                                                      ", as the build matrix's"))}
        for doc, listed in lists.items():
            with self.subTest(doc):
                self.assertEqual(listed, IMAGE_PLATFORMS)
        runs = {"doc/packaging.md's table": platforms(between(
                    os.path.join(SOURCE, "doc", "packaging.md"), "run with podman on ",
                    " and each other")),
                "doc/releases.md": platforms(between(releases, "runs it with podman on ",
                                                     " with"))}
        for doc, listed in runs.items():
            with self.subTest(doc):
                self.assertEqual(listed, NATIVE_PLATFORMS)


class Artifacts(unittest.TestCase):
    maxDiff = None

    def assert_table_lists_every_artifact(self, path, heading):
        names = artifacts.expected(VERSION, signed=True, authenticode=True, url=True)
        matched = set()
        for span in first_column_names(path, heading):
            for pattern in globs(span):
                found = fnmatch.filter(names, pattern)
                self.assertTrue(found, f"{span} in {path} names no artifact")
                matched |= set(found)
        self.assertEqual(sorted(set(names) - matched), [], f"not in {path}'s table")

    def test_readme_table_lists_every_artifact_and_nothing_else(self):
        self.assert_table_lists_every_artifact(os.path.join(SOURCE, "README.md"),
                                               "## What ships")

    def test_release_doc_table_lists_every_artifact_and_nothing_else(self):
        self.assert_table_lists_every_artifact(os.path.join(SOURCE, "doc", "releases.md"),
                                               "## Making a release")


if __name__ == "__main__":
    unittest.main()
