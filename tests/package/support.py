"""What the package tests share: the build they judge; making and unpacking its packages and
its source package; the minimal Debian systems they install into and the mirror those come
from; and the judges that more than one suite asks: lintian, piuparts, autopkgtest and the run
of a program to its last line. No test module imports another: each takes what it shares from
here."""

import fcntl
import functools
import hashlib
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "blackbox"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "packaging"))
import artifacts  # noqa: E402
import binaries  # noqa: E402,F401  (the binary readers, for the suites that import them here)
import matrix  # noqa: E402
# For the suites:
from emulation import own_processor, run_with_binfmt, runs_natively  # noqa: E402,F401
from harness import run  # noqa: E402

BUILD = os.environ["CORVASIL_BUILD_DIR"]
SOURCE = os.environ["CORVASIL_SOURCE_DIR"]
VERSION = os.environ["CORVASIL_VERSION"]


def named(key, **where):
    """The name packaging/artifacts.py gives artifact `key` of this version."""
    return artifacts.name(key, VERSION, **where)


def signer(signature):
    """The fingerprint of the key that made the OpenPGP signature in file `signature`."""
    with tempfile.TemporaryDirectory() as home:
        packets = subprocess.run(["gpg", "--homedir", home, "--list-packets", signature],
                                 check=True, capture_output=True, text=True, timeout=60).stdout
    return re.search(r"\(issuer fpr v4 ([0-9A-F]{40})\)", packets).group(1)


# The processors this process may use: a build's job count.
PROCESSORS = len(os.sched_getaffinity(0))

# The tests' own preloaded clock.
FAKE_CLOCK = os.environ.get("CORVASIL_FAKE_CLOCK", "")


def make_package(folder, env=None):
    """The build's one package, made into `folder`: the Debian package as debhelper makes it
    (beside it, its dbgsym package), or the archive CPack makes of the build."""
    if os.environ.get("CORVASIL_DEBIAN_ARCHITECTURE"):
        return make_debian_package(folder)
    subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", folder],
                   check=True, capture_output=True, timeout=300, env=env)
    packages = [name for name in os.listdir(folder) if name.endswith((".zip", ".gz"))]
    if len(packages) != 1:
        raise AssertionError(f"expected one package, found {packages}")
    return os.path.join(folder, packages[0])


def make_debian_package(folder):
    """The package of this build's architecture and its dbgsym package, copied into `folder`:
    the release's own where one was made of this tree (CORVASIL_RELEASE_DIR), which sbuild built
    and tested and which ships; else built by debhelper from this tree's source package as a
    release builds them (without the package build's own tests, which this build tree runs),
    once per source and build tree: the tests that run at once share it."""
    architecture = os.environ["CORVASIL_DEBIAN_ARCHITECTURE"]
    names = [named(key, arch=architecture) for key in ("deb", "dbgsym-deb")]
    made = released_packages(names) or built_packages(architecture)
    for name in names:
        shutil.copy(os.path.join(made, name), folder)
    return os.path.join(folder, names[0])


def released_packages(names):
    """The made release's folder where it holds `names`, or None. The release builds each
    architecture with the compiler this tree's preset for it uses: the build machine's own, or
    Debian's cross compiler."""
    release_folder = os.environ.get("CORVASIL_RELEASE_DIR", "")
    if release_folder and all(os.path.isfile(os.path.join(release_folder, name))
                              for name in names):
        return release_folder
    return None


def built_packages(architecture):
    """The folder of the packages debhelper built of this tree for `architecture`."""
    store = os.path.join(BUILD, "debian-packages")
    os.makedirs(store, exist_ok=True)
    with open(os.path.join(store, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        env = {**os.environ, "SOURCE_DATE_EPOCH": release_epoch(),
               "DEB_BUILD_OPTIONS": f"nocheck parallel={PROCESSORS}"}
        with tempfile.TemporaryDirectory(dir=store) as source:
            dsc, archive = make_source_package(source, env)
            with open(archive, "rb") as file:
                made = os.path.join(store, hashlib.sha256(file.read()).hexdigest()[:16])
            if not os.path.isdir(made):
                partial = made + ".partial"
                shutil.rmtree(partial, ignore_errors=True)
                tree = unpack(dsc, partial)
                # -d: the tests' build dependencies of another architecture need not be there.
                build = subprocess.run(["dpkg-buildpackage", "-b", "-us", "-uc", "-d",
                                        "-Pnocheck", f"--host-arch={architecture}"],
                                       capture_output=True, text=True, cwd=tree, env=env,
                                       timeout=900)
                if build.returncode != 0:
                    raise AssertionError("dpkg-buildpackage failed: " + build.stdout[-3000:] +
                                         build.stderr[-3000:])
                os.replace(partial, made)
    return made


def release_epoch():
    """SOURCE_DATE_EPOCH of a release of this tree: its changelog entry's time, as dpkg takes it."""
    return output("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"),
                  "-S", "Timestamp").strip()


def make_source_package(folder, env):
    """This tree's source package, made in `folder` as a release makes it: (.dsc, .tar.xz)."""
    made = subprocess.run([os.path.join(SOURCE, "packaging/make-source-package"), folder],
                          check=True, env=env, capture_output=True, text=True, timeout=600)
    dsc, archive = made.stdout.split()
    return dsc, archive


def unpack(dsc, folder):
    """Unpacks a source package into `folder`; gives the tree's path."""
    tree = os.path.join(folder, named("source-folder"))
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["dpkg-source", "-x", dsc, tree], check=True, capture_output=True,
                   timeout=600)
    return tree


