"""Client-certificate issuance (POST /api/certs/issue), as the service's CA does it.

Each emulator run makes its own Ed25519 CA, so a certificate issued by one run is trusted only through the
CA certificate that run hands out (`ca_pem`, stored by the client as istrel-ca.crt). The issuer checks the
signing request as the service does: a valid self-signature, an Ed25519 key, the subject O=Istrel Client
alone and no extensions. It chooses everything else: a UUID common name, a random 20-byte serial number and
90 days of validity. Needs python3-cryptography; without it the endpoint answers 501.
"""
import datetime
import uuid

ORGANIZATION = "Istrel Client"
VALIDITY = datetime.timedelta(days=90)
# Clocks of client and emulator may differ a little; a certificate is usable at once either way.
BACKDATE = datetime.timedelta(minutes=1)


class CsrError(ValueError):
    """A signing request the issuer refuses; the text is shown to the caller."""


class CertificateAuthority:
    """An Ed25519 CA with a self-signed certificate, made fresh for each instance."""

    def __init__(self, name="Istrel Tamlo Emulator CA"):
        from cryptography import x509
        from cryptography.hazmat.primitives.asymmetric import ed25519
        from cryptography.x509.oid import NameOID

        self._key = ed25519.Ed25519PrivateKey.generate()
        self._name = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Istrel"),
                                x509.NameAttribute(NameOID.COMMON_NAME, name)])
        now = _now()
        public = self._key.public_key()
        self.certificate = (
            x509.CertificateBuilder().subject_name(self._name).issuer_name(self._name).public_key(public)
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - BACKDATE).not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(public), critical=False)
            .sign(self._key, None)
        )
        self.ca_pem = pem_text(self.certificate)

    def check_csr(self, csr_pem):
        """The parsed request, or CsrError saying what is wrong with it."""
        from cryptography import x509
        from cryptography.hazmat.primitives.asymmetric import ed25519
        from cryptography.x509.oid import NameOID

        if not isinstance(csr_pem, str) or not csr_pem:
            raise CsrError("csr: a PEM certificate signing request is required")
        try:
            csr = x509.load_pem_x509_csr(csr_pem.encode("utf-8"))
        except ValueError as e:
            raise CsrError(f"csr: not a PEM certificate signing request: {e}") from None
        if not isinstance(csr.public_key(), ed25519.Ed25519PublicKey):
            raise CsrError("csr: the key must be Ed25519")
        if not csr.is_signature_valid:
            raise CsrError("csr: signature does not verify")
        subject = [(a.oid, a.value) for a in csr.subject]
        if subject != [(NameOID.ORGANIZATION_NAME, ORGANIZATION)]:
            raise CsrError(f"csr: subject must be O={ORGANIZATION} alone, got {csr.subject.rfc4514_string()}")
        if len(csr.extensions) != 0:
            raise CsrError("csr: extensions are not accepted")
        return csr

    def issue(self, public_key, common_name, serial=None, not_before=None, not_after=None):
        """A client certificate for `public_key`; the validity defaults to 90 days from now."""
        from cryptography import x509
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

        now = _now()
        not_before = not_before or now - BACKDATE
        not_after = not_after or now + VALIDITY
        subject = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, ORGANIZATION),
                             x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
        return (
            x509.CertificateBuilder().subject_name(subject).issuer_name(self._name).public_key(public_key)
            .serial_number(serial if serial is not None else x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(self._key.public_key()),
                           critical=False)
            .sign(self._key, None)
        )

    def server_certificate(self, public_key, host_names):
        """A TLS server certificate for `host_names` (DNS names or IP literals), for a gRPC endpoint whose
        clients trust only this CA."""
        import ipaddress

        from cryptography import x509
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

        def alt_name(host):
            try:
                return x509.IPAddress(ipaddress.ip_address(host))
            except ValueError:
                return x509.DNSName(host)

        now = _now()
        return (
            x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host_names[0])]))
            .issuer_name(self._name).public_key(public_key).serial_number(x509.random_serial_number())
            .not_valid_before(now - BACKDATE).not_valid_after(now + VALIDITY)
            .add_extension(x509.SubjectAlternativeName([alt_name(h) for h in host_names]), critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(self._key, None)
        )

    def answer(self, csr_pem, **overrides):
        """The issuance response for a signing request: cert_pem, ca_pem, serial (hex) and cert_id."""
        csr = self.check_csr(csr_pem)
        overrides.setdefault("common_name", str(uuid.uuid4()))
        cert = self.issue(csr.public_key(), **overrides)
        return {"cert_pem": pem_text(cert), "ca_pem": self.ca_pem, "serial": format(cert.serial_number, "x"),
                "cert_id": str(uuid.uuid4())}


def issue_request(ca, payload):
    """(status, document) for the body of POST /api/certs/issue."""
    if ca is None:
        return 501, {"error": "certificate issuance needs python3-cryptography"}
    if not isinstance(payload, dict):
        return 400, {"error": "body must be a JSON object with a csr member"}
    try:
        return 200, ca.answer(payload.get("csr"))
    except CsrError as e:
        return 400, {"error": str(e)}


def make_authority():
    """The emulator's CA, or None when python3-cryptography is missing."""
    try:
        return CertificateAuthority()
    except ImportError:
        return None


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def pem_text(cert):
    from cryptography.hazmat.primitives import serialization

    return cert.public_bytes(serialization.Encoding.PEM).decode("ascii")
