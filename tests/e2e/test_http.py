"""The HTTP layer as `embed --target http(s)://...` exercises it: request headers, transport error texts,
redirects, proxies from the environment and trust roots."""
import shutil
import socket
import subprocess

import pytest

from fakes.http_fake import FakeHttp

OK_BODY = {"embeddings": [[0.5]], "model": "tamlo-turbo-v1", "dim": 1, "tokens": 2}
KEY = "k-secret"


def embed(cli, target, env=None):
    full_env = {"TAMLO_API_KEY": KEY}
    full_env.update(env or {})
    return cli.run("embed", "--text", "x", "--quiet", "--target", target, env=full_env)


@pytest.fixture
def other_http():
    """A second service on another port: another origin as far as credentials are concerned."""
    fake = FakeHttp()
    yield fake
    fake.close()


def test_request_carries_only_its_own_headers(cli, fake_http):
    fake_http.route("POST", "/v1/embed", body=OK_BODY)
    r = embed(cli, fake_http.url + "///")
    assert r.returncode == 0, r.stderr
    (req,) = fake_http.requests
    assert (req.method, req.path, req.body) == ("POST", "/v1/embed", b'{"model":"turbo","texts":["x"]}')
    # No Expect, Accept, User-Agent or encoding negotiation: only what the call itself needs.
    assert sorted(req.header_lines) == sorted([
        ("Host", f"127.0.0.1:{fake_http.port}"),
        ("Content-Type", "application/json"),
        ("Authorization", f"Bearer {KEY}"),
        ("Content-Length", str(len(req.body))),
    ])


def test_large_body_is_sent_without_waiting_for_continue(cli, fake_http):
    fake_http.route("POST", "/v1/embed", body=OK_BODY)
    (cli.cwd / "big.txt").write_text("word " * 400_000)
    r = cli.run("embed", "--quiet", "--file", "big.txt", "--target", fake_http.url, env={"TAMLO_API_KEY": KEY})
    assert r.returncode == 0, r.stderr
    assert "expect" not in fake_http.requests[0].headers
    assert len(fake_http.requests[0].body) > 2_000_000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_transport_error_texts(cli):
    port = free_port()
    cases = [
        (f"http://127.0.0.1:{port}",
         f'Post "http://127.0.0.1:{port}/v1/embed": dial tcp 127.0.0.1:{port}: connect: connection refused'),
        ("http://no-such-host.invalid",
         'Post "http://no-such-host.invalid/v1/embed": dial tcp: lookup no-such-host.invalid: no such host'),
        ("http://box:80x", 'parse "http://box:80x/v1/embed": invalid port ":80x" after host'),
    ]
    for target, reason in cases:
        r = embed(cli, target)
        assert (r.returncode, r.stdout, r.stderr) == (1, b"", f"error: appliance embed: {reason}\n".encode()), target


@pytest.mark.parametrize("status,same_origin,method,body_kept", [
    (307, False, "POST", True),
    (308, True, "POST", True),
    (301, True, "GET", False),
    (302, False, "GET", False),
    (303, True, "GET", False),
])
def test_redirects(cli, fake_http, other_http, status, same_origin, method, body_kept):
    final = fake_http if same_origin else other_http
    fake_http.redirect("POST", "/v1/embed", final.url + "/moved", status=status)
    final.route(method, "/moved", body=OK_BODY)
    r = embed(cli, fake_http.url)
    assert r.returncode == 0, r.stderr
    assert r.stdout == b'{"dim":1,"embeddings":[[0.5]],"model":"turbo","tokens":2}\n'

    moved = final.requests[-1]
    assert (moved.method, moved.path) == (method, "/moved")
    assert moved.body == (fake_http.requests[0].body if body_kept else b"")
    assert ("content-type" in moved.headers) == body_kept
    # The key never travels to an origin it was not given for.
    assert moved.headers.get("authorization") == (f"Bearer {KEY}" if same_origin else None)


def test_redirect_loop_stops_after_ten(cli, fake_http):
    fake_http.redirect("POST", "/v1/embed", "/v1/embed", status=307)
    r = embed(cli, fake_http.url)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == b'error: appliance embed: Post "/v1/embed": stopped after 10 redirects\n'
    assert len(fake_http.requests) == 11


def test_proxy_from_environment_except_for_loopback(cli, fake_http, other_http):
    proxy = other_http
    proxy_env = {name: proxy.url for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY")}
    fake_http.route("POST", "/v1/embed", body=OK_BODY)
    for target in (fake_http.url, f"http://localhost:{fake_http.port}"):
        r = embed(cli, target, env=proxy_env)
        assert r.returncode == 0, (target, r.stderr)
    assert len(fake_http.requests) == 2 and proxy.requests == []

    # Anything else goes through the proxy named by the environment, in absolute form.
    proxy.route("POST", "http://service.invalid/v1/embed", body=OK_BODY)
    r = embed(cli, "http://service.invalid", env={"http_proxy": proxy.url})
    assert r.returncode == 0, r.stderr
    assert [(q.method, q.path) for q in proxy.requests] == [("POST", "http://service.invalid/v1/embed")]
    assert proxy.requests[0].headers["authorization"] == f"Bearer {KEY}"


def cert_dir_with(tmp_path, ca_file):
    """A CA directory in OpenSSL's hashed layout holding one certificate."""
    if shutil.which("openssl") is None:
        pytest.skip("openssl command not installed")
    folder = tmp_path / "certs"
    folder.mkdir()
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_file],
                            capture_output=True, check=True, text=True).stdout.strip()
    shutil.copy(ca_file, folder / f"{digest}.0")
    return str(folder)


def test_tls_trusts_ssl_cert_file_or_dir_and_nothing_else(cli, fake_https, tmp_path):
    fake_https.route("POST", "/v1/embed", body=OK_BODY)
    untrusted = {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None}
    r = embed(cli, fake_https.url, env=untrusted)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == (f'error: appliance embed: Post "{fake_https.url}/v1/embed": '
                        "tls: failed to verify certificate: x509: certificate signed by unknown authority\n").encode()
    assert fake_https.requests == []

    for trust in ({"SSL_CERT_FILE": fake_https.ca_file, "SSL_CERT_DIR": None},
                  {"SSL_CERT_FILE": None, "SSL_CERT_DIR": cert_dir_with(tmp_path, fake_https.ca_file)}):
        r = embed(cli, fake_https.url, env=trust)
        assert r.returncode == 0, (trust, r.stderr)
        assert r.stdout == b'{"dim":1,"embeddings":[[0.5]],"model":"turbo","tokens":2}\n'
    assert len(fake_https.requests) == 2
