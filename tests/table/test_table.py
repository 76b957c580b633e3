"""This build's tests, as its ctest lists them, against its column of tests/groups: every test is
of a group that the column says the build runs, each such group has its tests or a reason of the
host's for having none, and tools/run-tests leaves to the release exactly what the column says."""

import importlib.machinery
import json
import os
import subprocess
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
import matrix  # noqa: E402

BUILD = os.environ["CORVASIL_BUILD_DIR"]
CTEST = os.environ["CORVASIL_CTEST"]
COLUMN = os.environ["CORVASIL_TEST_COLUMN"]
FULL_SUITE = os.environ["CORVASIL_FULL_SUITE"] == "1"
WINE_NAMES = os.environ.get("CORVASIL_WINE_NAMES", "").split()
# The groups the column names that the host left out, with the configure's reason.
LEFT_OUT = dict(entry.split("=", 1) for entry in os.environ.get("CORVASIL_LEFT_OUT", "").split("|")
                if entry)
RUN_TESTS = importlib.machinery.SourceFileLoader(
    "run_tests", os.path.join(TOP, "tools", "run-tests")).load_module()

# The groups, less the parts of groups, which have no tests of their own.
GROUPS = [group for group in matrix.groups() if not group["variable"]]


def cell(group):
    """The group's cell for this build: without the full suite, only what the Debian package
    build runs too."""
    if not FULL_SUITE and group["debian"] != "runs":
        return None
    return group[COLUMN]


def listed(*options):
    """{name: labels} of the tests this build's ctest lists."""
    shown = subprocess.run([CTEST, "--show-only=json-v1", *options], cwd=BUILD,
                           capture_output=True, text=True, check=True, timeout=600)
    return {test["name"]: next((item["value"] for item in test.get("properties", [])
                                if item["name"] == "LABELS"), [])
            for test in json.loads(shown.stdout)["tests"]}


def group_of(name):
    """The test's name less the Wine prefix's it runs in."""
    for wine in WINE_NAMES:
        if name.startswith(wine + "."):
            return name[len(wine) + 1:]
    return name


def is_of(name, group):
    return name == group or name.startswith(group + ".")


class Table(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tests = listed()
        cls.defined = {group["group"] for group in GROUPS if cell(group) in ("runs", "release")}
        cls.present = {label for labels in cls.tests.values() for label in labels}
        print(f"\n{COLUMN}: {len(cls.tests)} tests in {len(cls.present)} groups")
        for group, reason in LEFT_OUT.items():
            print(f"left out here: {group}: {reason}")

    def test_each_test_is_of_one_group_this_build_runs(self):
        rows = [group["group"] for group in GROUPS]
        for name, labels in self.tests.items():
            with self.subTest(name):
                self.assertEqual(len(labels), 1, labels)
                self.assertIn(labels[0], self.defined, "a group this build's column leaves out")
                stem = group_of(name)
                # GoogleTest's names are its own: the unit tests' label alone says their group.
                if labels[0] != "unit" or stem == "unit":
                    self.assertTrue(is_of(stem, labels[0]), labels[0])
                longest = max((row for row in rows if is_of(stem, row)), key=len, default=None)
                self.assertIn(longest, (labels[0], None), "a finer row names this test")

    def test_each_group_this_build_runs_has_tests_or_the_hosts_reason(self):
        self.assertLessEqual(set(LEFT_OUT), self.defined)
        for group in sorted(self.defined):
            with self.subTest(group):
                if group in LEFT_OUT:
                    self.assertNotIn(group, self.present, "left out, yet there")
                else:
                    self.assertIn(group, self.present)

    @unittest.skipUnless(FULL_SUITE, "tools/run-tests runs the full suite only")
    def test_run_tests_leaves_to_the_release_what_the_column_says(self):
        released = {group["group"] for group in GROUPS if cell(group) == "release"}
        if not released:
            self.skipTest(f"the {COLUMN} build leaves nothing to the release")
        kept = listed("--label-exclude", RUN_TESTS.left_to_the_release(COLUMN))
        self.assertTrue(released & self.present)
        self.assertEqual({label for labels in kept.values() for label in labels},
                         self.present - released)


if __name__ == "__main__":
    unittest.main()
