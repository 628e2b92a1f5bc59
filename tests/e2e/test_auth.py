"""`tamlo-cli auth init` and `auth status` against a fake issuer that is a real CA, and certificates the
tests make themselves."""
import datetime
import json
import os
import re
import stat

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519
from cryptography.x509.oid import NameOID

from fakes.cert_issuer import certificate_pem

G, R, X = "\x1b[32m", "\x1b[31m", "\x1b[0m"
KEY = "tml_live_0123456789abcdefghijklmnopqrstu"  # 40 characters
HEADING = f"\n  {G}◆ Istrel Tamlo — mTLS Secure Access{X}\n\n"
KEYPAIR = "Generating Ed25519 keypair"
REQUEST = "Requesting certificate from Tamlo CA"
VERIFY = "Verifying chain of trust"
NO_KEY = "provide --api-key or set TAMLO_API_KEY"
UUID = "3f2b9c1e-7a4d-4e8b-9c0f-1a2b3c4d5e6f"
SERIAL_20_BYTES = 0x5F3A9C21E8D74B60A1F2C3D4E5F60718293A4B5C


def error_line(text):
    """The --quiet failure line: compact JSON with "<", ">" and "&" escaped."""
    doc = json.dumps({"error": text}, separators=(",", ":"), ensure_ascii=False)
    return (doc.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026") + "\n").encode()


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def whole_days(not_after):
    return int((not_after - now()).total_seconds() / 86400)


def long_date(t):
    return f"{t:%B} {t.day}, {t.year}"


def announce(label):
    return f"  {label + '...':<42}"


def step_done(label):
    return f"{announce(label)}\r\x1b[K  {label + '...':<42}{G}✓{X}\n"


def step_failed(label, error):
    return f"\r\x1b[K  {label + '...':<42}{R}✗{X}\n  {R}{error}{X}\n"


def frame(identity, serial, expires):
    def line(content):
        return f"  {G}│{X}{content:<45}{G}│{X}\n"

    return ("\n" + f"  {G}┌{'─' * 45}┐{X}\n" + line("") + line("  Certificate issued.") + line("")
            + line(f"  identity:  {identity:<32}") + line(f"  serial:    {serial:<32}")
            + line(f"  algorithm: {'Ed25519':<32}") + line(f"  expires:   {expires:<32}")
            + line(f"  stored:    {'~/.tamlo/':<32}") + line("") + line("  Your connection is now zero trust.")
            + line("  No API key. No shared secret.") + line("  Cryptographic identity on every request.")
            + line("") + f"  {G}└{'─' * 45}┘{X}\n"
            + f"\n  Try it:  {G}tamlo-cli embed --text \"hello world\"{X}\n\n")


def tamlo_dir(cli):
    return cli.home / ".tamlo"


def init(cli, issuer_url, *args, env=None):
    return cli.run("auth", "init", "--control-url", issuer_url, *args, env=env)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def store(cli, name, data, file_mode=0o644):
    folder = tamlo_dir(cli)
    folder.mkdir(mode=0o700, exist_ok=True)
    path = folder / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, file_mode)
    return path


CERT_FILES = ("client.crt", "client.key", "istrel-ca.crt")


def assert_one_set(folder, *others):
    """The three usual names are links through "certs" to the one set folder, which holds the three files,
    and nothing else is left in the folder but `others`."""
    current = os.readlink(folder / "certs")
    assert {n: os.readlink(folder / n) for n in CERT_FILES} == {n: f"certs/{n}" for n in CERT_FILES}
    assert sorted(os.listdir(folder / current)) == sorted(CERT_FILES)
    assert sorted(p.name for p in folder.iterdir()) == sorted([current, "certs", *CERT_FILES, *others])


def key_pem():
    return ed25519.Ed25519PrivateKey.generate().private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())


# ---- the auth command word -------------------------------------------------------------------------------


