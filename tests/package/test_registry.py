"""Where a release reaches container users and Debian packagers beyond its folder: its image
published to a registry by tools/publish-image and pulled by podman as doc/install.md tells a
user to, the signature required; and its source archive found and checked by uscan with the key
and the watch file the release writes into it. The release is CORVASIL_RELEASE_DIR's; the
registry is Debian's docker-registry, and every server listens on 127.0.0.1 for a bounded time."""

import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.request
import zoneinfo

sys.path.insert(0, os.path.dirname(__file__))
from support import (EXPECTED_TAGS, SOURCE, VERSION, LocalServer, lintian_tags,  # noqa: E402
                     matrix, named, output, own_processor, runs_natively, signer, unpack)
from harness import transcripts_between, zone_unlike_utc  # noqa: E402

RELEASE = os.environ.get("CORVASIL_RELEASE_DIR", "")
SKIP = "no release to judge: tools/check-reproducible --keep DIR, then CORVASIL_RELEASE_DIR=DIR"
# The image's platforms for this machine's processor (its own, and i386, which it runs itself or
# under qemu), by their targets.
PLATFORMS = {target.portable: target for target in matrix.packaged()
             if own_processor(target) and target.portable}
# podman as root here: runc (crun fails on this machine's cgroups), events to a file, and its
# state in a folder of the test's own (tmp_dir below): `podman system reset` empties that folder,
# which by default other tests' podman shares.
ENGINE = '[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n'
RUN_OPTIONS = ["--rm", "--network", "none", "--ulimit", "nofile=1024:1024", "--ulimit",
               "nproc=1024:1024"]
SECONDS = 900


