"""embed over gRPC: the request on the wire, the result document's bytes, the status lines, and the
credentials chosen for plaintext, TLS and mutual TLS."""
import json
import re
import shutil
import subprocess
import time
from pathlib import Path

import grpc
import pytest
from fakes.grpc_fake import FakeGrpc, embed_response, make_pki, pb

ROOT = Path(__file__).resolve().parents[2]
BAR = "━" * 21


def blocked(text, model="turbo"):
    return (f"\r\033[K\033[1m⚡ tamlo embed {model} {BAR} \033[31mBLOCKED\033[0m\n"
            f"\r\033[K\033[31m  0 {text}\033[0m\n").encode()


def without_latency(document):
    """The document with its client-measured times replaced by N, which the tests cannot know."""
    return re.sub(rb'"(latency_ms|total_ms|tls_ms)":\d+', rb'"\1":N', document)


def run(cli, target, *args, key="k-1", env=None):
    full = {"TAMLO_API_KEY": key}
    full.update(env or {})
    return cli.run("embed", "--target", target, *args, env=full)


def test_document_bytes_and_float_forms(cli, fake_grpc):
    values = [0.1, 1e-7, 1e21, -0.0, 1e-45, 3.4028234663852886e38, 0.000001, 123456789.0, 1.0, -2.5]
    fake_grpc.respond(embed_response([values, [0.5]], dim=10, tokens=7, latency_ms=0, model="tamlo-x-v9"))
    r = run(cli, fake_grpc.address, "--text", "hi", "--quiet")
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    assert without_latency(r.stdout) == (
        b'{"dim":10,"embeddings":[[0.1,1e-7,1e+21,-0,1e-45,3.4028235e+38,0.000001,123456790,1,-2.5],[0.5]],'
        b'"latency_ms":N,"model":"turbo","tokens":7}\n')


def test_request_on_the_wire(cli, fake_grpc):
    fake_grpc.respond(embed_response([[1.0]], dim=1, tokens=1))
    before = time.time_ns()
    r = run(cli, fake_grpc.address, "--json", '{"texts":["a","<b>"]}', "--model", "pro", "--dim", "512",
            "--input-type", "query", "--quiet")
    after = time.time_ns()
    assert r.returncode == 0, r.stderr
    call = fake_grpc.calls[-1]
    req = call.request
    assert list(req.texts) == ["a", "<b>"]
    assert (req.model, req.dim, req.input_type) == ("pro", 512, "query")
    assert re.fullmatch(r"[0-9a-f]+", req.request_id) and before <= int(req.request_id, 16) <= after
    assert call.metadata["authorization"] == ["Bearer k-1"]
    assert json.loads(r.stdout)["model"] == "pro"

    # dim 2^32 keeps its low 32 bits (0), and zero fields are not written at all.
    run(cli, fake_grpc.address, "--text", "x", "--dim", "4294967296", "--quiet")
    req = fake_grpc.calls[-1].request
    assert [f.name for f, _ in req.ListFields()] == ["texts", "model", "request_id"]


def test_status_block_and_timing(cli, fake_grpc):
    trailers = [("x-ratelimit-limit", "600"), ("x-ratelimit-remaining", "599"), ("x-ratelimit-reset", "")]
    fake_grpc.respond(embed_response([[0.25, 0.5]], dim=2, tokens=4, latency_ms=5000), trailers=trailers,
                      initial_metadata=[("x-ratelimit-reset", "30")], delay=0.2)
    r = run(cli, fake_grpc.address, "--text", "hi", "--timing")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert list(doc) == ["dim", "embeddings", "latency_ms", "model", "timing", "tokens"]
    timing = doc["timing"]
    # An empty trailer counts as absent, and a value sent only as a header is not reported.
    assert list(timing) == ["engine_ms", "grpc_ms", "ratelimit_limit", "ratelimit_remaining", "tls_ms", "total_ms"]
    assert (timing["ratelimit_limit"], timing["ratelimit_remaining"]) == ("600", "599")
    assert timing["total_ms"] == doc["latency_ms"] >= 200
    assert timing["engine_ms"] == 5000
    assert timing["grpc_ms"] == timing["total_ms"] - 5000 < 0
    total, tls, grpc_ms = timing["total_ms"], timing["tls_ms"], timing["grpc_ms"]
    assert r.stderr == (
        f"\033[1m⚡ tamlo embed turbo \033[32m{BAR}\033[0m {total}\033[0mms\n"
        f"  tls={tls}ms  grpc={grpc_ms}ms  engine=5000ms  │  \033[2m2\033[0md  │  4 tok  │  key ✓\n").encode()

    # Without --timing there is no timing object, and no rate-limit trailer: exactly the four members.
    fake_grpc.respond(embed_response([[1.0]], dim=1, tokens=1))
    fake_grpc.respond(embed_response([[1.0]], dim=1, tokens=1))
    r = run(cli, fake_grpc.address, "--text", "hi", "--quiet")
    assert list(json.loads(r.stdout)) == ["dim", "embeddings", "latency_ms", "model", "tokens"]
    r = run(cli, fake_grpc.address, "--text", "hi", "--quiet", "--timing")
    assert list(json.loads(r.stdout)["timing"]) == ["engine_ms", "grpc_ms", "tls_ms", "total_ms"]