def test_usage_help_and_unknown_subcommand(cli):
    r = cli.run("auth")
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == b"usage: tamlo-cli auth <init|status>\n\n  Full help: tamlo-cli auth --help\n"

    helps = [cli.run("auth", word) for word in ("-h", "help", "-help", "--help", "--help", "extra")]
    for h in helps[:-1]:
        assert (h.returncode, h.stderr, h.stdout) == (0, b"", helps[0].stdout)
    text = helps[0].stdout.decode()
    assert text.startswith("tamlo-cli auth — ") and text.endswith("| jq .days_remaining\n")
    for fact in ("SYNOPSIS", "SUBCOMMANDS", "EXIT CODES", "EXAMPLES", "<control-url>/api/certs/issue",
                 "client.crt", "client.key", "istrel-ca.crt", "90-day", "7 days", "TAMLO_API_KEY"):
        assert fact in text

    for word in ("renew", "Init", ""):
        r = cli.run("auth", word, "--quiet")
        assert (r.returncode, r.stdout) == (1, b"")
        assert r.stderr == f"error: unknown auth subcommand: {word}\n\n".encode() + helps[0].stdout


@pytest.mark.parametrize("args,usage_of", [
    (["init", "--nosuch"], "auth init"),
    (["init", "--quiet=maybe"], "auth init"),
    (["init", "--api-key"], "auth init"),
    (["status", "--bogus"], "auth status"),
])
def test_flag_errors_exit_2_with_the_parsers_summary(cli, args, usage_of):
    r = cli.run("auth", *args)
    assert (r.returncode, r.stdout) == (2, b"")
    first, second, rest = r.stderr.decode().split("\n", 2)
    assert first.startswith(("flag provided but not defined: -", "invalid boolean value", "flag needs an argument"))
    assert second == f"Usage of {usage_of}:"
    if usage_of == "auth init":
        assert rest.startswith("  -api-key string\n    \tAPI key for initial authentication\n"
                               "  -control-url string\n    \tControl plane URL (default \"")
        assert rest.endswith("  -quiet\n    \tOutput JSON only, no ceremony\n")
    else:
        assert rest == "  -quiet\n    \tEmit JSON status to stdout instead of the human report\n"


def test_help_flag_prints_the_summary_and_exits_0(cli):
    r = cli.run("auth", "status", "-h")
    assert (r.returncode, r.stdout) == (0, b"")
    assert r.stderr.decode().startswith("Usage of auth status:\n  -quiet\n")


# ---- auth init -------------------------------------------------------------------------------------------


def test_ceremony_issues_and_stores_a_certificate(cli, fake_http, cert_issuer):
    cert_issuer.overrides = {"common_name": UUID, "serial": SERIAL_20_BYTES}
    r = init(cli, fake_http.url, "--api-key", KEY)
    assert (r.returncode, r.stdout) == (0, b""), r.stderr.decode()

    (issued,) = cert_issuer.issued
    not_after = issued.certificate.not_valid_after.replace(tzinfo=datetime.timezone.utc)
    days = whole_days(not_after)
    assert days == 89
    assert r.stderr.decode() == (
        HEADING + step_done(KEYPAIR) + step_done(REQUEST) + step_done(VERIFY)
        + frame("3f2b9c1e", "5f3a9c21", f"{long_date(not_after)} ({days} days)"))

    # The request: the two headers and a body holding the PEM signing request alone.
    (request,) = fake_http.requests
    assert (request.method, request.path) == ("POST", "/api/certs/issue")
    assert request.headers["content-type"] == "application/json"
    assert request.headers["authorization"] == "Bearer " + KEY
    body = json.loads(request.body)
    assert list(body) == ["csr"] and body["csr"].startswith("-----BEGIN CERTIFICATE REQUEST-----\n")
    assert body["csr"].endswith("-----END CERTIFICATE REQUEST-----\n")

    # The signing request: Ed25519, O=Istrel Client and nothing else, no extensions, a valid signature.
    csr = issued.csr
    assert isinstance(csr.public_key(), ed25519.Ed25519PublicKey)
    assert [(a.oid, a.value) for a in csr.subject] == [(NameOID.ORGANIZATION_NAME, "Istrel Client")]
    assert csr.subject.get_attributes_for_oid(NameOID.COMMON_NAME) == []
    assert len(csr.extensions) == 0 and csr.is_signature_valid

    # The files: the answer byte for byte, and the key that belongs to the certificate.
    folder = tamlo_dir(cli)
    assert mode(folder) == 0o700
    assert (folder / "client.crt").read_text() == issued.response["cert_pem"]
    assert (folder / "istrel-ca.crt").read_text() == issued.response["ca_pem"]
    key_text = (folder / "client.key").read_bytes()
    assert key_text.startswith(b"-----BEGIN PRIVATE KEY-----\n")
    key = serialization.load_pem_private_key(key_text, None)
    assert key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw) == \
        csr.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    assert (mode(folder / "client.key"), mode(folder / "client.crt"), mode(folder / "istrel-ca.crt")) == \
        (0o600, 0o644, 0o644)
    assert_one_set(folder)


