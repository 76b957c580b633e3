"""Runs unittest names as `python3 -m unittest -v NAME...` does, each test followed by its
time, from the current folder, and tells CTest what it saw: status 0 when the tests passed, 1
when one failed or none ran, and SKIPPED when every test was skipped, each with its reason, so
that a group the build cannot run shows as Skipped rather than Passed."""

import os
import sys
import time
import unittest

SKIPPED = 77  # the tests' SKIP_RETURN_CODE


class TimedResult(unittest.TextTestResult):
    """Names each test's time after its verdict, so that a slow group shows where it spends."""

    def startTest(self, test):  # noqa: N802  (unittest's name)
        self.began = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):  # noqa: N802
        super().stopTest(test)
        self.stream.writeln(f"    ({time.monotonic() - self.began:.1f} s)")
        self.stream.flush()


def main(names):
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print("no test ran", file=sys.stderr)
        return 1
    # A skip inside a subtest skips that case only; a whole test is skipped at its own level.
    skipped = {test.id(): reason for test, reason in result.skipped
               if getattr(test, "test_case", None) is None}
    if len(skipped) < result.testsRun:
        return 0
    for name, reason in sorted(skipped.items()):
        print(f"skipped {name}: {reason}")
    return SKIPPED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