def test_empty_response_and_wire_variants(cli, fake_grpc):
    # Values written unpacked (one fixed32 field each) and an unknown field read as the packed form does.
    unpacked = b"\x0d" + bytes.fromhex("0000c03f") + b"\x0d" + bytes.fromhex("000080bf")  # 1.5, -1
    raw = b"\x0a" + bytes([len(unpacked)]) + unpacked + b"\x20\x02" + b"\xf8\x07\x01"  # dim 2, field 127
    fake_grpc.respond(embed_response([])).respond(raw=raw)

    r = run(cli, fake_grpc.address, "--text", "hi", "--quiet")
    assert without_latency(r.stdout) == b'{"dim":0,"embeddings":[],"latency_ms":N,"model":"turbo","tokens":0}\n'
    r = run(cli, fake_grpc.address, "--text", "hi", "--quiet")
    assert without_latency(r.stdout) == b'{"dim":2,"embeddings":[[1.5,-1]],"latency_ms":N,"model":"turbo","tokens":0}\n'


def test_response_over_4_mib(cli, fake_grpc):
    vectors = [[0.123456] * 4096 for _ in range(300)]  # about 4.9 MB on the wire
    fake_grpc.respond(embed_response(vectors, dim=4096, tokens=300))
    r = run(cli, fake_grpc.address, "--text", "hi", "--quiet")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert len(doc["embeddings"]) == 300 and doc["embeddings"][299][4095] == 0.123456


def test_call_failures(cli, fake_grpc):
    fake_grpc.respond(code=grpc.StatusCode.RESOURCE_EXHAUSTED, details="slow down",
                      trailers=[("x-ratelimit-remaining", "0")])
    text = "rpc error: code = ResourceExhausted desc = slow down"
    r = run(cli, fake_grpc.address, "--text", "hi", "--model", "pro")
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == blocked(text, "pro") + f"error: {text}\n".encode()

    r = run(cli, fake_grpc.address, "--text", "hi", "--quiet")
    assert (r.returncode, r.stderr) == (1, b"")
    assert r.stdout == b'{"error":"rpc error: code = ResourceExhausted desc = slow down"}\n'


def test_invalid_utf8_fails_before_sending(cli, fake_grpc):
    (cli.cwd / "latin1.txt").write_bytes(b"caf\xe9")
    r = run(cli, fake_grpc.address, "--file", "latin1.txt", "--quiet")
    assert r.returncode == 1
    error = json.loads(r.stdout)["error"]
    assert error.startswith("rpc error: code = Internal desc = grpc: error while marshaling: "), error
    assert fake_grpc.calls == []


def test_refused_connection(cli):
    with __import__("socket").socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # closed again before the program dials: nothing listens there
    target = f"127.0.0.1:{port}"
    r = run(cli, target, "--text", "hi")
    assert (r.returncode, r.stdout) == (1, b"")
    m = re.fullmatch(rb"(.*\n)error: (rpc error: code = Unavailable desc = [^\n]+)\n", r.stderr, re.S)
    assert m, r.stderr
    assert m.group(1) == blocked(m.group(2).decode())

    r = run(cli, target, "--text", "hi", "--quiet")
    assert (r.returncode, r.stderr) == (1, b"")
    assert json.loads(r.stdout)["error"].startswith("rpc error: code = Unavailable desc = ")