def test_quiet_writes_one_json_line_and_nothing_else(cli, fake_http, cert_issuer):
    r = init(cli, fake_http.url, "--quiet", env={"TAMLO_API_KEY": KEY})
    assert (r.returncode, r.stderr) == (0, b"")
    (issued,) = cert_issuer.issued
    not_after = issued.certificate.not_valid_after.replace(tzinfo=datetime.timezone.utc)
    serial = issued.response["serial"]
    assert r.stdout == (f'{{"days":{whole_days(not_after)},"expires":"{not_after:%Y-%m-%d}",'
                        f'"serial":"{serial}","stored":"~/.tamlo/"}}\n').encode()


@pytest.mark.parametrize("common_name,identity,serial,shown", [
    ("build-server-01", "build-server-01", 0x0ABC, "abc"),  # ninth byte not a hyphen: whole
    ("abcdefgh", "abcdefgh", 0x1234567, "1234567"),
    ("a" * 40, "a" * 40, 0x5F3A9C21E8, "5f3a9c21"),  # too wide for its field: the edge moves out
])
def test_summary_identity_and_serial(cli, fake_http, cert_issuer, common_name, identity, serial, shown):
    cert_issuer.overrides = {"common_name": common_name, "serial": serial}
    r = init(cli, fake_http.url, "--api-key", KEY)
    assert r.returncode == 0, r.stderr
    assert f"  {G}│{X}  identity:  {identity:<32}{G}│{X}\n".encode() in r.stderr
    assert f"  {G}│{X}  serial:    {shown:<32}{G}│{X}\n".encode() in r.stderr


@pytest.mark.parametrize("flag,env,config,sent", [
    (" spaced key ", "env-key", "file-key", " spaced key "),  # the flag wins and is sent as typed
    (None, "env-key", "file-key", "env-key"),
    (None, None, "file-key", "file-key"),
    (None, "", "file-key", "file-key"),  # an empty variable does not count
])
def test_api_key_sources(cli, fake_http, cert_issuer, flag, env, config, sent):
    store(cli, "config.toml", f'[auth]\n  api_key = "{config}"\n', 0o600)
    args = ["--quiet"] + (["--api-key", flag] if flag is not None else [])
    r = init(cli, fake_http.url, *args, env={"TAMLO_API_KEY": env})
    assert r.returncode == 0, r.stdout
    assert dict(fake_http.requests[0].header_lines)["Authorization"] == "Bearer " + sent


def test_control_url_is_joined_as_given(cli):
    # The HTTP fake folds a leading "//" (as Python's server does), so the request line is read raw here.
    import socket
    import threading

    seen = []
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)

        def answer():
            conn, _ = listener.accept()
            with conn:
                seen.append(conn.recv(65536).split(b"\r\n", 1)[0])
                conn.sendall(b"HTTP/1.1 418 I'm a teapot\r\nContent-Length: 6\r\nConnection: close\r\n\r\nteapot")

        thread = threading.Thread(target=answer, daemon=True)
        thread.start()
        url = f"http://127.0.0.1:{listener.getsockname()[1]}/"
        r = init(cli, url, "--quiet", "--api-key", KEY)
        thread.join(10)
    assert seen == [b"POST //api/certs/issue HTTP/1.1"]
    assert r.stdout == b'{"error":"server returned 418: teapot"}\n'


