"""The runtime image of deploy/container/Containerfile, built here by deploy/container/build-local.sh (a
debootstrapped Debian 12 base, no registry) and checked from the inside: containers cannot be started on
this machine, so the image's file system is mounted read-only and its entry point run under chroot as the
image's user. chroot shares the host's network, so the program reaches a service on 127.0.0.1.
"""
import json
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BINARY, ROOT

BUILD = ROOT / "deploy" / "container" / "build-local.sh"
TAG = "localhost/tamlo-cli:e2e"
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"  # found on our PATH: the child gets the image's PATH


class Image:
    def __init__(self, root, config):
        self.root = root
        self.config = config

    def run(self, *args, env=None, timeout=60):
        """The entry point with `args`, as the image's user, with only `env` (and PATH, HOME) set."""
        user = self.config["User"]
        home = next(line.split(":")[5] for line in (self.root / "etc/passwd").read_text().splitlines()
                    if user.split(":")[0] in (line.split(":")[0], line.split(":")[2]))
        process_env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": home, **(env or {})}
        return subprocess.run([CHROOT, f"--userspec={user}", str(self.root), *self.config["Entrypoint"], *args],
                              env=process_env, capture_output=True, timeout=timeout)


@pytest.fixture(scope="module")
def image():
    assert BINARY.exists(), f"build the program first: {BINARY} is missing"
    built = subprocess.run(["bash", str(BUILD), "--binary", str(BINARY), "--tag", TAG],
                           capture_output=True, text=True, timeout=1200)
    assert built.returncode == 0, built.stderr[-4000:]
    assert built.stdout.strip() == TAG
    (inspected,) = json.loads(subprocess.run(["podman", "image", "inspect", TAG], capture_output=True,
                                             check=True).stdout)
    # By id: another run may move the tag meanwhile.
    mounted = subprocess.run(["podman", "image", "mount", inspected["Id"]], capture_output=True, text=True,
                             check=True)
    try:
        yield Image(Path(mounted.stdout.strip()), inspected["Config"])
    finally:
        subprocess.run(["podman", "image", "unmount", inspected["Id"]], capture_output=True)


def test_the_image_runs_the_program_as_a_user_without_root(image):
    assert image.config["Entrypoint"] == ["/usr/local/bin/tamlo-cli"]
    assert image.config["User"].split(":")[0] not in ("", "0", "root")
    # Every shared library the binary links is in the image.
    linked = subprocess.run([CHROOT, str(image.root), "ldd", "/usr/local/bin/tamlo-cli"],
                            capture_output=True, text=True)
    assert linked.returncode == 0 and "not found" not in linked.stdout, linked.stdout
    assert (image.root / "etc/ssl/certs/ca-certificates.crt").stat().st_size > 0

    inside = image.run("version")
    outside = subprocess.run([str(BINARY), "version"], capture_output=True)
    assert (inside.returncode, inside.stdout, inside.stderr) == (0, outside.stdout, b"")
    assert inside.stdout.startswith(b"tamlo-cli ")


def test_an_embed_over_http_from_inside_the_image(image, emulator_in_process, cli):
    # A real HTTP call from inside the image: this fails if the image lacks something the client needs at run time.
    args = ("embed", "--text", "hello world", "--target", emulator_in_process.url, "--quiet")
    env = {"TAMLO_API_KEY": emulator_in_process.key}
    inside = image.run(*args, env=env)
    assert (inside.returncode, inside.stderr) == (0, b"")
    outside = cli.run(*args, env=env)
    assert outside.returncode == 0, outside.stderr
    # The emulator's vectors are deterministic; only the measured latency differs between two calls.
    documents = [json.loads(run.stdout) for run in (inside, outside)]
    for document in documents:
        document.pop("latency_ms")
    assert documents[0] == documents[1]
    assert len(documents[0]["embeddings"][0]) == 1024
