"""What reaches users: the installed tree, the manual page, the Debian package and the zip."""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "blackbox"))
from harness import EMULATOR, NATIVE, base_env, todays_transcripts  # noqa: E402

BUILD = os.environ["CORVASIL_BUILD_DIR"]
VERSION = os.environ["CORVASIL_VERSION"]


def transcript_of(test, program):
    with tempfile.TemporaryFile() as out:
        result = subprocess.run(EMULATOR + [program], stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.PIPE, env=base_env(), timeout=60)
        out.seek(0)
        test.assertEqual((result.returncode, result.stderr), (0, b""))
        return out.read()


def make_package(test, generator, folder):
    subprocess.run(["cpack", "-G", generator, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                    "-B", folder], check=True, capture_output=True, timeout=300)
    packages = [name for name in os.listdir(folder) if name.endswith(("deb", "zip"))]
    test.assertEqual(len(packages), 1, packages)
    return os.path.join(folder, packages[0])


@unittest.skipUnless(NATIVE, "the Linux package")
class Linux(unittest.TestCase):
    def test_install_puts_the_program_and_its_manual_page_under_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           capture_output=True)
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share/man/man1/corvasil.1")))
            self.assertIn(transcript_of(self, os.path.join(prefix, "bin/corvasil")),
                          todays_transcripts())

    def test_manual_page_renders_without_warnings(self):
        result = subprocess.run(["man", "--warnings", "-l", "-Tutf8",
                                 os.path.join(BUILD, "corvasil.1")],
                                capture_output=True, env=base_env(MANWIDTH="80"), timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        page = subprocess.run(["col", "-b"], input=result.stdout, capture_output=True).stdout
        for heading in (b"NAME", b"SYNOPSIS", b"DESCRIPTION", b"EXIT STATUS", b"ENVIRONMENT",
                        b"FILES", b"EXAMPLES"):
            self.assertIn(b"\n" + heading + b"\n", page)
        self.assertIn(b"--- Corvasil ---", page, "hyphens must stay ASCII")
        self.assertIn(f"Corvasil {VERSION}".encode(), page)

    def test_debian_package_declares_its_libraries_and_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            package = make_package(self, "DEB", folder)
            fields = subprocess.run(["dpkg-deb", "--field", package, "Package", "Version",
                                     "Depends"], capture_output=True, text=True, check=True)
            self.assertIn("Package: corvasil\n", fields.stdout)
            self.assertIn(f"Version: {VERSION}\n", fields.stdout)
            self.assertRegex(fields.stdout, r"Depends: libc6 \(>= [0-9.]+\)")
            root = os.path.join(folder, "root")
            subprocess.run(["dpkg", "-x", package, root], check=True)
            self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/man/man1/corvasil.1")))
            self.assertIn(transcript_of(self, os.path.join(root, "usr/bin/corvasil")),
                          todays_transcripts())


@unittest.skipIf(NATIVE, "the Windows zip")
class Windows(unittest.TestCase):
    def test_zip_holds_the_exe_and_a_readme_and_the_exe_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            package = make_package(self, "ZIP", folder)
            with zipfile.ZipFile(package) as archive:
                self.assertEqual(sorted(archive.namelist()), ["README.txt", "corvasil.exe"])
                archive.extractall(os.path.join(folder, "unpacked"))
            exe = os.path.join(folder, "unpacked", "corvasil.exe")
            self.assertIn(transcript_of(self, exe), todays_transcripts())


if __name__ == "__main__":
    unittest.main()