@pytest.mark.parametrize("quiet", [False, True])
def test_no_api_key_fails_before_anything_else(cli, fake_http, cert_issuer, quiet):
    store(cli, "client.crt", certificate_pem(not_after=now() + datetime.timedelta(days=60)))
    r = init(cli, fake_http.url, *(["--quiet"] if quiet else []), env={"TAMLO_API_KEY": ""})
    assert r.returncode == 1
    if quiet:
        assert (r.stdout, r.stderr) == (error_line(NO_KEY), b"")
    else:
        assert (r.stdout, r.stderr.decode()) == (b"", step_failed("", NO_KEY))
    assert fake_http.requests == []


@pytest.mark.parametrize("quiet", [False, True])
def test_current_certificate_is_kept(cli, fake_http, cert_issuer, quiet):
    not_after = now() + datetime.timedelta(days=30, hours=1)
    # Only the first block counts; what follows it does not matter.
    stored = certificate_pem(not_after=not_after) + "trailing text\n"
    cert = store(cli, "client.crt", stored)
    r = init(cli, fake_http.url, "--api-key", KEY, *(["--quiet"] if quiet else []))
    assert r.returncode == 0
    expires = not_after.replace(microsecond=0)
    if quiet:
        assert r.stdout == f'{{"days":30,"expires":"{expires:%Y-%m-%d}","status":"exists"}}\n'.encode()
        assert r.stderr == b""
    else:
        assert r.stdout == b""
        assert r.stderr == f"  Certificate valid until {long_date(expires)} (30 days). No action needed.\n".encode()
    assert fake_http.requests == [] and cert.read_text() == stored
    assert sorted(p.name for p in tamlo_dir(cli).iterdir()) == ["client.crt"]


@pytest.mark.parametrize("stored", [
    "seven days left",
    "expired",
    "not PEM",
    "a key first",
])
def test_stale_or_unreadable_certificate_is_replaced(cli, fake_http, cert_issuer, stored):
    content = {
        "seven days left": lambda: certificate_pem(not_after=now() + datetime.timedelta(days=7)),
        "expired": lambda: certificate_pem(not_after=now() - datetime.timedelta(days=2)),
        "not PEM": lambda: "this is not a certificate\n",
        "a key first": lambda: key_pem().decode() + certificate_pem(not_after=now() + datetime.timedelta(days=60)),
    }[stored]()
    store(cli, "client.crt", content)
    store(cli, "client.key", "old key", 0o600)
    store(cli, "istrel-ca.crt", "old ca")
    r = init(cli, fake_http.url, "--quiet", "--api-key", KEY)
    assert r.returncode == 0, r.stdout
    (issued,) = cert_issuer.issued
    folder = tamlo_dir(cli)
    assert (folder / "client.crt").read_text() == issued.response["cert_pem"]
    assert (folder / "istrel-ca.crt").read_text() == issued.response["ca_pem"]
    assert (folder / "client.key").read_bytes().startswith(b"-----BEGIN PRIVATE KEY-----\n")


@pytest.mark.parametrize("mixed", ["key of another certificate", "CA of another issuer"])
def test_a_mixed_set_is_replaced_not_kept(cli, fake_http, cert_issuer, mixed):
    # What an earlier version could leave when a write of the three failed half-way: a current certificate
    # beside a key or a CA from another issuance. Such a set cannot be used, so it is not "no action needed".
    assert init(cli, fake_http.url, "--quiet", "--api-key", KEY).returncode == 0
    folder = tamlo_dir(cli)
    current = {n: (folder / n).read_bytes() for n in CERT_FILES}
    other = "client.key" if mixed.startswith("key") else "istrel-ca.crt"
    (folder / other).unlink()
    store(cli, other, key_pem() if other == "client.key" else certificate_pem(), 0o600)

    r = init(cli, fake_http.url, "--quiet", "--api-key", KEY)
    assert r.returncode == 0 and b'"stored"' in r.stdout, r.stdout
    assert len(cert_issuer.issued) == 2
    assert (folder / "client.crt").read_text() == cert_issuer.issued[1].response["cert_pem"] != current["client.crt"]
    assert_one_set(folder)

    # A whole set is kept, and what a killed run staged beside it is removed all the same.
    (folder / ".certs-x1y2z3").mkdir()
    (folder / ".certs-x1y2z3" / "client.key").write_bytes(key_pem())
    (folder / ".client.key.tmp-a1b2c3").write_bytes(key_pem())
    r = init(cli, fake_http.url, "--quiet", "--api-key", KEY)
    assert r.returncode == 0 and b'"exists"' in r.stdout, r.stdout
    assert len(cert_issuer.issued) == 2
    assert_one_set(folder)


