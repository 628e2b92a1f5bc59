"""A programmable HTTP service on 127.0.0.1 for end-to-end tests.

    fake = FakeHttp()                      # or FakeHttp(tls=True) for HTTPS with a fresh CA (fake.ca_file)
    fake.route("POST", "/v1/embed", body={"dim": 3})
    fake.route("POST", "/v1/x", status=503)          # several routes for one path form a queue:
    fake.route("POST", "/v1/x", body={"ok": True})   # each is used once, the last one stays
    fake.redirect("POST", "/old", fake.url + "/new", status=307)
    fake.route("GET", "/slow", delay=2.0)
    fake.route("GET", "/calc", handler=lambda req: (200, {"n": len(req.body)}, {}))
    ... run the program against fake.url ...
    fake.requests[0].headers["authorization"]; fake.requests[0].body
    fake.close()

Unrouted requests get 404 with a JSON error. A route's path matches the request path with its query
first, then without it.
"""
import json
import ssl
import tempfile
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from fakes.serving import serve_in_background, stop


@dataclass
class Request:
    method: str
    path: str  # with the query string, as sent on the request line
    headers: dict  # names lower-cased
    header_lines: list  # (name, value) pairs as received, original case and order
    body: bytes
    client_port: int  # tells connections apart: keep-alive reuse shows as the same port


@dataclass
class Response:
    status: int = 200
    body: object = b""  # bytes, str, or a JSON-encodable dict/list
    headers: dict = field(default_factory=dict)
    delay: float = 0.0  # seconds to wait before the response head
    handler: object = None  # callable(Request) -> (status, body, headers), replaces the fields above

    def render(self, request):
        status, body, headers = self.status, self.body, dict(self.headers)
        if self.handler is not None:
            status, body, headers = self.handler(request)
            headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body, separators=(",", ":")).encode()
            headers.setdefault("Content-Type", "application/json")
        elif isinstance(body, str):
            body = body.encode()
        return status, body, headers


class _Server(ThreadingHTTPServer):
    # The standard backlog of 5 drops the connections that a client with many jobs opens at once, and a
    # dropped connection is tried again only a second later: a delay the service never made.
    request_queue_size = 128


class FakeHttp:
    def __init__(self, tls=False, pki=None):
        self.requests = []
        self._routes = {}
        self._lock = threading.Lock()
        self._tmp = None
        self.ca_file = None

        fake = self

        class Handler(_Handler):
            owner = fake

        self._server = _Server(("127.0.0.1", 0), Handler)
        scheme = "http"
        if tls:
            self._tmp = tempfile.TemporaryDirectory(prefix="fake-https-")
            if pki is not None:  # a server certificate and CA made elsewhere (grpc_fake.make_pki)
                cert, key, self.ca_file = str(pki.server_cert), str(pki.server_key), str(pki.ca)
            else:
                cert, key, self.ca_file = _make_certificates(Path(self._tmp.name))
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            # The handshake runs in the connection's own thread, so a client that refuses the certificate
            # cannot hold up the accepting loop.
            self._server.socket = context.wrap_socket(
                self._server.socket, server_side=True, do_handshake_on_connect=False)
            scheme = "https"
        self.port = serve_in_background(self._server)
        self.url = f"{scheme}://127.0.0.1:{self.port}"

    def route(self, method, path, status=200, body=b"", headers=None, delay=0.0, handler=None):
        response = Response(status, body, dict(headers or {}), delay, handler)
        with self._lock:
            self._routes.setdefault((method.upper(), path), []).append(response)
        return self

    def redirect(self, method, path, location, status=302):
        return self.route(method, path, status=status, headers={"Location": location})

    def close(self):
        stop(self._server)
        if self._tmp is not None:
            self._tmp.cleanup()

    def _next_response(self, method, path):
        with self._lock:
            queue = self._routes.get((method, path)) or self._routes.get((method, path.split("?", 1)[0]))
            if not queue:
                return None
            return queue.pop(0) if len(queue) > 1 else queue[0]


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    owner = None

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError):
            # A client that gives up mid-request (a time-out test) is not the fake's failure.
            self.close_connection = True

    def _serve(self):
        request = Request(
            method=self.command,
            path=self.path,
            headers={k.lower(): v for k, v in self.headers.items()},
            header_lines=list(self.headers.items()),
            body=self._read_body(),
            client_port=self.client_address[1],
        )
        with self.owner._lock:
            self.owner.requests.append(request)
        response = self.owner._next_response(self.command, self.path)
        if response is None:
            response = Response(404, {"error": f"no route for {self.command} {self.path}"})
        if response.delay:
            time.sleep(response.delay)
        status, body, headers = response.render(request)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if "content-length" not in {n.lower() for n in headers}:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _serve

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def log_message(self, fmt, *args):
        pass


def _make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost; returns (cert, key, ca) paths."""
    import datetime
    import ipaddress

    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    validity = (now - datetime.timedelta(minutes=5), now + datetime.timedelta(days=1))

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "fake test CA")])
    ca_cert = (
        x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
        .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(validity[0]).not_valid_after(validity[1])
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
        .sign(ca_key, hashes.SHA256())
    )
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
        .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(validity[0]).not_valid_after(validity[1])
        .add_extension(x509.SubjectAlternativeName([
            x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    pem = serialization.Encoding.PEM
    paths = (folder / "server.crt", folder / "server.key", folder / "ca.crt")
    paths[0].write_bytes(cert.public_bytes(pem))
    paths[1].write_bytes(key.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    paths[2].write_bytes(ca_cert.public_bytes(pem))
    return tuple(str(p) for p in paths)
