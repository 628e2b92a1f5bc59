"""`tamlo-cli update`: one GET of the built-in VERSION URL, here answered through an intercepting HTTPS proxy."""
import re

import pytest

RUNNING = "v0.5.2"


@pytest.fixture
def site(cli, intercepting_proxy):
    """The download site as the binary has it built in, read from its own help text."""
    help_text = cli.run("update", "--help").stdout.decode()
    version_url = re.search(r"^    (\S+/dl/tamlo-cli/latest/VERSION)$", help_text, re.M).group(1)
    upgrade = re.search(r"^  macOS and Linux:  (.+)$", help_text, re.M).group(1)
    assert version_url.startswith("https://"), "these tests reach the built-in site through an HTTPS proxy"
    return version_url, upgrade


def version_path(site):
    return "/" + site[0].split("/", 3)[3]


def update(cli, proxy, *args):
    return cli.run("update", *args, env=proxy.env)


@pytest.mark.parametrize("served,report", [
    (b"v0.5.2\n", "tamlo-cli v0.5.2 is up to date\n"),
    (b"0.5.2", "tamlo-cli v0.5.2 is up to date\n"),
    (b"  v0.5.2.0 \r\n", "tamlo-cli v0.5.2 is up to date\n"),
    (b"v0.5.1", "tamlo-cli v0.5.2 is newer than the latest published release (v0.5.1)\n"),
    (b"v0.6.0", "Update available: v0.5.2 → v0.6.0\n\nUpgrade:\n  {upgrade}\n"),
    (b"v0.5.10\n", "Update available: v0.5.2 → v0.5.10\n\nUpgrade:\n  {upgrade}\n"),
    # Only the first 256 bytes are read: the junk after them never counts.
    (b"v0.6.0" + b" " * 300 + b"<junk>", "Update available: v0.5.2 → v0.6.0\n\nUpgrade:\n  {upgrade}\n"),
    (b"v0.5.2-rc1", "tamlo-cli v0.5.2 is not the latest published release (v0.5.2-rc1)\n\n"
                    "To install the latest release:\n  {upgrade}\n"),
])
def test_comparison_outcomes(cli, fake_http, intercepting_proxy, site, served, report):
    version_url, upgrade = site
    fake_http.route("GET", version_path(site), body=served)
    r = update(cli, intercepting_proxy)
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout.decode() == report.format(upgrade=upgrade)
    # One plain GET over TLS to the site's own host, with no credential.
    (request,) = fake_http.requests
    assert (request.method, request.path, request.body) == ("GET", version_path(site), b"")
    assert "authorization" not in request.headers
    assert intercepting_proxy.tunnels == [version_url.split("/")[2] + ":443"]


@pytest.mark.parametrize("status,served,reason", [
    (404, b"not found", "HTTP 404 from {url}"),
    (500, b"v0.6.0", "HTTP 500 from {url}"),
    (200, b"<!doctype html><html><body>Downloads</body></html>", "{url} did not return a version"),
    (200, b"v1." + b"2" * 62, "{url} did not return a version"),  # 65 bytes
    (200, b"1", "{url} did not return a version"),
    (200, b"", "{url} did not return a version"),
])
def test_failures_print_the_install_block_on_stderr(cli, fake_http, intercepting_proxy, site, status, served,
                                                    reason):
    version_url, upgrade = site
    fake_http.route("GET", version_path(site), status=status, body=served)
    r = update(cli, intercepting_proxy)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.decode() == (f"update check failed: {reason.format(url=version_url)}\n"
                                 f"To install the latest release:\n  {upgrade}\n")


def test_longest_accepted_version_is_64_bytes(cli, fake_http, intercepting_proxy, site):
    latest = "v1." + "0" * 60 + "6"
    fake_http.route("GET", version_path(site), body=latest + "\n")
    r = update(cli, intercepting_proxy)
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode().startswith(f"Update available: v0.5.2 → {latest}\n")


def test_unreachable_site(cli, site):
    version_url, upgrade = site
    r = cli.run("update", env={"HTTPS_PROXY": "http://127.0.0.1:1", "https_proxy": "http://127.0.0.1:1"})
    assert (r.returncode, r.stdout) == (1, b"")
    message = r.stderr.decode()
    assert message.startswith(f'update check failed: Get "{version_url}": ')
    assert message.endswith(f"\nTo install the latest release:\n  {upgrade}\n")


def test_extra_arguments_are_ignored(cli, fake_http, intercepting_proxy, site):
    fake_http.route("GET", version_path(site), body=RUNNING)
    r = update(cli, intercepting_proxy, "--force", "now")
    assert (r.returncode, r.stdout) == (0, b"tamlo-cli v0.5.2 is up to date\n")


@pytest.mark.parametrize("word", ["-h", "help", "-help", "--help"])
def test_help_makes_no_request(cli, fake_http, intercepting_proxy, word):
    r = update(cli, intercepting_proxy, word)
    assert (r.returncode, r.stderr) == (0, b"")
    text = r.stdout.decode()
    assert text.startswith("tamlo-cli update — ") and text.endswith("  tamlo-cli update\n")
    for section in ("SYNOPSIS", "WHAT IT DOES", "FLAGS", "AUTHENTICATION", "UPGRADE", "EXIT CODES", "EXAMPLE"):
        assert f"\n{section}\n" in text
    assert "/install.sh | sh" in text and "/dl/tamlo-cli/latest/tamlo-cli-windows-amd64.exe" in text
    assert fake_http.requests == [] and intercepting_proxy.tunnels == []


def test_emulator_publishes_the_running_release(cli, emulator_in_process, site):
    from fakes.intercepting_proxy import InterceptingProxy

    proxy = InterceptingProxy(emulator_in_process.server)
    try:
        r = update(cli, proxy)
    finally:
        proxy.close()
    assert (r.returncode, r.stdout, r.stderr) == (0, b"tamlo-cli v0.5.2 is up to date\n", b"")