def test_key_file_is_always_left_private(cli, fake_http, cert_issuer):
    # A key file someone widened is replaced by one only its owner can read; the certificate files keep
    # the modes they had.
    store(cli, "client.key", "old key", 0o644)
    store(cli, "client.crt", "old cert", 0o640)
    r = init(cli, fake_http.url, "--quiet", "--api-key", KEY)
    assert r.returncode == 0, r.stdout
    folder = tamlo_dir(cli)
    assert (mode(folder / "client.key"), mode(folder / "client.crt"), mode(folder / "istrel-ca.crt")) == \
        (0o600, 0o640, 0o644)


def _refused_url(fake_http):
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}"


@pytest.mark.parametrize("case", ["refused", "403", "html", "wrong type", "no cert_pem", "not a certificate"])
@pytest.mark.parametrize("quiet", [False, True])
def test_failures_leave_the_stored_files_alone(cli, fake_http, case, quiet):
    url = fake_http.url
    if case == "refused":
        url = _refused_url(fake_http)
        port = url.rsplit(":", 1)[1]
        label, error = REQUEST, (f'Post "{url}/api/certs/issue": dial tcp 127.0.0.1:{port}: connect: '
                                 "connection refused")
    else:
        status, body, label, error = {
            "403": (403, '{"error": "key revoked"}\n', REQUEST, 'server returned 403: {"error": "key revoked"}\n'),
            "html": (200, "<html>ok</html>", REQUEST, "invalid character '<' looking for beginning of value"),
            "wrong type": (200, '{"cert_pem": 7}', REQUEST,
                           "json: cannot unmarshal number into field cert_pem of type string"),
            "no cert_pem": (200, '{"ca_pem": "x", "serial": "01"}', VERIFY, "issued certificate: no PEM block found"),
            "not a certificate": (200, json.dumps({"cert_pem": key_pem().decode(), "ca_pem": "x"}), VERIFY, None),
        }[case]
        fake_http.route("POST", "/api/certs/issue", status=status, body=body)
    old = {name: store(cli, name, f"old {name}", 0o600) for name in ("client.crt", "client.key", "istrel-ca.crt")}

    r = init(cli, url, "--api-key", KEY, *(["--quiet"] if quiet else []))
    assert r.returncode == 1
    if error is None:  # the wording of the certificate parser's complaint is our own
        message = (json.loads(r.stdout)["error"] if quiet else
                   re.search(r"\n  \x1b\[31m(.*)\x1b\[0m\n$", r.stderr.decode()).group(1))
        assert message.startswith("issued certificate: parse certificate: ")
        error = message
    if quiet:
        assert (r.stdout, r.stderr) == (error_line(error), b"")
    else:
        done = [KEYPAIR] + ([REQUEST] if label == VERIFY else [])
        assert r.stdout == b""
        assert r.stderr.decode() == (HEADING + "".join(step_done(s) for s in done) + announce(label)
                                     + step_failed(label, error))
    for name, path in old.items():
        assert path.read_text() == f"old {name}"