def test_plaintext_and_tls_without_credentials(cli, fake_grpc):
    for quiet in ((), ("--quiet",)):
        r = run(cli, fake_grpc.address, "--text", "hi", *quiet, key=None)
        assert (r.returncode, r.stdout) == (1, b"")
        assert r.stderr == (f"error: connect to {fake_grpc.address}: no api_key configured for plaintext "
                            f"target {fake_grpc.address}\n").encode()
    r = run(cli, "localhost:1", "--text", "hi", "--quiet", key=None)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == (b"error: connect to localhost:1: no credentials: configure cert or api_key in "
                        b"~/.tamlo/config.toml\n")
    assert fake_grpc.calls == []


def test_tls_with_api_key(cli, fake_grpc_tls):
    fake = fake_grpc_tls
    fake.respond(embed_response([[0.5]], dim=1, tokens=2))
    r = run(cli, fake.tls_address, "--text", "hi", env={"SSL_CERT_FILE": str(fake.pki.ca)})
    assert r.returncode == 0, r.stderr
    assert r.stderr.endswith("│  2 tok  │  key ✓\n".encode())
    assert json.loads(r.stdout)["embeddings"] == [[0.5]]
    assert fake.calls[-1].metadata["authorization"] == ["Bearer k-1"]

    # SSL_CERT_DIR serves as well; a certificate configuration whose files are incomplete or absent
    # falls back to the key.
    certs = cli.home / "certs"
    certs.mkdir()
    shutil.copy(fake.pki.ca, certs / "ca.pem")
    incomplete = [
        {"TAMLO_CERT": str(certs / "missing.crt"), "TAMLO_KEY": str(fake.pki.client_key), "TAMLO_CA": str(fake.pki.ca)},
        {"TAMLO_CERT": str(fake.pki.client_cert), "TAMLO_KEY": str(fake.pki.client_key)},
    ]
    for extra in incomplete:
        r = run(cli, fake.tls_address, "--text", "hi", env={"SSL_CERT_DIR": str(certs), **extra})
        assert r.returncode == 0, (extra, r.stderr)
        assert r.stderr.endswith("key ✓\n".encode())

    # Without the fake's CA among the trusted roots the handshake fails, at the call.
    r = run(cli, fake.tls_address, "--text", "hi", "--quiet", env={"SSL_CERT_FILE": str(fake.pki.other_ca)})
    assert r.returncode == 1
    assert json.loads(r.stdout)["error"].startswith("rpc error: code = Unavailable desc = ")


def test_tls_checks_the_name_dialled(cli, tmp_path):
    # The server's certificate must name the host as dialled. (A loopback IP literal is dialled in
    # plaintext, so a TLS target on this machine is named "localhost".)
    cases = [
        (("localhost",), True),
        (("elsewhere.test",), False),
        (("127.0.0.1",), False),
        (("elsewhere.test", "localhost"), True),
    ]
    for i, (names, trusted) in enumerate(cases):
        folder = tmp_path / f"pki-{i}"
        folder.mkdir()
        fake = FakeGrpc(tls=True, pki=make_pki(folder, names))
        try:
            fake.respond(embed_response([[0.5]], dim=1, tokens=2))
            r = run(cli, fake.tls_address, "--text", "hi", "--quiet", env={"SSL_CERT_FILE": str(fake.pki.ca)})
            if trusted:
                assert r.returncode == 0, (names, r.stdout)
                assert json.loads(r.stdout)["embeddings"] == [[0.5]]
            else:
                assert r.returncode == 1, names
                assert json.loads(r.stdout)["error"].startswith("rpc error: code = Unavailable desc = ")
                assert fake.calls == [], names
        finally:
            fake.close()