def doc_block(language, marker):
    """The block of `language` in doc/install.md that holds `marker`, as printed."""
    with open(os.path.join(SOURCE, "doc", "install.md")) as file:
        blocks = re.findall(rf"^```{language}\n(.*?)^```", file.read(), re.MULTILINE | re.DOTALL)
    return next(block for block in blocks if marker in block)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class LocalRegistry:
    """Debian's docker-registry on 127.0.0.1, its storage in `folder`, for at most `seconds`:
    `timeout` ends it even if the test cannot."""

    def __init__(self, folder, seconds=SECONDS):
        self.folder, self.seconds = folder, seconds

    def __enter__(self):
        for _ in range(3):
            port = free_port()
            config = os.path.join(self.folder, "config.yml")
            with open(config, "w") as file:
                file.write(f"version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n"
                           f"    rootdirectory: {self.folder}/storage\n"
                           f"http:\n  addr: 127.0.0.1:{port}\n")
            self.process = subprocess.Popen(
                ["timeout", str(self.seconds), "docker-registry", "serve", config],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
            self.address = f"127.0.0.1:{port}"
            deadline = time.monotonic() + 30
            while self.process.poll() is None and time.monotonic() < deadline:
                try:
                    urllib.request.urlopen(f"http://{self.address}/v2/", timeout=5).close()
                    return self
                except OSError:
                    time.sleep(0.2)
            self.stop()
        raise AssertionError("docker-registry did not start: " +
                             self.process.stderr.read().decode()[-2000:])

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(timeout=60)
        self.process.stderr.close()

    def __exit__(self, *exc):
        self.stop()


def containers_home(home, registry):
    """A HOME for podman and skopeo whose registries.conf takes `registry` over plain HTTP, as
    one with TLS needs no entry; storage and engine settings of the test's own."""
    settings = os.path.join(home, ".config", "containers")
    os.makedirs(os.path.join(settings, "registries.d"))
    with open(os.path.join(settings, "registries.conf"), "w") as file:
        file.write(f'[[registry]]\nlocation = "{registry}"\ninsecure = true\n')
    with open(os.path.join(home, "storage.conf"), "w") as file:
        file.write(f'[storage]\ndriver = "vfs"\ngraphroot = "{home}/storage"\n'
                   f'runroot = "{home}/run"\n')
    with open(os.path.join(home, "containers.conf"), "w") as file:
        file.write(ENGINE + f'tmp_dir = "{home}/libpod"\n')
    return {**os.environ, "HOME": home, "CONTAINERS_STORAGE_CONF": f"{home}/storage.conf",
            "CONTAINERS_CONF": f"{home}/containers.conf", "XDG_CONFIG_HOME": f"{home}/.config"}


def make_key(home):
    """A throwaway OpenPGP key in gpg home `home`: its fingerprint."""
    os.makedirs(home, 0o700)
    made = output("gpg", "--homedir", home, "--batch", "--passphrase", "", "--status-fd", "1",
                  "--quick-gen-key", "Corvasil image <image@corvasil.invalid>", "ed25519",
                  "sign", "never")
    return re.search(r"^\[GNUPG:\] KEY_CREATED P (\S+)$", made, re.MULTILINE).group(1)


def changed_layout(archive, folder):
    """The image archive as an OCI layout in `folder`, each platform's manifest changed (one
    annotation more) and the index naming the changed ones: {original digest: changed digest}."""
    with tarfile.open(archive) as tar:
        tar.extractall(folder)
    blobs = os.path.join(folder, "blobs", "sha256")

    def read(digest):
        with open(os.path.join(blobs, digest.split(":")[1]), "rb") as file:
            return json.load(file)

    def write(document):
        data = json.dumps(document, separators=(",", ":")).encode()
        digest = hashlib.sha256(data).hexdigest()
        with open(os.path.join(blobs, digest), "wb") as file:
            file.write(data)
        return f"sha256:{digest}", len(data)

    with open(os.path.join(folder, "index.json")) as file:
        top = json.load(file)
    index = read(top["manifests"][0]["digest"])
    changed = {}
    for entry in index["manifests"]:
        manifest = read(entry["digest"])
        manifest["annotations"]["org.opencontainers.image.version"] = "changed"
        digest, entry["size"] = write(manifest)
        changed[entry["digest"]], entry["digest"] = digest, digest
    top["manifests"][0]["digest"], top["manifests"][0]["size"] = write(index)
    with open(os.path.join(folder, "index.json"), "w") as file:
        json.dump(top, file)
    return changed


@unittest.skipUnless(RELEASE, SKIP)
class Registry(unittest.TestCase):
    """The release's image published with tools/publish-image, signed with a publisher's key,
    and pulled as a user does with doc/install.md's policy and registries.d entry."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.path = lambda *names: os.path.join(self.work.name, *names)
        os.makedirs(self.path("registry"))
        self.registry = LocalRegistry(self.path("registry")).__enter__()
        self.addCleanup(self.registry.stop)
        self.site = self.path("site")
        os.makedirs(self.site)
        self.lookaside = LocalServer(self.site, seconds=SECONDS).__enter__()
        self.addCleanup(self.lookaside.__exit__)
        self.publisher = containers_home(self.path("publisher"), self.registry.address)
        self.publisher["GNUPGHOME"] = self.path("publisher", "gnupg")
        self.fingerprint = make_key(self.publisher["GNUPGHOME"])
        self.keyring = self.path(named("keyring"))
        subprocess.run(["gpg", "--batch", "--output", self.keyring, "--export", self.fingerprint],
                       check=True, capture_output=True, env=self.publisher, timeout=60)
        self.user = containers_home(self.path("user"), self.registry.address)
        self.repository = f"{self.registry.address}/corvasil"
        self.fill = lambda text: (text.replace("REGISTRY/NAME", self.repository)
                                  .replace("KEYRING", self.keyring)
                                  .replace("ADDRESS", self.lookaside.url)
                                  .replace("VERSION", VERSION))
        settings = os.path.join(self.user["HOME"], ".config", "containers")
        with open(os.path.join(settings, "policy.json"), "w") as file:
            file.write(self.fill(doc_block("json", '"signedBy"')))
        with open(os.path.join(settings, "registries.d", "corvasil.yaml"), "w") as file:
            file.write(self.fill(doc_block("yaml", "lookaside:")))
        self.addCleanup(subprocess.run, ["podman", "system", "reset", "--force"],
                        capture_output=True, env=self.user, timeout=300)

    def publish(self, tag):
        return subprocess.run(
            [os.path.join(SOURCE, "tools", "publish-image"), "--sign", self.fingerprint,
             "--signatures", os.path.join(self.site, "image-signatures"),
             os.path.join(RELEASE, named("oci-archive")), f"{self.repository}:{tag}"],
            capture_output=True, text=True, env=self.publisher, timeout=600)

    def pull(self, *options):
        """The doc's pull line as printed, with `options` after it."""
        [line] = [line for line in self.fill(doc_block("sh", "podman pull")).splitlines()
                  if line.startswith("podman pull")]
        return subprocess.run([*line.split(), *options], capture_output=True, text=True,
                              env=self.user, timeout=600)

    def run_pulled(self, image, target, zone):
        """The pulled image run in `zone`: by podman, or, where this machine does not run the
        target's programs itself, its file system run under qemu (podman would need a binfmt
        handler, which only a user namespace of the suite's own may hold, where no container
        can be set up on every machine)."""
        if runs_natively(target):
            return subprocess.run(["podman", "run", *RUN_OPTIONS, "-e", f"TZ={zone}", image],
                                  stdin=subprocess.DEVNULL, capture_output=True, env=self.user,
                                  timeout=300)
        root = self.path("root-" + target.debian)
        os.makedirs(root)
        created = subprocess.run(["podman", "create", image], check=True, capture_output=True,
                                 text=True, env=self.user, timeout=300).stdout.strip()
        exported = subprocess.run(["podman", "export", created], check=True,
                                  capture_output=True, env=self.user, timeout=300).stdout
        subprocess.run(["tar", "-x", "-C", root], input=exported, check=True, timeout=300)
        entry = json.loads(subprocess.run(
            ["podman", "image", "inspect", "--format", "{{json .Config.Entrypoint}}", image],
            check=True, capture_output=True, text=True, env=self.user, timeout=60).stdout)
        return subprocess.run([f"qemu-{target.qemu}-static", "-L", root,
                               os.path.join(root, entry[0].lstrip("/"))],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env={"PATH": os.environ["PATH"], "TZ": zone}, timeout=300)

    def test_pulled_by_tag_with_the_signature_required_runs_in_the_zone_on_amd64_and_386(self):
        published = self.publish(VERSION)
        self.assertEqual(published.returncode, 0, published.stderr)
        with tarfile.open(os.path.join(RELEASE, named("oci-archive"))) as tar:
            index = json.load(tar.extractfile("./index.json"))["manifests"][0]["digest"]
        # The registry holds the archive's own index.
        self.assertEqual(published.stdout, f"{self.repository}@{index}\n")
        zone = zone_unlike_utc()
        for platform in PLATFORMS:
            with self.subTest(platform):
                pulled = self.pull("--platform", platform)
                self.assertEqual(pulled.returncode, 0, pulled.stderr[-3000:])
                image = pulled.stdout.split()[-1]
                before = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
                result = self.run_pulled(image, PLATFORMS[platform], zone)
                after = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).date()
                self.assertEqual(result.returncode, 0, result.stderr.decode()[-2000:])
                self.assertIn(result.stdout, transcripts_between(before, after))
                architecture = subprocess.run(
                    ["podman", "image", "inspect", "--format", "{{.Architecture}}", image],
                    capture_output=True, text=True, env=self.user, timeout=60).stdout.strip()
                self.assertEqual(architecture, platform.split("/")[1])

    def test_an_unsigned_image_and_one_changed_after_signing_are_refused(self):
        self.assertEqual(self.publish(VERSION).returncode, 0)
        changed = changed_layout(os.path.join(RELEASE, named("oci-archive")),
                                 self.path("changed"))
        signatures = os.path.join(self.site, "image-signatures")

        def push(tag):
            subprocess.run(["skopeo", "copy", "--quiet", "--all", "--preserve-digests",
                            f"oci:{self.path('changed')}", f"docker://{self.repository}:{tag}"],
                           check=True, capture_output=True, env=self.publisher, timeout=600)

        def copy_signatures():
            # As one who can write both the registry and the signatures' folder would: each
            # platform's valid signature beside its changed image.
            for original, digest in changed.items():
                target = os.path.join(signatures, f"corvasil@{digest.replace(':', '=')}")
                shutil.copytree(os.path.join(signatures,
                                             f"corvasil@{original.replace(':', '=')}"), target)

        amd64 = next(original for original in changed if self.platform_of(original) == "amd64")
        cases = [("unsigned", lambda: push("unsigned"), "unsigned",
                  "Source image rejected: A signature was required, but no signature exists"),
                 ("changed after signing", lambda: (push(VERSION), copy_signatures()), VERSION,
                  f"Source image rejected: Signature for digest {amd64} does not match")]
        for name, make, tag, error in cases:
            with self.subTest(name):
                make()
                pulled = subprocess.run(["podman", "pull", "--platform", "linux/amd64",
                                         f"{self.repository}:{tag}"], capture_output=True,
                                        text=True, env=self.user, timeout=600)
                self.assertNotEqual(pulled.returncode, 0, pulled.stdout)
                self.assertEqual(pulled.stderr.strip().splitlines()[-1],
                                 f"Error: copying system image from manifest list: {error}")
                images = subprocess.run(["podman", "images", "--quiet"], capture_output=True,
                                        text=True, env=self.user, timeout=60)
                self.assertEqual(images.stdout, "")

    def platform_of(self, digest):
        with tarfile.open(os.path.join(RELEASE, named("oci-archive"))) as tar:
            config = json.load(tar.extractfile(f"./blobs/sha256/{digest.split(':')[1]}"))
            config = json.load(tar.extractfile(
                f"./blobs/sha256/{config['config']['digest'].split(':')[1]}"))
        return config["architecture"]


