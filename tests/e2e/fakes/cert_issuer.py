"""A certificate issuer for end-to-end tests: a real Ed25519 CA (the emulator's) behind a FakeHttp route.

    issuer = FakeIssuer(fake_http)             # answers POST /api/certs/issue on fake_http
    issuer.overrides = {"common_name": "build-01", "serial": 0x0abc, "not_after": datetime(...)}
    ... run `auth init --control-url fake_http.url` ...
    issuer.issued[0].csr, .certificate, .response  # what was asked for and what was handed out
    issuer.ca.ca_pem                           # the CA certificate the issuer sends as ca_pem

The CA parses each signing request, verifies its signature and refuses anything but an Ed25519 key with the
subject O=Istrel Client alone and no extensions (400 with an error, recorded in issuer.refused).
`certificate_pem(...)` makes stand-alone certificates for `auth status` tests.
"""
import datetime
import json
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "emulator"))
from tamlo_emulator import certs  # noqa: E402


@dataclass
class Issued:
    csr: object  # cryptography CertificateSigningRequest
    certificate: object  # cryptography Certificate
    response: dict  # the JSON document sent back


class FakeIssuer:
    def __init__(self, http, path="/api/certs/issue"):
        from cryptography import x509

        self._x509 = x509
        self.ca = certs.CertificateAuthority("fake test issuer CA")
        self.overrides = {}
        self.issued = []
        self.refused = []
        http.route("POST", path, handler=self._handle)

    def _handle(self, request):
        csr_pem = json.loads(request.body).get("csr")
        try:
            response = self.ca.answer(csr_pem, **self.overrides)
        except certs.CsrError as e:
            self.refused.append(str(e))
            return 400, {"error": str(e)}, {}
        self.issued.append(Issued(
            self._x509.load_pem_x509_csr(csr_pem.encode()),
            self._x509.load_pem_x509_certificate(response["cert_pem"].encode()),
            response))
        return 200, response, {}


_standalone_ca = None


def certificate_pem(common_name="test-client", not_after=None, serial=None):
    """A client certificate (PEM text) with the given fields, from a CA made once per test session."""
    global _standalone_ca
    from cryptography.hazmat.primitives.asymmetric import ed25519

    if _standalone_ca is None:
        _standalone_ca = certs.CertificateAuthority("stand-alone test CA")
    not_after = not_after or datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=90)
    cert = _standalone_ca.issue(ed25519.Ed25519PrivateKey.generate().public_key(), common_name, serial=serial,
                                not_before=not_after - datetime.timedelta(days=400), not_after=not_after)
    return certs.pem_text(cert)


@pytest.fixture
def cert_issuer(fake_http):
    """A FakeIssuer answering POST /api/certs/issue on fake_http (pass --control-url fake_http.url)."""
    return FakeIssuer(fake_http)