def output(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=600).stdout


# The made release that the release's judges read, where there is one.
RELEASE = os.environ.get("CORVASIL_RELEASE_DIR", "")
# The build machine's own Debian architecture, whose systems the tests install into.
[BUILD_ARCHITECTURE] = [target.debian for target in matrix.targets() if target.qemu == "native"]


@unittest.skipUnless(RELEASE, "no release to judge: tools/check-reproducible --keep DIR, then "
                              "CORVASIL_RELEASE_DIR=DIR (tools/test-all does both on Debian 12)")
class ReleaseCase(unittest.TestCase):
    """Judges the release in RELEASE."""
    maxDiff = None

    def path(self, key, **where):
        """Where the release holds artifact `key` (of an architecture or processor `where`
        names)."""
        return os.path.join(RELEASE, named(key, **where))


class InstallCase(ReleaseCase):
    """Installs the release into systems of `system_kind`, each given the stand-in tzdata
    package that `make_zone_package(folder)` makes once for the class; `version_line(version)`
    is what the system says of the installed version before the program's transcript."""
    system_kind = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.zone_package = cls.make_zone_package(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def system(self, folder):
        return self.system_kind(folder, self.zone_package)

    def assert_succeeds(self, result):
        self.assertEqual(result.returncode, 0,
                         (result.stdout.decode() + result.stderr.decode())[-3000:])

    def assert_runs(self, system, zone, version):
        result, expected = system.version_and_run(zone)
        self.assert_succeeds(result)
        line = self.version_line(version)
        self.assertIn(result.stdout, {line + shown for shown in expected})
        self.assertEqual(len(result.stdout) - len(line), 89)


class PackageCase(unittest.TestCase):
    """Makes the package once for the class's tests."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.package = make_package(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()


SCRIPTS = os.path.join(os.path.dirname(__file__), "piuparts")
# Left in every Debian 13 system by its debconf, whatever the package: not the package's.
DEBCONF_TEMPORARY = "/var/cache/debconf/tmp.ci/"


def release():
    with open("/etc/os-release") as file:
        fields = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


def mirror():
    """The mirror this machine installs Debian from."""
    uris = subprocess.run(["apt-get", "indextargets", "--format", "$(REPO_URI)",
                           "Created-By: Packages", "Label: Debian"],
                          check=True, capture_output=True, text=True, timeout=600).stdout.split()
    if not uris:
        raise AssertionError("no Debian mirror in apt's sources")
    return uris[0]


def minimal_system(suite, architecture, include=()):
    """A minimal Debian system of `suite` as piuparts and autopkgtest take it, with the packages
    `include` names added, made once per build tree."""
    name = "-".join([f"debian-{suite}-{architecture}", *include])
    path = os.path.join(BUILD, f"{name}.tar.gz")
    # Tests that run at once share it: the first makes it, the others wait.
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            make_minimal_system(suite, architecture, include, path)
    return path


def target_of(architecture):
    """The build matrix's target of Debian architecture `architecture`."""
    [target] = [target for target in matrix.targets() if target.debian == architecture]
    return target


def run_in_systems_of(architecture, command, timeout):
    """`command` run where the programs of whole systems of `architecture` run, which only the
    targets built in a system of their own do: here, or, where this machine does not run them
    itself, under qemu through a binfmt handler of the command's own, in a process namespace of
    its own too, so that it may mount a /proc. Output captured, as bytes."""
    target = target_of(architecture)
    if runs_natively(target):
        return subprocess.run(command, capture_output=True, timeout=timeout)
    return run_with_binfmt(["unshare", "--pid", "--fork", "--", *command], [target.qemu],
                           timeout)


def in_machine(command, folders, timeout):
    """`command` run in an emulated x86-64 machine (tools/run-in-machine) that shares this
    system's files, and `folders` to write in; output captured, as bytes."""
    outermost = sorted({os.path.abspath(folder) for folder in folders})
    shares = [folder for folder in outermost
              if not any(folder.startswith(other + os.sep) for other in outermost)]
    return subprocess.run([os.path.join(SOURCE, "tools", "run-in-machine"),
                           *[f"--share={folder}" for folder in shares], "--", *command],
                          capture_output=True, timeout=timeout)


def make_minimal_system(suite, architecture, include, path):
    partial = path + ".partial.tar.gz"
    # Root's own mode needs the real root, which a user namespace of qemu's is not.
    mode = "root" if runs_natively(target_of(architecture)) else "unshare"
    made = run_in_systems_of(architecture, [
        "mmdebstrap", "--quiet", f"--mode={mode}", "--variant=minbase",
        f"--architectures={architecture}", *([f"--include={','.join(include)}"] if include else []),
        suite, partial, f"deb {mirror()} {suite} main"], timeout=900)
    if made.returncode != 0:
        raise AssertionError(f"mmdebstrap failed: {made.stderr.decode(errors='replace')[-2000:]}")
    os.replace(partial, path)


class System:
    """A minimal Debian system of `suite` with the packages `include` names added, unpacked into
    a folder of its own, to run commands in as its root: /proc is mounted in a mount namespace
    of the command's own."""

    def __init__(self, suite, folder, include=()):
        self.root = os.path.join(folder, suite)
        os.makedirs(self.root)
        with tarfile.open(minimal_system(suite, BUILD_ARCHITECTURE, include)) as tar:
            tar.extractall(self.root, numeric_owner=True)

    def run(self, script, env=None):
        return subprocess.run(
            ["unshare", "--mount", "--pid", "--fork", "chroot", self.root, "/bin/sh", "-ec",
             'mount -t proc proc /proc; exec /bin/sh -ec "$0"', script],
            capture_output=True, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C",
                                      "DEBIAN_FRONTEND": "noninteractive", **(env or {})},
            timeout=900)