def test_mutual_tls(cli, fake_grpc_mtls):
    fake = fake_grpc_mtls
    fake.respond(embed_response([[0.5]], dim=1, tokens=2))
    # The files as auth init leaves them, named with ~ in the configuration.
    tamlo = cli.home / ".tamlo"
    tamlo.mkdir()
    shutil.copy(fake.pki.client_cert, tamlo / "client.crt")
    shutil.copy(fake.pki.client_key, tamlo / "client.key")
    shutil.copy(fake.pki.ca, tamlo / "istrel-ca.crt")
    cert_env = {"TAMLO_CERT": "~/.tamlo/client.crt", "TAMLO_KEY": "~/.tamlo/client.key",
                "TAMLO_CA": "~/.tamlo/istrel-ca.crt"}

    r = run(cli, fake.tls_address, "--text", "hi", key=None, env=cert_env)
    assert r.returncode == 0, r.stderr
    assert r.stderr.endswith("│  2 tok  │  \033[32mmTLS ✓\033[0m\n".encode())
    assert "authorization" not in fake.calls[-1].metadata

    r = run(cli, fake.tls_address, "--text", "hi", "--quiet", env=cert_env)
    assert r.returncode == 0, r.stderr
    assert fake.calls[-1].metadata["authorization"] == ["Bearer k-1"]

    # Only the configured CA is trusted, whatever the system roots say.
    r = run(cli, fake.tls_address, "--text", "hi", "--quiet",
            env={**cert_env, "TAMLO_CA": str(fake.pki.other_ca), "SSL_CERT_FILE": str(fake.pki.ca)})
    assert r.returncode == 1
    assert json.loads(r.stdout)["error"].startswith("rpc error: code = Unavailable desc = ")

    # A client without a certificate is turned away by the server.
    r = run(cli, fake.tls_address, "--text", "hi", env={"SSL_CERT_FILE": str(fake.pki.ca)})
    assert (r.returncode, r.stdout) == (1, b"")
    assert b"\nerror: rpc error: code = Unavailable desc = " in r.stderr


def test_certificate_configuration_errors(cli, fake_grpc_mtls):
    pki = fake_grpc_mtls.pki
    garbage = cli.cwd / "garbage.pem"
    garbage.write_text("not a certificate\n")
    other_key = cli.cwd / "other.key"
    other_key.write_bytes(pki.server_key.read_bytes())
    missing = cli.cwd / "missing.pem"
    cases = [
        (other_key, pki.ca, "load client cert: tls: private key does not match public key"),
        (missing, pki.ca, f"load client cert: open {missing}: no such file or directory"),
        (garbage, pki.ca, "load client cert: tls: failed to find any PEM data in key input"),
        (pki.client_key, missing, f"read CA cert: open {missing}: no such file or directory"),
        (pki.client_key, garbage, "invalid CA certificate"),
    ]
    for key_file, ca_file, message in cases:
        env = {"TAMLO_CERT": str(pki.client_cert), "TAMLO_KEY": str(key_file), "TAMLO_CA": str(ca_file)}
        r = run(cli, fake_grpc_mtls.tls_address, "--text", "hi", "--quiet", env=env)
        assert (r.returncode, r.stdout) == (1, b""), message
        assert r.stderr == f"error: connect to {fake_grpc_mtls.tls_address}: {message}\n".encode()
    assert fake_grpc_mtls.calls == []


@pytest.fixture(scope="module")
def emulator():
    proc = subprocess.Popen(
        ["/usr/bin/python3", "-m", "tamlo_emulator", "--port", "0", "--key", "emu-key"],
        cwd=ROOT / "emulator", stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    ports = dict(part.split("=", 1) for part in line.split()[1:])
    yield ports
    proc.terminate()
    proc.wait(timeout=10)


def test_emulator_serves_the_same_embeddings_over_grpc(cli, emulator):
    env = {"TAMLO_API_KEY": "emu-key"}
    over_grpc = cli.run("embed", "--text", "hello world", "--dim", "16", "--target", emulator["grpc"], "--quiet",
                        env=env)
    assert over_grpc.returncode == 0, over_grpc.stderr
    over_http = cli.run("embed", "--text", "hello world", "--dim", "16", "--target", "http://" + emulator["http"],
                        "--quiet", env=env)
    grpc_doc, http_doc = json.loads(over_grpc.stdout), json.loads(over_http.stdout)
    assert (grpc_doc["dim"], grpc_doc["tokens"], grpc_doc["model"]) == (16, 3, "turbo")
    assert grpc_doc["embeddings"] == http_doc["embeddings"]

    r = cli.run("embed", "--text", "hi", "--target", emulator["grpc"], "--quiet", env={"TAMLO_API_KEY": "wrong"})
    assert r.returncode == 1
    assert json.loads(r.stdout)["error"].startswith("rpc error: code = Unauthenticated desc = ")
