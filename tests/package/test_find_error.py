"""Every runtime error line leads to the call that failed. Each failure road is driven from
outside, as it would be on a user's machine, on the program of the artifact that ships; the
error line it ends with, handed to tools/find-error with the debug companion that ships beside
the artifact, must name the road's call. Also: what ships is the code it would be without debug
information, and the companions name no folder of the machine that built them."""

import os
import pty
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from support import (BUILD, FAKE_CLOCK, FIND_ERROR, SOURCE, TIMEOUT, binaries,  # noqa: E402
                     input_unreadable, last_line, make_package, named, run_program)
from harness import EMULATOR, base_env  # noqa: E402

MAKE_COMPANIONS = os.path.join(SOURCE, "packaging", "make-companions")
STRACE = shutil.which("strace")
DEBUGINFOD = shutil.which("debuginfod")
YEAR_10000 = 253402300800  # 10000-01-01 00:00:00 UTC


def banner_write_fails_on_a_terminal(program, _static):
    if EMULATOR or not STRACE:
        raise unittest.SkipTest("strace injects the failure into a native program")
    master, slave = pty.openpty()
    try:
        # Only the first write fails, so the error line after it still shows.
        result = subprocess.run([STRACE, "-o", "/dev/null", "-e", "trace=write", "-e",
                                 "inject=write:error=EIO:when=1", program],
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE,
                                env=base_env(), timeout=TIMEOUT)
        os.close(slave)
        slave = None
        shown = b""
        while chunk := read_or_nothing(master):
            shown += chunk
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    return result.returncode, last_line(shown)


def read_or_nothing(fd):
    try:
        return os.read(fd, 4096)
    except OSError:  # the terminal's other end is closed
        return b""


def clock_reads_year_10000(program, static):
    if EMULATOR or static or not FAKE_CLOCK:
        raise unittest.SkipTest("the tests' clock is preloaded into a native dynamic program")
    return run_program(program, env=base_env(LD_PRELOAD=FAKE_CLOCK, TZ="UTC",
                                             CORVASIL_FAKE_CLOCK_SECONDS=str(YEAR_10000)))


def zone_file_is_empty(program, _static):
    if program.endswith(".exe"):
        raise unittest.SkipTest("Windows gives the exe its zone; it reads no zone file")
    with tempfile.NamedTemporaryFile() as zone:
        return run_program(program, env=base_env(TZ=":" + zone.name))


def output_cannot_be_handed_over(program, _static):
    if EMULATOR or not STRACE:
        raise unittest.SkipTest("strace injects the failure into a native program")
    with tempfile.TemporaryFile() as out:
        result = subprocess.run([STRACE, "-o", "/dev/null", "-e", "trace=write", "-e",
                                 "inject=write:error=ENOSPC:when=1", program],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                env=base_env(), timeout=TIMEOUT)
        out.seek(0)
        return result.returncode, last_line(out.read())


# Each road: how it is driven, and the call it must be reported at: file, function, line text.
ROADS = [
    ("standard input cannot be read", input_unreadable,
     ("src/Main.cpp", "InitializeMain()", "rtl::ReadLine();")),
    ("the banner's write to a terminal fails", banner_write_fails_on_a_terminal,
     ("src/Main.cpp", "InitializeMain()", 'rtl::WriteLine("--- Corvasil ---");')),
    ("the clock reads the year 10000", clock_reads_year_10000,
     ("src/Main.cpp", "WriteGreeting()", "const rtl::DateTime now = rtl::Now();")),
    ("the local zone's file is no zone file", zone_file_is_empty,
     ("src/Main.cpp", "WriteGreeting()", "const rtl::DateTime now = rtl::Now();")),
    ("held output cannot be handed over at the close", output_cannot_be_handed_over,
     ("src/rtl/Lifecycle.cpp", "rtl::RunProgram(",
      "const Failure closing = CloseStandardStreams();")),
]


def find_error(program, line, debug):
    return subprocess.run([*FIND_ERROR, "--debug", debug, program, line], capture_output=True,
                          text=True, timeout=TIMEOUT)


def make_companions(archive, *debug_files):
    subprocess.run([MAKE_COMPANIONS, archive, *debug_files], check=True, capture_output=True,
                   timeout=600)
    return archive


