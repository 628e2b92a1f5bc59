"""The local emulator's HTTP API running inside the test process, for tests that need its insides: the CA
that signs issued certificates (to sign a test server's certificate too), or the server object itself (to
put behind the intercepting proxy).

    emulator_in_process.url       # http://127.0.0.1:PORT
    emulator_in_process.issuer    # tamlo_emulator.certs.CertificateAuthority of this run
    emulator_in_process.server    # the ThreadingHTTPServer
    emulator_in_process.key       # the API key it accepts
"""
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from fakes.serving import serve_in_background, stop

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "emulator"))
from tamlo_emulator import http_api  # noqa: E402

KEY = "emulator-in-process-key"


@dataclass
class Emulator:
    url: str
    issuer: object
    server: object
    key: str = KEY


@pytest.fixture
def emulator_in_process():
    server = http_api.make_server(0, KEY)
    yield Emulator(f"http://127.0.0.1:{serve_in_background(server)}", server.RequestHandlerClass.issuer, server)
    stop(server)
