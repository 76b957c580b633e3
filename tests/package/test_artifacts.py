"""The tables of what a release holds, in the README and in doc/releases.md, against the one list
of its artifacts (packaging/artifacts.py), which the release and package.Release check."""

import fnmatch
import os
import re
import sys
import unittest

SOURCE = os.environ.get("CORVASIL_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "packaging"))
import artifacts  # noqa: E402

VERSION = artifacts.version()


def first_column_names(path, heading):
    """The code spans of the first column of the table under `heading` (a table's header starts
    with `| artifact |`)."""
    with open(path) as file:
        text = file.read()
    section = text[text.index(heading):]
    table = re.search(r"^\| artifact \|.*\n\|[-| ]+\|\n((?:\|.*\n)+)", section, re.MULTILINE)
    return [span for row in table.group(1).splitlines()
            for span in re.findall(r"`([^`]+)`", row.split("|")[1])]


def globs(span):
    """The file name patterns a span of the table stands for: {a,b} for each of a and b, and
    the placeholders of packaging/artifacts.py."""
    braces = re.search(r"\{([^}]*)\}", span)
    spans = [span[:braces.start()] + choice + span[braces.end():]
             for choice in braces.group(1).split(",")] if braces else [span]
    return [name for each in spans for name in artifacts.expand(each, VERSION)]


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
