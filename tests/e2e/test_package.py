"""The Debian package as a user gets it: built by CPack, unpacked into a fresh root folder, its dependencies
checked against what the binary links, and the installed program run from there."""
import json
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import BINARY

BUILD = BINARY.parent


@pytest.fixture(scope="module")
def deb():
    """The package of this build, made again when the binary is newer than it."""
    def current():
        found = sorted(BUILD.glob("tamlo-cli_*_*.deb"))
        return found[-1] if found and found[-1].stat().st_mtime >= BINARY.stat().st_mtime else None

    if current() is None:
        subprocess.run(["cmake", "--build", str(BUILD), "--target", "package"], check=True, capture_output=True)
    path = current()
    assert path is not None, "cmake --build --target package made no .deb"
    return path


@pytest.fixture(scope="module")
def root(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("root")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return root


def control(deb, field):
    return subprocess.run(["dpkg-deb", "-f", str(deb), field], check=True, capture_output=True).stdout.decode().strip()


def test_package_is_named_as_debian_names_it(deb):
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, check=True).stdout.decode().strip()
    version = control(deb, "Version")
    assert deb.name == f"tamlo-cli_{version}_{arch}.deb"
    assert control(deb, "Package") == "tamlo-cli" and control(deb, "Architecture") == arch
    assert "v" + version in subprocess.run([str(BINARY), "version"], capture_output=True).stdout.decode()


def test_files_are_where_each_tool_looks(root):
    for path in ("usr/bin/tamlo-cli", "usr/share/man/man1/tamlo-cli.1.gz", "usr/share/man/man1/tamlo-cli-embed.1.gz",
                 "usr/share/man/man1/tamlo-cli-auth-init.1.gz", "usr/share/bash-completion/completions/tamlo-cli",
                 "usr/share/zsh/vendor-completions/_tamlo-cli", "usr/share/fish/vendor_completions.d/tamlo-cli.fish",
                 "usr/share/doc/tamlo-cli/README.md", "usr/share/doc/tamlo-cli/copyright",
                 "usr/share/doc/tamlo-cli/changelog.gz"):
        assert (root / path).is_file(), path
    pages = {p.name for p in (root / "usr/share/man/man1").iterdir()}
    assert pages == {p.name + ".gz" for p in (BUILD / "man").glob("*.1")}


def test_dependencies_cover_every_library_the_binary_loads(deb, root):
    depends = control(deb, "Depends")
    names = {re.match(r"\s*([a-z0-9.+-]+)", alt).group(1) for dep in depends.split(",") for alt in dep.split("|")}
    assert "ca-certificates" in names
    for name in names:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name], capture_output=True)
        assert b"install ok installed" in r.stdout, f"{name} is a dependency but not installed here"
    libraries = re.findall(r"=> (/\S+)", subprocess.run(["ldd", str(root / "usr/bin/tamlo-cli")], capture_output=True,
                                                          check=True).stdout.decode())
    assert libraries
    for library in libraries:
        owner = subprocess.run(["dpkg", "-S", str(Path(library).resolve())], capture_output=True).stdout.decode()
        if not owner:  # the merged /usr: /lib/x86_64-linux-gnu/... is registered under its /lib name
            owner = subprocess.run(["dpkg", "-S", library.removeprefix("/usr")], capture_output=True).stdout.decode()
        package = owner.split(":")[0]
        assert package in names, f"{library} comes from {package or 'no package'}, which Depends ({depends}) lacks"


def test_installed_program_runs_version_help_and_a_real_embed(cli, root, emulator_in_process):
    installed = str(root / "usr/bin/tamlo-cli")

    def run(*args, env=None):
        return subprocess.run([installed, *args], cwd=cli.cwd, env=dict(cli.env, **(env or {})), capture_output=True,
                              timeout=60)

    built_version = subprocess.run([str(BINARY), "version"], capture_output=True).stdout
    assert run("version").stdout == built_version and run("--version").stdout == built_version
    help_text = run("--help")
    assert help_text.returncode == 0 and help_text.stdout == subprocess.run([str(BINARY), "--help"],
                                                                           capture_output=True).stdout
    r = run("embed", "--text", "hello world", "--target", emulator_in_process.url, "--quiet",
            env={"TAMLO_API_KEY": emulator_in_process.key})
    assert r.returncode == 0, r.stderr
    document = json.loads(r.stdout)
    assert document["model"] == "turbo" and len(document["embeddings"]) == 1
    assert len(document["embeddings"][0]) == document["dim"] > 0


@pytest.mark.skipif(shutil.which("lintian") is None, reason="lintian is installed by scripts/install-deps.sh")
def test_lintian_finds_no_error_and_no_unexplained_warning(deb):
    r = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)], capture_output=True, timeout=600)
    assert r.returncode == 0, r.stdout.decode() + r.stderr.decode()
    assert not re.search(r"^[EW]: ", r.stdout.decode(), re.M), r.stdout.decode()
