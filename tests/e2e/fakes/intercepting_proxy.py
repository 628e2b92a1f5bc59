"""An HTTPS proxy for end-to-end tests that stands in for any host on the internet.

    proxy = InterceptingProxy(fake_http)
    fake_http.route("GET", "/dl/tamlo-cli/latest/VERSION", body="v0.6.0\\n")
    cli.run("update", env=proxy.env)      # HTTPS_PROXY and SSL_CERT_FILE pointing at the proxy
    proxy.tunnels                          # ["dl.tamlo.ai:443"]: the CONNECT targets, in order
    proxy.close()

A CONNECT tunnel ends here in a TLS server whose certificate names the requested host and comes from the
proxy's own CA (proxy.ca_file); the requests inside the tunnel are served by the given FakeHttp, which
records them as usual (any server of the socketserver family, the emulator's say, can take its place). So a
program that talks to a built-in https:// URL can be tested over real TLS, with no name lookup and no
traffic leaving 127.0.0.1.
"""
import socket
import ssl
import sys
import tempfile
import threading
from pathlib import Path
from socketserver import StreamRequestHandler, ThreadingTCPServer

import pytest

from fakes.serving import serve_in_background, stop

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "emulator"))
from tamlo_emulator import certs  # noqa: E402


class InterceptingProxy:
    def __init__(self, backend):
        # FakeHttp keeps its server inside; the emulator's make_server() hands out the server itself.
        self._backend_server = getattr(backend, "_server", backend)
        self.tunnels = []
        self._contexts = {}
        self._lock = threading.Lock()
        self._tmp = tempfile.TemporaryDirectory(prefix="intercepting-proxy-")
        self._ca = certs.CertificateAuthority("intercepting proxy test CA")
        self.ca_file = str(Path(self._tmp.name) / "ca.crt")
        Path(self.ca_file).write_text(self._ca.ca_pem)

        proxy = self

        class Handler(_TunnelHandler):
            owner = proxy

        self._server = ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{serve_in_background(self._server)}"
        self.env = {"HTTPS_PROXY": self.url, "https_proxy": self.url, "SSL_CERT_FILE": self.ca_file}

    def close(self):
        stop(self._server)
        self._tmp.cleanup()

    def _context_for(self, host):
        with self._lock:
            if host not in self._contexts:
                from cryptography.hazmat.primitives import serialization
                from cryptography.hazmat.primitives.asymmetric import ed25519

                key = ed25519.Ed25519PrivateKey.generate()
                folder = Path(self._tmp.name)
                cert_file, key_file = folder / f"{len(self._contexts)}.crt", folder / f"{len(self._contexts)}.key"
                cert_file.write_text(certs.pem_text(self._ca.server_certificate(key.public_key(), [host])))
                key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                       serialization.NoEncryption()))
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(str(cert_file), str(key_file))
                self._contexts[host] = context
            return self._contexts[host]


class _TunnelHandler(StreamRequestHandler):
    owner = None
    rbufsize = 0  # nothing of the TLS handshake may be read ahead into a buffer the tunnel cannot see

    def handle(self):
        request_line = self.rfile.readline(65537).decode("latin-1").strip()
        while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
            pass
        parts = request_line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        target = parts[1]
        host = target.rsplit(":", 1)[0].strip("[]")
        with self.owner._lock:
            self.owner.tunnels.append(target)
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        try:
            tls = self.owner._context_for(host).wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused the certificate; it reports that itself
        try:
            self.owner._backend_server.finish_request(tls, self.client_address)
        finally:
            try:
                tls.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            tls.close()


@pytest.fixture
def intercepting_proxy(fake_http):
    """An InterceptingProxy whose tunnels are served by fake_http: pass env=intercepting_proxy.env."""
    proxy = InterceptingProxy(fake_http)
    yield proxy
    proxy.close()