@unittest.skipUnless(RELEASE, SKIP)
class Uscan(unittest.TestCase):
    """A Debian packager's uscan on the release's source package, its watch file written as a
    release made with --url writes it, for the release served on 127.0.0.1."""
    maxDiff = None

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.tree = unpack(os.path.join(RELEASE, named("source-description")),
                           os.path.join(self.work.name, "source"))
        self.key = os.path.join(self.work.name, "signing-key.asc")
        shutil.copy(os.path.join(self.tree, "debian", "upstream", "signing-key.asc"), self.key)

    def test_the_source_archive_holds_the_key_that_signs_the_release(self):
        keys = output("gpg", "--with-colons", "--show-keys", self.key)
        self.assertEqual(re.findall(r"^fpr:+([0-9A-F]{40}):$", keys, re.MULTILINE)[:1],
                         [signer(os.path.join(RELEASE, "SHA256SUMS.asc"))])
        self.assertEqual(signer(os.path.join(RELEASE, named("source-archive") + ".asc")),
                         signer(os.path.join(RELEASE, "SHA256SUMS.asc")))

    def add_watch(self, address):
        subprocess.run([os.path.join(SOURCE, "packaging", "add-upstream-files"), self.tree,
                        self.key, address], check=True, capture_output=True, timeout=60)

    def uscan(self, site):
        with LocalServer(site, seconds=SECONDS) as server:
            self.add_watch(server.url + "/")
            destination = os.path.join(self.work.name, "downloads")
            shutil.rmtree(destination, ignore_errors=True)
            os.makedirs(destination)
            result = subprocess.run(["uscan", "--verbose", "--download-current-version",
                                     "--destdir", destination], cwd=self.tree,
                                    capture_output=True, text=True, timeout=300)
        return result, destination

    def test_uscan_downloads_the_archive_and_checks_its_signature(self):
        result, destination = self.uscan(RELEASE)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        self.assertRegex(result.stdout + result.stderr, r"\ngpgv: Good signature from ")
        with open(os.path.join(destination, named("source-archive")), "rb") as got, \
                open(os.path.join(RELEASE, named("source-archive")), "rb") as released:
            self.assertTrue(got.read() == released.read(), "not the release's archive")

    def test_uscan_refuses_a_changed_archive(self):
        site = os.path.join(self.work.name, "site")
        os.makedirs(site)
        for name in ("SHA256SUMS", named("source-archive") + ".asc"):
            shutil.copy(os.path.join(RELEASE, name), site)
        with open(os.path.join(RELEASE, named("source-archive")), "rb") as file:
            data = bytearray(file.read())
        data[len(data) // 2] ^= 1
        with open(os.path.join(site, named("source-archive")), "wb") as file:
            file.write(data)
        result, _ = self.uscan(site)
        self.assertEqual(result.returncode, 2, result.stdout[-3000:])
        said = result.stdout + result.stderr
        self.assertRegex(said, r"\ngpgv: BAD signature from ")
        self.assertIn("\nuscan die: OpenPGP signature did not verify.", said)

    def test_lintian_accepts_the_source_package_with_its_watch_file(self):
        folder = os.path.join(self.work.name, "with-watch")
        made = subprocess.run([os.path.join(self.tree, "packaging", "make-source-package"),
                               "--signing-key", self.key, "--url", "https://ADDRESS.invalid/",
                               folder], capture_output=True, text=True, timeout=600,
                              env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
        self.assertEqual(made.returncode, 0, made.stderr)
        dsc = made.stdout.split()[0]
        extracted = unpack(dsc, os.path.join(self.work.name, "with-watch-tree"))
        self.assertTrue(os.path.isfile(os.path.join(extracted, "debian", "watch")))
        tags, log = lintian_tags(self, dsc)
        self.assertLessEqual(tags, EXPECTED_TAGS, log)


if __name__ == "__main__":
    unittest.main()