@pytest.mark.parametrize("quiet", [False, True])
def test_failed_write_changes_no_stored_file(cli, fake_http, cert_issuer, quiet):
    folder = tamlo_dir(cli)
    store(cli, "client.key", "old key", 0o600)
    store(cli, "istrel-ca.crt", "old ca")
    (folder / "client.crt").mkdir()  # cannot be read, nor replaced by a file
    r = init(cli, fake_http.url, "--api-key", KEY, *(["--quiet"] if quiet else []))
    assert r.returncode == 1
    error = f"read {folder}/client.crt: is a directory"
    if quiet:
        assert (r.stdout, r.stderr) == (error_line(error), b"")
    else:
        assert r.stderr.decode().endswith(announce(VERIFY) + step_failed(VERIFY, error))
    assert ((folder / "client.key").read_text(), (folder / "istrel-ca.crt").read_text()) == ("old key", "old ca")
    assert (folder / "client.crt").is_dir()
    assert sorted(p.name for p in folder.iterdir()) == sorted(CERT_FILES)  # nothing staged is left


def test_folder_that_cannot_be_created_is_the_first_failed_write(cli, fake_http, cert_issuer):
    (cli.home / ".tamlo").write_text("a file where the folder should be")
    r = init(cli, fake_http.url, "--api-key", KEY, "--quiet")
    assert r.returncode == 1
    assert r.stdout == f'{{"error":"mkdir {cli.home}/.tamlo: not a directory"}}\n'.encode()


# ---- auth status -----------------------------------------------------------------------------------------


STATUS_HEADING = f"\n  {G}◆ Istrel Tamlo — Certificate Status{X}\n\n"
SET_UP = f"\n  Set up mTLS (zero-trust) with: {G}tamlo-cli auth init --api-key YOUR_KEY{X}\n\n"


@pytest.mark.parametrize("key,shown", [
    (None, None),
    (KEY, "tml_live..."),
    ("12345678", "***"),
    ("123456789", "12345678..."),
])
def test_status_without_a_certificate(cli, key, shown):
    env = {"TAMLO_API_KEY": key}
    r = cli.run("auth", "status", env=env)
    assert (r.returncode, r.stdout) == (0, b"")
    auth_line = f"  auth:  API key ({shown})\n" if shown else ""
    assert r.stderr.decode() == "\n  mTLS:  not configured\n" + auth_line + SET_UP
    r = cli.run("auth", "status", "--quiet", env=env)
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout == f'{{"api_key_configured":{json.dumps(key is not None)},"has_cert":false}}\n'.encode()


@pytest.mark.parametrize("content", [
    "a key first",
    "garbage",
    "a block that is not a certificate",
    "a folder",
])
def test_status_treats_every_unreadable_certificate_as_none(cli, content):
    folder = tamlo_dir(cli)
    folder.mkdir()
    path = folder / "client.crt"
    if content == "a folder":
        path.mkdir()
    else:
        path.write_text({
            "a key first": lambda: key_pem().decode() + certificate_pem(),
            "garbage": lambda: "garbage",
            "a block that is not a certificate":
                lambda: "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n",
        }[content]())
    r = cli.run("auth", "status", "--quiet", env={"TAMLO_API_KEY": KEY})
    assert (r.returncode, r.stdout, r.stderr) == (0, b'{"api_key_configured":true,"has_cert":false}\n', b"")