class Artifact(unittest.TestCase):
    """The build's artifact unpacked: its program, and the companion that ships beside it."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        package = make_package(folder)
        root = os.path.join(folder, "root")
        cls.static = False
        if package.endswith(".deb"):
            subprocess.run(["dpkg", "-x", package, root], check=True, timeout=600)
            cls.program = os.path.join(root, "usr/bin/corvasil")
            cls.companion = next(os.path.join(folder, name) for name in os.listdir(folder)
                                 if "-dbgsym_" in name)
            subprocess.run(["dpkg", "-x", cls.companion, root], check=True, timeout=600)
            identity = binaries.build_id(cls.program)
            cls.split_off = os.path.join(root, "usr/lib/debug/.build-id", identity[:2],
                                         identity[2:] + ".debug")
        elif package.endswith(".zip"):
            with zipfile.ZipFile(package) as archive:
                archive.extractall(root)
            cls.program = os.path.join(root, "corvasil.exe")
            cls.split_off = os.path.join(BUILD, "corvasil.exe.debug")
        else:
            with tarfile.open(package) as archive:
                archive.extractall(root)
            top = os.listdir(root)[0]
            cls.program = os.path.join(root, top, "bin/corvasil")
            cls.split_off = os.path.join(BUILD, "corvasil.debug")
            cls.static = True
        if not package.endswith(".deb"):
            cls.companion = make_companions(os.path.join(folder, named("debug-archive")),
                                            cls.split_off)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_failure_road_is_named_at_its_call(self):
        for road, drive, (file, function, text) in ROADS:
            with self.subTest(road=road):
                status, line = drive(self.program, self.static)
                self.assertEqual(status, 217, line)
                self.assertRegex(line, r"^Runtime error 217 at [0-9A-F]{8}$")
                named = find_error(self.program, line, self.companion)
                self.assertEqual(named.returncode, 0, named.stderr)
                report = named.stdout.splitlines()
                self.assertRegex(report[0], rf"^{re.escape(file)}:\d+: in {re.escape(function)}")
                self.assertEqual(report[1].strip(), text, named.stdout)
                # The eight digits alone say the same.
                self.assertEqual(find_error(self.program, line[-8:], self.companion).stdout,
                                 named.stdout)

    def test_address_where_no_call_returns_is_refused(self):
        status, line = input_unreadable(self.program, self.static)
        self.assertEqual(status, 217, line)
        site = int(line[-8:], 16)
        # Beside a real site, where a compiler may record the call as returning (the
        # instruction after it on 64-bit PowerPC), and where the program has no code at all.
        for name, address in [("one byte after a site", site + 1),
                              ("one byte before a site", site - 1),
                              ("the next instruction", site + 4),
                              ("no code at the start of the address space", 0x10),
                              ("far past the image", 0xFFFFFFF0)]:
            with self.subTest(name):
                named = find_error(self.program, f"Runtime error 217 at {address:08X}",
                                   self.companion)
                self.assertEqual((named.returncode, named.stdout), (1, ""))
                self.assertEqual(named.stderr.count("\n"), 1, "one line of reason")
                self.assertIn(f"{address:08X} is no failure site of this build", named.stderr)

    def test_missing_companion_and_companions_of_other_builds_are_told_apart(self):
        with tempfile.TemporaryDirectory() as empty:
            nothing = find_error(self.program, "Runtime error 217 at 00001000", empty)
        self.assertEqual((nothing.returncode, nothing.stdout), (1, ""))
        self.assertIn(f"no debug companion found in {empty}", nothing.stderr)
        other = make_companions(os.path.join(self.folder.name, "other.tar.gz"), "/bin/true")
        named = find_error(self.program, "Runtime error 217 at 00001000", other)
        self.assertEqual((named.returncode, named.stdout), (1, ""))
        self.assertIn("holds companions of other builds only", named.stderr)
        self.assertIn(binaries.build_id("/bin/true"), named.stderr)
        unknown = find_error(self.program, "Runtime error 217 at 00000000", other)
        self.assertEqual(unknown.returncode, 0, unknown.stderr)
        self.assertIn("no site is known", unknown.stdout)

    def test_companion_archive_is_served_by_build_id_by_debuginfod(self):
        if not self.static:
            self.skipTest("debuginfod serves the portable programs' companions (ELF ones)")
        identity = subprocess.run([*FIND_ERROR, "--build-id", self.program], check=True,
                                  capture_output=True, text=True, timeout=600).stdout.strip()
        with tempfile.TemporaryDirectory() as folder:
            served = os.path.join(folder, "served")
            with tarfile.open(self.companion) as archive:
                archive.extractall(served)
            with open(os.path.join(served, ".build-id", identity[:2], identity[2:] + ".debug"),
                      "rb") as file:
                expected = file.read()
            with DebuginfodServer(served, os.path.join(folder, "index.sqlite")) as url:
                fetched = debuginfod_find(url, os.path.join(folder, "cache"), identity)
                self.assertEqual(fetched.returncode, 0, fetched.stderr)
                with open(fetched.stdout.strip(), "rb") as file:
                    self.assertTrue(file.read() == expected, "another file was served")
                unknown = debuginfod_find(url, os.path.join(folder, "cache"), "ab" * 20)
                self.assertNotEqual(unknown.returncode, 0, unknown.stdout)

    def test_companion_names_no_folder_of_the_build_machine(self):
        dump = binaries.dwarf_dump(self.split_off)
        attributes = re.findall(r"DW_AT_\w+\s*\(.*\)$", dump, re.MULTILINE)
        directories = set(re.findall(r'DW_AT_comp_dir\s*\("(.*)"\)$', dump, re.MULTILINE))
        # The program's own units were compiled in "."; the toolchain's libraries keep theirs.
        self.assertIn(".", directories)
        for folder in {SOURCE, BUILD, os.path.realpath(SOURCE)}:
            named = [attribute for attribute in attributes if folder in attribute]
            self.assertEqual(named, [], f"{folder} is named")
        self.assertTrue(any("src/Main.cpp" in attribute for attribute in attributes))

    def test_program_that_ships_has_the_code_it_would_have_without_debug_information(self):
        with tempfile.TemporaryDirectory(dir=BUILD) as tree:
            subprocess.run(["cmake", "-S", SOURCE, "-B", tree, *build_settings(),
                            "-DBUILD_TESTING=OFF", "-DCORVASIL_DEBUG_INFO=OFF"],
                           check=True, capture_output=True, timeout=300)
            subprocess.run(["cmake", "--build", tree, "-j", "2"], check=True,
                           capture_output=True, timeout=600)
            subprocess.run(["cmake", "--install", tree, "--strip", "--prefix",
                            os.path.join(tree, "installed")], check=True, capture_output=True,
                           timeout=600)
            name = os.path.basename(self.program)
            plain = os.path.join(tree, "installed", "." if name.endswith(".exe") else "bin", name)
            shipped = binaries.loaded_sections(self.program)
            without = binaries.loaded_sections(plain)
        self.assertEqual(sorted(shipped), sorted(without))
        for section in shipped:
            self.assertTrue(shipped[section] == without[section], f"{section} differs")


class DebuginfodServer:
    """A debuginfod server on a free port of 127.0.0.1 that has indexed every companion in
    `folder`; gives its URL."""

    def __init__(self, folder, database):
        if not DEBUGINFOD:
            raise AssertionError("debuginfod is missing (tools/test-all installs it)")
        self.command = [DEBUGINFOD, "--database", database, "-F", folder]
        self.companions = sum(name.endswith(".debug") for _, _, names in os.walk(folder)
                              for name in names)

    def __enter__(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.server = subprocess.Popen([*self.command, "--port", str(port)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        url = f"http://127.0.0.1:{port}"
        # The client remembers a miss, so it asks only once the scan has taken every file.
        scanned = f'scanned_files_total{{source="file"}} {self.companions}\n'
        deadline = time.monotonic() + TIMEOUT
        while scanned not in metrics(url):
            if self.server.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                raise AssertionError(f"debuginfod did not index {self.companions} companions")
            time.sleep(0.1)
        return url

    def __exit__(self, *_):
        self.server.terminate()
        self.server.wait(timeout=TIMEOUT)


def metrics(url):
    try:
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with direct.open(url + "/metrics", timeout=5) as response:
            return response.read().decode()
    except OSError:  # not listening yet
        return ""


def debuginfod_find(url, cache, identity):
    env = base_env(DEBUGINFOD_URLS=url, DEBUGINFOD_CACHE_PATH=cache, DEBUGINFOD_TIMEOUT="10",
                   no_proxy="127.0.0.1")
    return subprocess.run(["debuginfod-find", "debuginfo", identity], capture_output=True,
                          text=True, env=env, timeout=TIMEOUT)


# How this build was configured, for a second tree that differs only in its debug information.
BUILD_SETTINGS = ("CMAKE_BUILD_TYPE", "CMAKE_TOOLCHAIN_FILE", "CORVASIL_TRIPLE",
                  "CORVASIL_QEMU_CPU", "CORVASIL_PORTABLE", "CORVASIL_MINGW_THREADS",
                  "CORVASIL_WERROR")


def build_settings():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            match = re.match(r"(\w+):\w+=(.*)$", line.rstrip("\n"))
            if match and match.group(1) in BUILD_SETTINGS:
                yield f"-D{match.group(1)}={match.group(2)}"


if __name__ == "__main__":
    unittest.main()
