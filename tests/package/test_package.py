"""What reaches users: the installed tree, the manual page, the Debian package, the portable
archive and the Windows zip, judged with the tools their receivers use."""

import calendar
import email.utils
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from support import (BUILD, FAKE_CLOCK, SOURCE, VERSION, LocalServer, PackageCase,  # noqa: E402
                     binaries, named, output)
from harness import (EMULATOR, EXIT_FAILURE, NATIVE, PROGRAM, WINE, assert_error_line,  # noqa: E402
                     assert_greets, base_env, transcript, wait_until_reading)

CONTACT = "The Corvasil developers <developers@corvasil.invalid>"
COPYRIGHT = "Copyright 2026 The Corvasil developers"
CLOCK_RUNNER = [] if os.environ.get("CORVASIL_RUNS_ON_HOST") else EMULATOR
MAKE_MANIFESTS = os.path.join(SOURCE, "packaging", "make-manifests")
SIGN_EXE = os.path.join(SOURCE, "packaging", "sign-exe")
# What winget's schema 1.6 requires of each manifest, and what a portable program in a zip adds.
WINGET_REQUIRED = {
    "version": {"PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                "ManifestVersion"},
    "installer": {"PackageIdentifier", "PackageVersion", "Installers", "ManifestType",
                  "ManifestVersion", "InstallerType", "NestedInstallerType",
                  "NestedInstallerFiles"},
    "defaultLocale": {"PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher",
                      "PackageName", "License", "ShortDescription", "ManifestType",
                      "ManifestVersion"},
}
SCOOP_REQUIRED = {"version", "description", "homepage", "license", "url", "hash", "bin"}


def assert_stores_no_name_or_time(test, path):
    with open(path, "rb") as file:
        header = file.read(10)
    test.assertEqual(header[:3], b"\x1f\x8b\x08", f"{path} is not gzip")
    test.assertEqual(header[3] & 0x08, 0, f"{path} stores a file name")
    test.assertEqual(header[4:8], b"\0\0\0\0", f"{path} stores a time")


@unittest.skipIf(WINE, "the Debian package")
class Debian(PackageCase):
    def test_install_puts_program_manual_page_and_licence_under_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           capture_output=True, timeout=600)
            page = os.path.join(prefix, "share/man/man1/corvasil.1.gz")
            assert_stores_no_name_or_time(self, page)
            with open(os.path.join(prefix, "share/doc/corvasil/copyright")) as file:
                self.assertIn("License: Expat", file.read())
            assert_greets(self, os.path.join(prefix, "bin/corvasil"))

    def test_manual_page_renders_without_warnings(self):
        result = subprocess.run(["man", "--warnings", "-l", "-Tutf8",
                                 os.path.join(BUILD, "corvasil.1.gz")],
                                capture_output=True, env=base_env(MANWIDTH="80"), timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        # Plain text whatever groff's default: overstriking (groff 1.22) or SGR escapes (1.23).
        text = re.sub(rb"\x1b\[[0-9;]*m", b"", result.stdout)
        page = subprocess.run(["col", "-b"], input=text, capture_output=True, timeout=600).stdout
        for heading in (b"NAME", b"SYNOPSIS", b"DESCRIPTION", b"EXIT STATUS", b"DIAGNOSTICS",
                        b"ENVIRONMENT", b"FILES", b"EXAMPLES"):
            self.assertIn(b"\n" + heading + b"\n", page)
        self.assertIn(b"--- Corvasil ---", page, "hyphens must stay ASCII")
        self.assertIn(f"Corvasil {VERSION}".encode(), page)
        # Where the legacy names and right/ zones are, for a user who has tzdata.
        diagnostics = page.split(b"\nDIAGNOSTICS\n", 1)[1].split(b"\nENVIRONMENT\n", 1)[0]
        files = page.split(b"\nFILES\n", 1)[1].split(b"\nEXAMPLES\n", 1)[0]
        for section in (diagnostics, files):
            self.assertIn(b"tzdata-legacy", section)
            self.assertIn(b"right/", section)

    def test_control_fields_are_those_a_debian_user_expects(self):
        fields = output("dpkg-deb", "--field", self.package, "Package", "Version", "Architecture",
                        "Section", "Priority", "Maintainer", "Depends", "Suggests",
                        "Description")
        architecture = os.environ["CORVASIL_DEBIAN_ARCHITECTURE"]
        self.assertIn(f"Package: corvasil\nVersion: {VERSION}\nArchitecture: {architecture}\n"
                      f"Section: utils\nPriority: optional\nMaintainer: {CONTACT}\n", fields)
        self.assertTrue(os.path.basename(self.package).endswith(f"_{architecture}.deb"))
        # The zone database, which the program reads its zones from, and the C library.
        self.assertRegex(fields, r"Depends: tzdata, libc6 \(>= [0-9.]+\)\n")
        # The legacy names and right/ zones, which Debian 13 moved out of tzdata.
        self.assertIn("Suggests: tzdata-legacy\n", fields)
        description = fields.split("Description: ", 1)[1].splitlines()
        self.assertGreaterEqual(len(description), 4, "the extended description is missing")
        for needle in ("CR LF", "Enter", "status 0", "217"):
            self.assertIn(needle, " ".join(description))

    def test_depends_on_a_c_library_that_has_every_version_the_program_needs(self):
        depends = output("dpkg-deb", "--field", self.package, "Depends")
        least = re.fullmatch(r"tzdata, libc6 \(>= ([0-9.]+)\)", depends.strip()).group(1)
        root = os.path.join(self.folder.name, "depends")
        subprocess.run(["dpkg", "-x", self.package, root], check=True, timeout=600)
        needs = binaries.needed_versions(os.path.join(root, "usr/bin/corvasil"))["libc.so.6"]
        versions = {name[len("GLIBC_"):] for name in needs if re.match(r"GLIBC_[0-9.]+$", name)}
        self.assertTrue(versions)
        newest = max(versions, key=lambda text: [int(part) for part in text.split(".")])
        self.assertGreaterEqual([int(part) for part in least.split(".")],
                                [int(part) for part in newest.split(".")], depends)

    def test_black_box_suite_passes_on_the_packaged_program(self):
        root = os.path.join(self.folder.name, "suite")
        subprocess.run(["dpkg", "-x", self.package, root], check=True, timeout=600)
        groups = os.environ["CORVASIL_BLACKBOX_GROUPS"].split()
        runs = {"as built": {}}
        if os.environ.get("CORVASIL_RUNS_ON_HOST"):
            runs["natively, without the emulator"] = {
                "CORVASIL_EMULATOR": "",
                "CORVASIL_NO_FAKE_CLOCK": "the host's libfaketime is not built for this program's "
                                          "processor (the tests' own clock covers it)"}
        for name, environment in runs.items():
            with self.subTest(name):
                result = subprocess.run(
                    [sys.executable, "-m", "unittest", *groups], capture_output=True, text=True,
                    cwd=os.path.join(SOURCE, "tests", "blackbox"), timeout=600,
                    env={**os.environ, **environment,
                         "CORVASIL_PROGRAM": os.path.join(root, "usr/bin/corvasil")})
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])

    def test_package_installs_its_files_and_the_program_runs(self):
        root = os.path.join(self.folder.name, "root")
        subprocess.run(["dpkg", "-x", self.package, root], check=True, timeout=600)
        docs = os.path.join(root, "usr/share/doc/corvasil")
        for path in (os.path.join(root, "usr/share/man/man1/corvasil.1.gz"),
                     os.path.join(docs, "changelog.gz")):
            assert_stores_no_name_or_time(self, path)
        with open(os.path.join(docs, "copyright")) as file:
            self.assertTrue(file.readline().startswith(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        assert_greets(self, os.path.join(root, "usr/bin/corvasil"))

    def test_dbgsym_package_is_as_debian_makes_them_and_gdb_finds_the_symbols(self):
        architecture = os.environ["CORVASIL_DEBIAN_ARCHITECTURE"]
        dbgsym = os.path.join(os.path.dirname(self.package),
                              named("dbgsym-deb", arch=architecture))
        root = os.path.join(self.folder.name, "debug")
        for package in (self.package, dbgsym):
            subprocess.run(["dpkg", "-x", package, root], check=True, timeout=600)
        program = os.path.join(root, "usr/bin/corvasil")
        identity = binaries.build_id(program)
        fields = output("dpkg-deb", "--field", dbgsym, "Package", "Source", "Version",
                        "Auto-Built-Package", "Architecture", "Depends", "Section", "Priority",
                        "Build-Ids")
        self.assertEqual(fields, f"Package: corvasil-dbgsym\nSource: corvasil\nVersion: {VERSION}\n"
                         f"Auto-Built-Package: debug-symbols\nArchitecture: {architecture}\n"
                         f"Depends: corvasil (= {VERSION})\nSection: debug\nPriority: optional\n"
                         f"Build-Ids: {identity}\n")
        companion = os.path.join(root, "usr/lib/debug/.build-id", identity[:2],
                                 identity[2:] + ".debug")
        self.assertEqual(binaries.build_id(companion), identity)
        result = subprocess.run(["lintian", "-I", dbgsym], capture_output=True, text=True,
                                timeout=300)
        complaints = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(complaints, [], result.stdout + result.stderr)
        if EMULATOR:
            return  # gdb reads this machine's architecture only
        # Installed, gdb takes it from the debug directory by the program's build-id alone.
        where = subprocess.run(
            ["gdb", "-nx", "-batch", "-iex", f"set debug-file-directory {root}/usr/lib/debug",
             "-ex", "info line InitializeMain", program], capture_output=True, text=True,
            timeout=120)
        self.assertRegex(where.stdout, r'Line \d+ of "(\./)?src/Main\.cpp"', where.stderr)

    def test_lintian_reports_no_error_or_warning(self):
        result = subprocess.run(["lintian", "-I", self.package], capture_output=True, text=True,
                                timeout=300)
        complaints = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(complaints, [], result.stdout + result.stderr)

    @unittest.skipUnless(FAKE_CLOCK, "needs the tests' preloaded clock")
    def test_date_is_right_past_2038_and_a_year_above_9999_still_ends_the_run(self):
        root = os.path.join(self.folder.name, "clock")
        subprocess.run(["dpkg", "-x", self.package, root], check=True, timeout=600)
        program = os.path.join(root, "usr/bin/corvasil")
        for moment, date_text in [((2038, 1, 19, 3, 14, 7), "2038-01-19"),  # 2**31 - 1
                                  ((2038, 1, 19, 3, 14, 8), "2038-01-19"),
                                  ((2040, 2, 29, 12, 0, 0), "2040-02-29"),
                                  ((2106, 2, 7, 6, 28, 16), "2106-02-07"),  # 2**32
                                  ((9999, 12, 31, 23, 59, 59), "9999-12-31"),
                                  ((9999, 12, 31, 23, 59, 60), None)]:  # 10000-01-01
            with self.subTest(moment=moment):
                status, data = run_with_clock(program, calendar.timegm((*moment, 0, 0, 0)))
                if date_text:
                    self.assertEqual((status, data), (0, transcript(date_text)))
                else:
                    self.assertEqual(status, EXIT_FAILURE)
                    self.assertEqual(data[:-31], b"--- Corvasil ---\r\nHallo, Hello, Bonjour\r\n")
                    assert_error_line(self, data)

    def test_clock_is_read_through_the_64_bit_time_interface(self):
        assert_clock_functions_have_64_bit_time(self, binaries.dynamic_symbols(PROGRAM))

    def test_packaged_program_is_hardened(self):
        root = os.path.join(self.folder.name, "hardened")
        subprocess.run(["dpkg", "-x", self.package, root], check=True, timeout=600)
        report = subprocess.run(["hardening-check", os.path.join(root, "usr/bin/corvasil")],
                                capture_output=True, text=True, timeout=600).stdout
        for line in ("Position Independent Executable", "Stack protected",
                     "Read-only relocations", "Immediate binding"):
            self.assertRegex(report, rf"{line}: yes", report)

    def test_terminate_handler_and_exception_record_are_the_runtimes_own(self):
        assert_runtime_replaces_libstdcxx(self, PROGRAM)
        # So the program has no thread-local data for the loader to set up.
        self.assertNotIn("PT_TLS", binaries.segment_types(PROGRAM))
        self.assertNotIn("__tls_get_addr", binaries.dynamic_symbols(PROGRAM))

    def test_string_functions_of_the_failure_support_are_the_programs_own(self):
        # libsupc++ and the unwinder call them; the program's own (src/crt/StringFunctions.cpp)
        # spare the loader their bindings.
        self.assertEqual({"strlen", "strcmp"} & binaries.imported_symbols(PROGRAM), set())

    def test_changelog_names_the_version_of_the_build_and_dates_the_manual_page(self):
        with open(os.path.join(SOURCE, "debian/changelog")) as file:
            first = file.readline()
            trailer = next(line for line in file if line.startswith(" -- "))
        self.assertRegex(first, r"^corvasil \(([^)]+)\) \w+; urgency=\w+$")
        self.assertEqual(re.match(r"corvasil \(([^)]+)\)", first).group(1), VERSION)
        released = email.utils.parsedate_to_datetime(trailer.split(">  ", 1)[1]).date()
        with open(os.path.join(BUILD, "corvasil.1")) as page:
            self.assertEqual(page.readline().split()[3], released.isoformat())
        with gzip.open(os.path.join(BUILD, "changelog.gz"), "rt") as packaged, \
                open(os.path.join(SOURCE, "debian/changelog")) as source:
            self.assertEqual(packaged.read(), source.read())


# libstdc++'s default terminate handler writes this to standard error and pulls in its name
# demangler; the runtime defines its own handler in its place.
VERBOSE_TERMINATE_TEXT = b"terminate called"
# libstdc++'s thread-local record of the failures in flight, which the runtime keeps instead.
LIBSTDCXX_EXCEPTION_GLOBALS = "get_globalEvE6global"


# What a failure took before the program had its own memory for it and its own lookup of the
# unwind tables: the heap and the loader's lookup. (The pool's mutex went with the heap, but on
# ARMv5, which has no atomic operations, libsupc++ guards its handlers by one too.)
HEAP_AND_LOOKUP = {"malloc", "calloc", "realloc", "_dl_find_object"}


def assert_runtime_replaces_libstdcxx(test, path):
    with open(path, "rb") as file:
        test.assertFalse(VERBOSE_TERMINATE_TEXT in file.read(), "libstdc++'s handler is linked in")
    symbols = output(os.environ.get("CORVASIL_NM", "nm"), "--defined-only", path)
    test.assertNotIn("__cxa_demangle", symbols, "the C++ runtime's demangler is linked in")
    test.assertIn("__verbose_terminate_handler", symbols)
    test.assertNotIn(LIBSTDCXX_EXCEPTION_GLOBALS, symbols, "libstdc++'s record is linked in")
    test.assertIn("__cxa_get_globals", symbols)
    # Neither defined (the static program) nor bound at start (the dynamic one).
    names = {line.split()[-1] for line in symbols.splitlines() if line.strip()}
    test.assertEqual(HEAP_AND_LOOKUP & (names | set(binaries.dynamic_symbols(path))), set())


def run_with_clock(program, epoch):
    """Runs `program` with the tests' clock reading `epoch`; returns (status, standard output)."""
    env = base_env(LD_PRELOAD=FAKE_CLOCK, CORVASIL_FAKE_CLOCK_SECONDS=str(epoch), TZ="UTC")
    result = subprocess.run(CLOCK_RUNNER + [program], stdin=subprocess.DEVNULL,
                            capture_output=True, env=env, timeout=60)
    if result.stderr:
        raise AssertionError(result.stderr.decode(errors="replace"))
    return result.returncode, result.stdout


# What the C library calls its clock function: 32-bit programs must use the name of its 64-bit
# time interface, which reads past 2038-01-19; a 64-bit program has only the one. The local
# zone is the program's own reading: none of the C library's is bound.
CLOCK_FUNCTIONS = {"__clock_gettime64", "clock_gettime"}
ZONE_FUNCTIONS = {"localtime", "localtime_r", "__localtime64", "__localtime64_r", "tzset",
                  "mktime", "__mktime64", "timelocal", "gmtime", "__gmtime64"}
DF_BIND_NOW = 0x8


def assert_clock_functions_have_64_bit_time(test, symbols):
    wanted = {"clock_gettime"} if binaries.is_64_bit(PROGRAM) else {"__clock_gettime64"}
    test.assertEqual(CLOCK_FUNCTIONS & set(symbols), wanted, sorted(symbols))
    test.assertEqual(ZONE_FUNCTIONS & set(symbols), set(), sorted(symbols))


@unittest.skipIf(WINE, "the portable Linux archive")
class Portable(PackageCase):
    def test_program_is_static_with_full_relro(self):
        # A static PIE where the architecture's C library has one, otherwise a static program.
        static_pie = os.environ["CORVASIL_STATIC_PIE"] in ("1", "ON", "TRUE")
        kind = output("file", "--brief", PROGRAM)
        self.assertIn("static-pie linked" if static_pie else "statically linked", kind)
        segments, tags = binaries.segment_types(PROGRAM), binaries.dynamic_tags(PROGRAM)
        self.assertNotIn("PT_INTERP", segments)
        self.assertNotIn("DT_NEEDED", tags)
        self.assertIn("PT_GNU_RELRO", segments)
        if static_pie:
            self.assertTrue(any(flags & DF_BIND_NOW for flags in tags.get("DT_FLAGS", [])), tags)

    @unittest.skipUnless(NATIVE, "the emulator's mappings are not the program's")
    def test_relro_pages_are_read_only_while_the_program_waits(self):
        # musl's static start leaves them writable: the program's own start protects them.
        offset, size = binaries.relro_segment(PROGRAM)
        page = os.sysconf("SC_PAGE_SIZE")
        process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   env=base_env())
        try:
            wait_until_reading(process)
            with open(f"/proc/{process.pid}/maps") as file:
                maps = [line.split() for line in file]
        finally:
            process.communicate(b"\n", timeout=60)
        real = os.path.realpath(PROGRAM)
        mine = [(int(start, 16), int(end, 16), mode, int(at, 16))
                for (start, end), mode, at in ((row[0].split("-"), row[1], row[2])
                                               for row in maps if row[-1] == real)]
        base = next(start - at for start, _, _, at in mine if at == 0)
        first, last = (base + offset) // page * page, (base + offset + size) // page * page
        self.assertLess(first, last, "no whole page of RELRO")
        for address in range(first, last, page):
            mode = next(mode for start, end, mode, _ in mine if start <= address < end)
            self.assertEqual(mode, "r--p", f"{address:#x} in {maps}")
        self.assertEqual(process.returncode, 0)

    def test_terminate_handler_and_exception_record_are_the_runtimes_own(self):
        assert_runtime_replaces_libstdcxx(self, PROGRAM)

    def test_clock_is_read_through_the_64_bit_time_interface(self):
        # The static program holds the C library's functions themselves: what the operating
        # system layer and its zone reader ask the C library for is what tells.
        assert_clock_functions_have_64_bit_time(self, output(
            os.environ.get("CORVASIL_NM", "nm"), "--undefined-only", "--format=just-symbols",
            os.path.join(BUILD, "libcorvasil_os.a"),
            os.path.join(BUILD, "libcorvasil_zone.a")).split())

    def test_archive_holds_one_folder_with_program_page_readme_and_licence(self):
        processor = os.environ["CORVASIL_PROCESSOR"]
        top = named("portable-folder", processor=processor)
        self.assertEqual(os.path.basename(self.package),
                         named("portable-archive", processor=processor))
        with tarfile.open(self.package) as archive:
            files = sorted(member.name for member in archive.getmembers() if member.isfile())
            self.assertEqual(files, [f"{top}/{name}" for name in (
                "LICENSE", "LICENSE.musl", "README", "bin/corvasil",
                "share/man/man1/corvasil.1.gz")])
            for member in archive.getmembers():
                self.assertEqual((member.uid, member.gid), (0, 0), member.name)
            archive.extractall(self.folder.name)
        unpacked = os.path.join(self.folder.name, top)
        with open(os.path.join(unpacked, "README")) as readme:
            text = readme.read()
        for needle in ("MIT", "musl", "LICENSE.musl", "install", os.environ["CORVASIL_PROCESSOR"]):
            self.assertIn(needle, text)
        # glibc is linked no longer, nor its licence named.
        for needle in ("LGPL", "GNU C Library"):
            self.assertNotIn(needle, text)
        with open(os.path.join(unpacked, "LICENSE.musl")) as notices:
            self.assertIn("License: MIT", notices.read())
        self.assertRegex(text, r"kernel \d+\.\d+ or later")
        assert_greets(self, os.path.join(unpacked, "bin/corvasil"))


def releases_signature_check():
    """doc/releases.md's commands that check the signed exe against one's own build."""
    with open(os.path.join(SOURCE, "doc", "releases.md")) as file:
        text = file.read()
    return re.search(r"also ships the exe's signature alone.*?^```sh\n(.*?)^```", text,
                     re.MULTILINE | re.DOTALL).group(1)


def signature_check(work, signed_zip, signature, unsigned_zip, tamper):
    """The doc's check run as printed in a folder of the signed release (its zip and the exe's
    detached signature), against a rebuild holding the unsigned zip (with one byte of its exe
    changed, if `tamper`)."""
    published, rebuilt = os.path.join(work, "published"), os.path.join(work, "rebuilt")
    for folder in (published, rebuilt):
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
    zip_name = os.path.basename(unsigned_zip)
    shutil.copy(signed_zip, os.path.join(published, zip_name))
    shutil.copy(signature, os.path.join(published, named("exe-signature")))
    shutil.copy(unsigned_zip, os.path.join(rebuilt, zip_name))
    if tamper:
        with zipfile.ZipFile(unsigned_zip) as archive:
            exe = bytearray(archive.read("corvasil.exe"))
        exe[0x40] ^= 1
        with zipfile.ZipFile(os.path.join(rebuilt, zip_name), "w") as archive:
            archive.writestr("corvasil.exe", bytes(exe))
    script = releases_signature_check().replace("<version>", VERSION).replace(
        "REBUILT", rebuilt)
    return subprocess.run(["sh", "-ec", script], cwd=published, capture_output=True,
                          timeout=600)


@unittest.skipUnless(WINE, "the Windows zip")
class Windows(PackageCase):
    def test_zip_holds_the_exe_and_texts_with_windows_line_breaks_and_the_exe_runs(self):
        unpacked = os.path.join(self.folder.name, "unpacked")
        with zipfile.ZipFile(self.package) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             ["LICENSE.txt", "README.txt", "corvasil.exe"])
            for name in ("LICENSE.txt", "README.txt"):
                text = archive.read(name)
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
                self.assertGreater(text.count(b"\r\n"), 5, name)
            self.assertIn(COPYRIGHT.encode(), archive.read("LICENSE.txt"))
            archive.extractall(unpacked)
        exe = os.path.join(unpacked, "corvasil.exe")
        assert_greets(self, exe)


    def test_manifests_name_the_zip_and_a_scoop_install_from_them_greets(self):
        import yaml  # the Windows build's tests alone need it
        with tempfile.TemporaryDirectory() as work:
            published = os.path.join(work, "published")
            os.mkdir(published)
            zip_name = os.path.basename(self.package)
            with open(self.package, "rb") as file:
                data = file.read()
            with open(os.path.join(published, zip_name), "wb") as file:
                file.write(data)
            sha256 = hashlib.sha256(data).hexdigest()
            with LocalServer(published) as server:
                manifests = os.path.join(work, "manifests")
                output(MAKE_MANIFESTS, VERSION, self.package, server.url, manifests)
                winget = {}
                for name in sorted(os.listdir(manifests)):
                    if name.endswith(".yaml"):
                        with open(os.path.join(manifests, name)) as file:
                            fields = yaml.safe_load(file)
                        winget[fields["ManifestType"]] = fields
                self.assertEqual(winget.keys(), WINGET_REQUIRED.keys())
                for kind, required in WINGET_REQUIRED.items():
                    self.assertLessEqual(required, winget[kind].keys(), kind)
                    self.assertEqual(winget[kind]["PackageVersion"], VERSION)
                    self.assertGreaterEqual(tuple(map(int, winget[kind]["ManifestVersion"]
                                                      .split("."))), (1, 6, 0))
                installer = winget["installer"]
                self.assertEqual((installer["InstallerType"], installer["NestedInstallerType"]),
                                 ("zip", "portable"))
                self.assertEqual(installer["NestedInstallerFiles"], [
                    {"RelativeFilePath": "corvasil.exe", "PortableCommandAlias": "corvasil"}])
                self.assertEqual(installer["Installers"], [
                    {"Architecture": "x86", "InstallerUrl": f"{server.url}/{zip_name}",
                     "InstallerSha256": sha256.upper()}])
                self.assertEqual(winget["defaultLocale"]["License"], "MIT")
                with open(os.path.join(manifests, named("scoop-manifest"))) as file:
                    scoop = json.load(file)
                self.assertLessEqual(SCOOP_REQUIRED, scoop.keys())
                self.assertEqual((scoop["version"], scoop["license"], scoop["hash"]),
                                 (VERSION, "MIT", sha256))
                # As Scoop installs it: fetch the url, check the hash, unpack, run `bin`.
                with urllib.request.urlopen(scoop["url"], timeout=60) as response:
                    fetched = response.read()
            self.assertEqual(hashlib.sha256(fetched).hexdigest(), scoop["hash"])
            app = os.path.join(work, "apps", "corvasil", VERSION)
            with open(os.path.join(work, "fetched.zip"), "wb") as file:
                file.write(fetched)
            with zipfile.ZipFile(os.path.join(work, "fetched.zip")) as archive:
                archive.extractall(app)
            assert_greets(self, os.path.join(app, scoop["bin"]))

    def test_signed_exe_verifies_runs_and_without_its_signature_is_the_unsigned_one(self):
        with tempfile.TemporaryDirectory() as work:
            certificate, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
            output("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                   "-out", certificate, "-days", "2", "-subj", "/CN=Corvasil throwaway")
            with zipfile.ZipFile(self.package) as archive:
                archive.extract("corvasil.exe", os.path.join(work, "unsigned"))
            unsigned = os.path.join(work, "unsigned", "corvasil.exe")
            verify = ["osslsigncode", "verify", "-CAfile", certificate, "-in"]
            self.assertNotEqual(subprocess.run([*verify, unsigned], capture_output=True,
                                               timeout=600).returncode, 0)
            # A certificate's password is optional: osslsigncode refuses an empty one.
            for password in ("throwaway", ""):
                with self.subTest(password=bool(password)):
                    signed = self.signed_exe(certificate, key, password,
                                             os.path.join(work, f"password-{bool(password)}"))
                    verified = subprocess.run([*verify, signed], capture_output=True, text=True,
                                              timeout=600)
                    self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                    removed = signed + ".removed"
                    output("osslsigncode", "remove-signature", "-in", signed, "-out", removed)
                    with open(removed, "rb") as bare, open(unsigned, "rb") as original:
                        self.assertTrue(bare.read() == original.read(),
                                        "the signature changed the exe")
                    # The detached signature that ships, put on one's own build.
                    attached = signed + ".attached"
                    output("osslsigncode", "attach-signature", "-CAfile", certificate, "-sigin",
                           signed.removesuffix(".exe") + ".pem", "-in", unsigned, "-out",
                           attached)
                    with open(attached, "rb") as own, open(signed, "rb") as shipped:
                        self.assertTrue(own.read() == shipped.read(),
                                        "the unsigned exe and the signature are not the signed exe")
            # The doc's check of the detached signature, run as printed against a rebuild: the
            # rebuilt zip's exe with the signature is the signed one; with a byte changed, not.
            folder = os.path.join(work, "password-True")
            signed_zip = os.path.join(folder, os.path.basename(self.package))
            signature = os.path.join(folder, "corvasil.pem")
            checked = signature_check(work, signed_zip, signature, self.package, tamper=False)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            checked = signature_check(work, signed_zip, signature, self.package, tamper=True)
            self.assertNotEqual(checked.returncode, 0)
            # The signature's digest is not the changed exe's.
            self.assertIn(b"Calculated message digest", checked.stdout)
            self.assertIn(b"MISMATCH", checked.stdout)
            groups = [group for group in os.environ["CORVASIL_BLACKBOX_GROUPS"].split()
                      if not group.startswith("test_injected.")]
            result = subprocess.run(
                [sys.executable, "-m", "unittest", *groups], capture_output=True, text=True,
                cwd=os.path.join(SOURCE, "tests", "blackbox"), timeout=600,
                env={**os.environ, "CORVASIL_PROGRAM": signed})
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])

    def signed_exe(self, certificate, key, password, folder):
        """The zip signed by sign-exe with a PKCS#12 file of `password` (none when empty), as a
        release signs it: the signed exe taken out of it, beside it the detached signature as
        corvasil.pem."""
        os.mkdir(folder)
        bundle = os.path.join(folder, "cert.p12")
        output("openssl", "pkcs12", "-export", "-out", bundle, "-inkey", key, "-in", certificate,
               "-passout", f"pass:{password}")
        package = os.path.join(folder, os.path.basename(self.package))
        shutil.copy(self.package, package)
        env = {name: value for name, value in os.environ.items()
               if name != "CORVASIL_AUTHENTICODE_PASSWORD"}
        env["SOURCE_DATE_EPOCH"] = "1797915600"
        if password:
            env["CORVASIL_AUTHENTICODE_PASSWORD"] = password
        signature = os.path.join(folder, named("exe-signature"))
        made = subprocess.run([SIGN_EXE, bundle, package, signature], capture_output=True,
                              text=True, env=env, timeout=600)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(made.stdout.split(), [package, signature])
        with zipfile.ZipFile(package) as archive:
            archive.extract("corvasil.exe", folder)
        shutil.move(signature, os.path.join(folder, "corvasil.pem"))
        return os.path.join(folder, "corvasil.exe")


if __name__ == "__main__":
    unittest.main()