def install_lines(marker, address, fingerprint):
    """The commands of doc/install.md's block that holds `marker`, as printed, with the release's
    address and the fingerprint its notes state."""
    with open(os.path.join(SOURCE, "doc", "install.md")) as file:
        blocks = re.findall(r"^```sh\n(.*?)^```", file.read(), re.MULTILINE | re.DOTALL)
    [lines] = [block for block in blocks if marker in block]
    return lines.replace("ADDRESS", address).replace("FINGERPRINT", fingerprint)


def assert_piuparts_passes(test, package, dbgsym, architecture):
    """piuparts on the package and its dbgsym package together, as apt would install them, in a
    minimal system of this machine's release."""
    base = minimal_system(release(), architecture)
    command = ["piuparts", f"--basetgz={base}", "--keep-sources-list", "--no-upgrade-test",
               f"--arch={architecture}", f"--scriptsdir={SCRIPTS}", f"--ignore={DEBCONF_TEMPORARY}",
               package, dbgsym]
    if runs_natively(target_of(architecture)):
        with tempfile.TemporaryDirectory() as work:
            result = subprocess.run([*command, f"--tmpdir={work}"], capture_output=True,
                                    timeout=1200)
    else:
        # piuparts makes device nodes, which no user namespace may, so not under binfmt_misc:
        # in an emulated machine whose kernel runs the architecture's programs, as its root.
        result = in_machine(command, [SOURCE, BUILD, os.path.dirname(package)], timeout=2400)
    log = (result.stdout + result.stderr).decode(errors="replace")
    test.assertEqual(result.returncode, 0, log[-4000:])
    test.assertIn("PASS: All tests.", log)
    test.assertIn("corvasil: the installed program wrote the transcript of", log)


# What lintian may still say, each with its reason; anything else it reports fails the test.
EXPECTED_TAGS = {
    # The program's one read fills a buffer passed by pointer: no call whose size the compiler
    # could check, so no fortified function is linked.
    "hardening-no-fortify-functions",
    # Debian 13's lintian (informational): it knows Standards-Version 4.7.2, which Debian 12's
    # warns about as newer than it knows; 4.6.2 is the newest that both accept.
    "out-of-date-standards-version",
}


def lintian_tags(test, *paths):
    """The tags lintian (--pedantic -E -I) gives the packages that `paths` name."""
    result = subprocess.run(["lintian", "--pedantic", "-E", "-I", *paths],
                            capture_output=True, text=True, timeout=600)
    test.assertIn(result.returncode, (0, 1), result.stderr)
    return {match.group(1) for match in
            re.finditer(r"^[EWIPX]: \S+(?: \S+)?: (\S+)", result.stdout, re.MULTILINE)}, \
        result.stdout