@pytest.mark.parametrize("name,common_name,identity,serial,serial_text,offset,days", [
    ("89 days", UUID, "3f2b9c1e", SERIAL_20_BYTES, "5f3a9c21e8d74b60a1f2c3d4e5f60718293a4b5c",
     datetime.timedelta(days=89, hours=5), 89),
    ("expiring", "build-01", "build-01", 0x0ABC, "abc", datetime.timedelta(days=2, hours=1), 2),
    ("10 hours ago", UUID, "3f2b9c1e", 0x1, "1", -datetime.timedelta(hours=10), 0),
    ("3 days ago", "abcdefghi-jk", "abcdefghi-jk", 0xDEADBEEF, "deadbeef", -datetime.timedelta(days=3, hours=2), -3),
])
def test_status_reports_the_certificate(cli, name, common_name, identity, serial, serial_text, offset, days):
    not_after = (now() + offset).replace(microsecond=0)
    store(cli, "client.crt", certificate_pem(common_name, not_after, serial))
    r = cli.run("auth", "status")
    assert (r.returncode, r.stdout) == (0, b"")
    lines = STATUS_HEADING + f"  identity:  {identity}\n  serial:    {serial_text[:8]}\n"
    if offset > datetime.timedelta(0):
        lines += f"  expires:   {long_date(not_after)} ({days} days)\n  status:    {G}✓ valid{X}\n\n"
    else:
        lines += (f"  expired:   {long_date(not_after)} ({abs(days)} days ago)\n"
                  f"  status:    {R}✗ expired{X} — run: {G}tamlo-cli auth init{X}\n\n")
    assert r.stderr.decode() == lines

    r = cli.run("auth", "status", "--quiet", env={"TAMLO_API_KEY": KEY})
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout == (f'{{"api_key_configured":true,"days_remaining":{days},"has_cert":true,'
                        f'"not_after":"{not_after:%Y-%m-%dT%H:%M:%SZ}","serial":"{serial_text}",'
                        f'"subject":"{common_name}"}}\n').encode()


def test_status_far_future_certificate(cli):
    not_after = datetime.datetime(9999, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)
    store(cli, "client.crt", certificate_pem("far", not_after))
    r = cli.run("auth", "status", "--quiet")
    doc = json.loads(r.stdout)
    assert doc["not_after"] == "9999-12-31T23:59:59Z"
    assert doc["days_remaining"] in (whole_days(not_after), whole_days(not_after) + 1)  # a day may turn meanwhile
    assert b"  expires:   December 31, 9999 (" in cli.run("auth", "status").stderr


@pytest.mark.parametrize("setting", ["config", "environment"])
def test_status_reads_the_configured_certificate(cli, setting):
    store(cli, "client.crt", certificate_pem("default-one"))
    (cli.home / "certs").mkdir()
    (cli.home / "certs" / "mine.crt").write_text(certificate_pem("configured-one"))
    env = {}
    if setting == "config":
        store(cli, "config.toml", '[auth]\n  cert = "~/certs/mine.crt"\n', 0o600)
    else:
        env["TAMLO_CERT"] = str(cli.home / "certs" / "mine.crt")
    r = cli.run("auth", "status", "--quiet", env=env)
    assert json.loads(r.stdout)["subject"] == "configured-one"


# ---- the certificate at work -----------------------------------------------------------------------------


