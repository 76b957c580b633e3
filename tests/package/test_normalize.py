"""normalize-package on small archives made the way a careless archiver would: members out of
order, owned by a user, times after SOURCE_DATE_EPOCH."""

import gzip
import io
import os
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

SCRIPT = os.path.join(os.environ["CORVASIL_SOURCE_DIR"], "packaging", "normalize-package")
EPOCH = 1_700_000_000
LATER = EPOCH + 86_400


def tar_bytes(entries, compress=True):
    """entries: (name, content or None for a directory, mode), written in the order given."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, content, mode in entries:
            member = tarfile.TarInfo(name)
            member.mode, member.mtime, member.uid, member.gid = mode, LATER, 1000, 1000
            member.uname = member.gname = "builder"
            if content is None:
                member.type = tarfile.DIRTYPE
                archive.addfile(member)
            else:
                member.size = len(content)
                archive.addfile(member, io.BytesIO(content))
    data = out.getvalue()
    return gzip.compress(data, mtime=LATER) if compress else data


def normalize(path):
    subprocess.run([SCRIPT, path], check=True,
                   env={**os.environ, "SOURCE_DATE_EPOCH": str(EPOCH)}, timeout=600)
    with open(path, "rb") as file:
        return file.read()


def members_of(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return [(member.name, member.uid, member.gid, member.uname, member.gname, member.mtime,
                 member.mode) for member in archive.getmembers()]


class Normalize(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def test_tar_members_are_sorted_owned_by_root_and_clamped_in_time(self):
        path = self.write("a.tar.gz", tar_bytes([
            ("top/bin/", None, 0o755), ("top/README", b"read me\n", 0o644),
            ("top/bin/tool", b"\x7fELF", 0o755), ("top/", None, 0o755)]))
        data = normalize(path)
        self.assertEqual(data[3], 0, "gzip stores a name")
        self.assertEqual(data[4:8], b"\0\0\0\0", "gzip stores a time")
        self.assertEqual(members_of(gzip.decompress(data)), [
            (name, 0, 0, "root", "root", EPOCH, mode) for name, mode in [
                ("top", 0o755), ("top/README", 0o644), ("top/bin", 0o755),
                ("top/bin/tool", 0o755)]])

    def test_same_contents_in_another_order_give_the_same_bytes(self):
        entries = [("x/", None, 0o755), ("x/a", b"a", 0o644), ("x/b", b"bb", 0o644)]
        first = normalize(self.write("1.tar.gz", tar_bytes(entries)))
        second = normalize(self.write("2.tar.gz", tar_bytes(entries[::-1])))
        self.assertEqual(first, second)

    def test_zip_entries_are_sorted_timed_alike_and_keep_their_modes(self):
        path = os.path.join(self.folder.name, "w.zip")
        with zipfile.ZipFile(path, "w") as archive:
            for name, mode in [("z.exe", 0o755), ("A.txt", 0o644)]:
                info = zipfile.ZipInfo(name, (2030, 1, 1, 0, 0, 0))
                info.external_attr = (0o100000 | mode) << 16
                info.extra = b"UT\x05\x00\x01\x00\x00\x00\x00"
                archive.writestr(info, name.encode())
        normalize(path)
        with zipfile.ZipFile(path) as archive:
            self.assertEqual([(info.filename, info.date_time, info.external_attr >> 16,
                               archive.read(info)) for info in archive.infolist()],
                             [("A.txt", (2023, 11, 14, 22, 13, 20), 0o100644, b"A.txt"),
                              ("z.exe", (2023, 11, 14, 22, 13, 20), 0o100755, b"z.exe")])


if __name__ == "__main__":
    unittest.main()
