"""Which roots a server's certificate may chain to, over HTTPS and over gRPC TLS with an API key.

SSL_CERT_FILE stands in for the system bundle and SSL_CERT_DIR for the system folder; either one alone
keeps the other's system default. The system's own roots are replaced, for the program alone, by a folder
holding one test CA (hashed, plus the bundle file that links into it), bind-mounted over /etc/ssl/certs
in a private mount namespace.
"""
import json
import os
import shutil
import subprocess

import pytest
from fakes.grpc_fake import FakeGrpc, embed_response, make_pki
from fakes.http_fake import FakeHttp

from conftest import BINARY

# (SSL_CERT_FILE set, SSL_CERT_DIR set) -> the CAs whose servers are trusted.
CASES = [
    (False, False, {"system"}),
    (True, False, {"file", "system"}),
    (False, True, {"folder", "system"}),
    (True, True, {"file", "folder"}),
]
ORIGINS = ("system", "file", "folder")
OK_BODY = {"embeddings": [[0.5]], "model": "tamlo-turbo-v1", "dim": 1, "tokens": 2}


def subject_hash(cert):
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(cert)],
                          capture_output=True, check=True, text=True).stdout.strip()


def hashed_folder(folder, ca, bundle_name=None):
    folder.mkdir()
    shutil.copy(ca, folder / f"{subject_hash(ca)}.0")
    if bundle_name:
        shutil.copy(ca, folder / bundle_name)
    return folder


@pytest.fixture
def pkis(tmp_path):
    """One CA per origin, each with a distinct name so that no folder lookup can confuse them."""
    made = {}
    for origin in ORIGINS:
        folder = tmp_path / f"pki-{origin}"
        folder.mkdir()
        made[origin] = make_pki(folder, ca_name=f"{origin} roots test CA")
    return made


def run_with_system_roots(cli, system_certs, args, env):
    full_env = {k: v for k, v in cli.env.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    full_env.update(env)
    unshare = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--mount"]
    script = 'mount --bind "$1" /etc/ssl/certs && shift && exec "$@"'
    return subprocess.run([*unshare, "sh", "-c", script, "sh", str(system_certs), str(BINARY), *args],
                          cwd=str(cli.cwd), env=full_env, capture_output=True, timeout=60)


def test_roots_in_force_for_each_setting_on_both_transports(cli, pkis, tmp_path):
    # The system bundle is the file the folder's ca-certificates.crt link resolves to.
    system_certs = hashed_folder(tmp_path / "system-certs", pkis["system"].ca, "ca-certificates.crt")
    env_file = str(pkis["file"].ca)
    env_dir = str(hashed_folder(tmp_path / "env-certs", pkis["folder"].ca))

    https = {origin: FakeHttp(tls=True, pki=pkis[origin]) for origin in ORIGINS}
    grpcs = {origin: FakeGrpc(tls=True, pki=pkis[origin]) for origin in ORIGINS}
    try:
        for fake in https.values():
            fake.route("POST", "/v1/embed", body=OK_BODY)
        for fake in grpcs.values():
            fake.respond(embed_response([[0.5]], dim=1, tokens=2))

        for file_set, dir_set, trusted in CASES:
            env = {"TAMLO_API_KEY": "k-1"}
            if file_set:
                env["SSL_CERT_FILE"] = env_file
            if dir_set:
                env["SSL_CERT_DIR"] = env_dir
            for origin in ORIGINS:
                case = (file_set, dir_set, origin)
                expected = origin in trusted

                served = len(https[origin].requests)
                r = run_with_system_roots(cli, system_certs,
                                          ["embed", "--text", "x", "--quiet", "--target", https[origin].url], env)
                if expected:
                    assert (r.returncode, r.stderr) == (0, b""), ("https", case, r.stderr)
                    assert json.loads(r.stdout)["embeddings"] == [[0.5]]
                    assert len(https[origin].requests) == served + 1
                else:
                    assert (r.returncode, r.stdout) == (1, b""), ("https", case, r.stdout)
                    assert r.stderr.endswith(b"tls: failed to verify certificate: x509: certificate signed by "
                                             b"unknown authority\n"), ("https", case, r.stderr)
                    assert len(https[origin].requests) == served

                called = len(grpcs[origin].calls)
                r = run_with_system_roots(cli, system_certs,
                                          ["embed", "--text", "x", "--quiet", "--target", grpcs[origin].tls_address],
                                          env)
                assert r.stderr == b"", ("grpc", case, r.stderr)
                if expected:
                    assert r.returncode == 0, ("grpc", case, r.stdout)
                    assert json.loads(r.stdout)["embeddings"] == [[0.5]]
                    assert len(grpcs[origin].calls) == called + 1
                else:
                    assert r.returncode == 1, ("grpc", case, r.stdout)
                    assert json.loads(r.stdout)["error"].startswith("rpc error: code = Unavailable desc = ")
                    assert len(grpcs[origin].calls) == called
    finally:
        for fake in [*https.values(), *grpcs.values()]:
            fake.close()