def test_certificate_from_the_emulator_works_for_mtls_embed(cli, tmp_path, emulator_in_process):
    from fakes.grpc_fake import FakeGrpc, Pki, embed_response
    from tamlo_emulator import certs

    emulator = emulator_in_process
    ca = emulator.issuer
    r = init(cli, emulator.url, "--quiet", "--api-key", emulator.key)
    assert r.returncode == 0, r.stdout
    folder = tamlo_dir(cli)
    issued = x509.load_pem_x509_certificate((folder / "client.crt").read_bytes())
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",
                        issued.subject.get_attributes_for_oid(NameOID.COMMON_NAME)[0].value)
    lifetime = issued.not_valid_after - issued.not_valid_before
    assert datetime.timedelta(days=90) <= lifetime <= datetime.timedelta(days=90, minutes=2)
    assert json.loads(r.stdout)["days"] == 89

    # A gRPC server that demands a client certificate from the emulator's CA and presents one of its own.
    server_key = ed25519.Ed25519PrivateKey.generate()
    (tmp_path / "server.crt").write_text(certs.pem_text(ca.server_certificate(server_key.public_key(),
                                                                             ["localhost", "127.0.0.1"])))
    (tmp_path / "server.key").write_bytes(server_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    pki = Pki(folder=tmp_path, ca=folder / "istrel-ca.crt", server_cert=tmp_path / "server.crt",
              server_key=tmp_path / "server.key")
    fake = FakeGrpc(mtls=True, pki=pki)
    try:
        fake.respond(embed_response([[0.25, -0.5]], dim=2, tokens=2))
        files = {"TAMLO_CERT": "~/.tamlo/client.crt", "TAMLO_KEY": "~/.tamlo/client.key",
                 "TAMLO_CA": "~/.tamlo/istrel-ca.crt"}
        r = cli.run("embed", "--text", "hello world", "--target", fake.tls_address, env=files)
        assert r.returncode == 0, r.stderr
        assert json.loads(r.stdout)["embeddings"] == [[0.25, -0.5]]
        assert r.stderr.endswith(f"{G}mTLS ✓{X}\n".encode())
        assert [c.request.texts for c in fake.calls] == [["hello world"]]

        # Without the certificate the same server turns the client away.
        r = cli.run("embed", "--text", "hello world", "--target", fake.tls_address,
                    env={"SSL_CERT_FILE": str(folder / "istrel-ca.crt"), "TAMLO_API_KEY": emulator.key})
        assert r.returncode == 1 and len(fake.calls) == 1
    finally:
        fake.close()


def _csr(key, names, extension=None):
    from cryptography.hazmat.primitives import hashes

    builder = x509.CertificateSigningRequestBuilder().subject_name(
        x509.Name([x509.NameAttribute(oid, value) for oid, value in names]))
    if extension is not None:
        builder = builder.add_extension(extension, critical=False)
    algorithm = None if isinstance(key, ed25519.Ed25519PrivateKey) else hashes.SHA256()
    return builder.sign(key, algorithm)


def _tampered(csr):
    der = bytearray(csr.public_bytes(serialization.Encoding.DER))
    der[-1] ^= 0x01  # the last byte belongs to the signature
    return x509.load_der_x509_csr(bytes(der))


@pytest.mark.parametrize("case,status,error", [
    ("good", 200, None),
    ("no key", 401, "missing or invalid API key: send Authorization: Bearer <key>"),
    ("EC key", 400, "csr: the key must be Ed25519"),
    ("common name", 400, "csr: subject must be O=Istrel Client alone, got CN=me,O=Istrel Client"),
    ("extension", 400, "csr: extensions are not accepted"),
    ("bad signature", 400, "csr: signature does not verify"),
    ("not a CSR", 400, None),
])
def test_emulator_issuer_checks_the_request(emulator_in_process, case, status, error):
    import urllib.error
    import urllib.request

    from cryptography.hazmat.primitives.asymmetric import ec

    org = [(NameOID.ORGANIZATION_NAME, "Istrel Client")]
    ed = ed25519.Ed25519PrivateKey.generate()
    csr = {
        "EC key": lambda: _csr(ec.generate_private_key(ec.SECP256R1()), org),
        "common name": lambda: _csr(ed, org + [(NameOID.COMMON_NAME, "me")]),
        "extension": lambda: _csr(ed, org, x509.SubjectAlternativeName([x509.DNSName("x.test")])),
        "bad signature": lambda: _tampered(_csr(ed, org)),
    }.get(case, lambda: _csr(ed, org))()
    pem = "not a request" if case == "not a CSR" else csr.public_bytes(serialization.Encoding.PEM).decode()
    request = urllib.request.Request(emulator_in_process.url + "/api/certs/issue", method="POST",
                                     data=json.dumps({"csr": pem}).encode())
    if case != "no key":
        request.add_header("Authorization", "Bearer " + emulator_in_process.key)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=30) as response:
            got_status, doc = response.status, json.loads(response.read())
    except urllib.error.HTTPError as e:
        got_status, doc = e.code, json.loads(e.read())
    assert got_status == status, doc
    if status != 200:
        expected = error or "csr: not a PEM certificate signing request"
        assert doc["error"] == expected if error else doc["error"].startswith(expected)
        return
    assert doc["ca_pem"] == emulator_in_process.issuer.ca_pem
    cert = x509.load_pem_x509_certificate(doc["cert_pem"].encode())
    assert doc["serial"] == format(cert.serial_number, "x")
    ca = emulator_in_process.issuer.certificate
    assert cert.issuer == ca.subject
    ca.public_key().verify(cert.signature, cert.tbs_certificate_bytes)  # raises when it does not verify