def why_user_namespaces_fail(seconds=10):
    """Empty when unshare can map root to a subordinate range here, or what went wrong. Where
    user namespaces do not work (a plain chroot), unshare's child waits for its parent forever
    and keeps any pipe open: the probe writes to a file and ends its whole group when it is late."""
    with tempfile.TemporaryFile() as said:
        probe = subprocess.Popen(["unshare", "--map-auto", "--map-root-user", "true"],
                                 stdout=said, stderr=said, start_new_session=True)
        try:
            status = probe.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(probe.pid, signal.SIGKILL)
            probe.wait()
            return f"unshare did not answer in {seconds} s (a chroot without user namespaces?)"
        said.seek(0)
        return "" if status == 0 else said.read().decode(errors="replace").strip()


def assert_autopkgtest_passes(test, architecture, *packages):
    """autopkgtest on `packages` (a .changes, or a .dsc and its .debs) in its unshare testbed, a
    minimal system of this machine's release."""
    missing = why_user_namespaces_fail()
    if missing:
        raise AssertionError("autopkgtest's unshare testbed needs user namespaces and a "
                             f"subordinate id range for root (tools/test-all gives root one): "
                             f"{missing}")
    base = minimal_system(release(), architecture)
    result = subprocess.run(["autopkgtest", "--apt-upgrade", *packages, "--", "unshare",
                             "--tarball", base], capture_output=True, timeout=1200)
    log = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
    test.assertEqual(result.returncode, 0, log[-4000:])
    test.assertRegex(log, r"\nblackbox\s+PASS")
    test.assertRegex(log, r"test_date_line_is_the_local_date_of_the_clock \(.*\) \.\.\. ok",
                     "the Clock group did not run: libfaketime is missing from the testbed")


FIND_ERROR = [sys.executable, os.path.join(SOURCE, "tools", "find-error")]
TIMEOUT = 60


def last_line(data):
    lines = data.replace(b"\r", b"").split(b"\n")
    return next((line.decode() for line in reversed(lines) if line), "")


def run_program(program, stdin=subprocess.DEVNULL, env=None, prefix=()):
    """Runs `program` (after `prefix`, such as an emulator) with standard output to a file;
    returns (status, its last line)."""
    status, output, _ = run(program, stdin, env=env, prefix=prefix, timeout=TIMEOUT)
    return status, last_line(output)


def input_unreadable(program, _static, prefix=()):
    with tempfile.NamedTemporaryFile() as file, open(file.name, "wb") as write_only:
        return run_program(program, stdin=write_only, prefix=prefix)


def emulator_of(target):
    """What runs the target's programs here: nothing, or qemu named in front of them."""
    return [] if runs_natively(target) else [f"qemu-{target.qemu}-static"]


def make_signing_key(home, user_id):
    """A new OpenPGP signing key in the fresh gpg home `home`, without passphrase; gives its
    fingerprint."""
    os.mkdir(home, 0o700)
    made = subprocess.run(["gpg", "--homedir", home, "--batch", "--passphrase", "",
                           "--status-fd", "1", "--quick-gen-key", user_id, "ed25519", "sign",
                           "never"], check=True, capture_output=True, text=True,
                          timeout=120).stdout
    return re.search(r"^\[GNUPG:\] KEY_CREATED P (\S+)$", made, re.MULTILINE).group(1)


def fingerprint_of(key):
    """The fingerprint of the one key in armoured file `key`, as doc/install.md reads it."""
    with tempfile.TemporaryDirectory() as home:
        listing = output("gpg", "--homedir", home, "--show-keys", "--with-colons",
                         key).splitlines()
    return next(listing[n + 1].split(":")[9] for n, line in enumerate(listing)
                if line.startswith("pub:"))


def spoil(path, offset=-100):
    """Changes one bit of file `path`, a byte from its end."""
    with open(path, "r+b") as file:
        file.seek(offset, os.SEEK_END)
        byte = file.read(1)[0]
        file.seek(offset, os.SEEK_END)
        file.write(bytes([byte ^ 1]))


class LocalServer:
    """Serves `folder` over HTTP on 127.0.0.1 for at most `seconds`, then stops by itself."""

    def __init__(self, folder, seconds=300):
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.deadline = threading.Timer(seconds, self.server.shutdown)

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.deadline.start()
        return self

    def __exit__(self, *exc):
        self.deadline.cancel()
        self.server.shutdown()
        self.server.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Publisher:
    """A publisher with a key of its own (`fingerprint`, in the keyring `home`), who lays out
    releases at one address, the folder `site`, each in place of the one before."""

    def __init__(self, folder):
        self.home, self.site = os.path.join(folder, "gnupg"), os.path.join(folder, "site")
        os.mkdir(self.site)
        self.fingerprint = make_signing_key(self.home,
                                            "Corvasil publisher <publisher@corvasil.invalid>")
