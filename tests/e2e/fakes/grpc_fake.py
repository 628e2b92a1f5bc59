"""A programmable gRPC EmbedService on 127.0.0.1 for end-to-end tests.

    fake = FakeGrpc()                        # plaintext; FakeGrpc(tls=True) or FakeGrpc(mtls=True)
    fake.respond(embed_response([[0.5, -1]], dim=2, tokens=3), trailers=[("x-ratelimit-limit", "60")])
    fake.respond(code=grpc.StatusCode.RESOURCE_EXHAUSTED, details="slow down")   # responses form a queue:
    fake.respond(raw=b"...", delay=0.5)      # each is used once, the last one stays; raw bytes go out as is
    fake.answer_with(lambda req: embed_response(...), delay=0.01)   # or one answer per request, computed
    fake.refuse({0, 3}, pushback_ms=1500)    # calls number 0 and 3 fail at once (RESOURCE_EXHAUSTED), the rest
    fake.limit_rate(20, burst=5, pushback_ms=500)   # or: a token bucket; a call beyond it is refused at once
    ... run the program against fake.address (127.0.0.1:PORT) or fake.tls_address (localhost:PORT) ...
    fake.calls[0].request.texts; fake.calls[0].metadata["authorization"]   # values in a list per key
    fake.calls[0].at, fake.calls[0].refused   # arrival (time.monotonic()), and whether the fake refused it
    fake.close()

With tls=True the server presents a certificate for localhost and 127.0.0.1 from a fresh CA (fake.pki.ca);
with mtls=True it also demands a client certificate from that CA (fake.pki.client_cert / client_key, an
Ed25519 key as `auth init` stores it). The certificates live until close(). FakeGrpc(mtls=True, pki=Pki(...))
serves with another CA's server certificate and trusts that CA (pki.ca) for clients instead.
"""
import datetime
import ipaddress
import sys
import tempfile
import threading
import time
from concurrent import futures
from dataclasses import dataclass
from pathlib import Path

import grpc
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "emulator"))
from tamlo_emulator import wire  # noqa: E402  (the one protoc-compiled copy of the messages)

pb = wire.embed_pb2()


def embed_response(vectors, dim=0, tokens=0, latency_ms=0, model="", request_id=""):
    return pb.EmbedResponse(
        embeddings=[pb.Embedding(values=v) for v in vectors], total_tokens=tokens, model=model, dim=dim,
        latency_ms=latency_ms, request_id=request_id)


@dataclass
class Call:
    request: object  # EmbedRequest as received
    metadata: dict  # key -> list of values, in the order received
    raw: bytes  # the request's bytes on the wire
    peer: str = ""  # the client's address and port: calls over one connection share it
    at: float = 0.0  # time.monotonic() when the call arrived
    refused: bool = False  # failed at once by refuse() or limit_rate()


@dataclass
class Reply:
    response: object = None  # an EmbedResponse; None sends an empty one
    raw: bytes = None  # bytes sent instead of a serialized response
    trailers: tuple = ()
    initial_metadata: tuple = ()  # response headers, sent before the message
    code: object = None  # a grpc.StatusCode other than OK fails the call
    details: str = ""
    delay: float = 0.0


@dataclass
class Pki:
    folder: Path
    ca: Path = None
    server_cert: Path = None
    server_key: Path = None
    client_cert: Path = None
    client_key: Path = None
    other_ca: Path = None  # a CA that signed nothing the fake uses


class FakeGrpc:
    def __init__(self, tls=False, mtls=False, pki=None):
        self.calls = []
        self.in_flight = 0
        self.max_in_flight = 0  # the most calls the fake was serving at once
        self._replies = []
        self._answer = None
        self._refusal = None  # (numbers, code, details, trailers)
        self._bucket = None  # [per_second, burst, tokens, last refill, trailers]
        self._lock = threading.Lock()
        self._tmp = tempfile.TemporaryDirectory(prefix="fake-grpc-")
        self.pki = pki or make_pki(Path(self._tmp.name))

        handler = grpc.method_handlers_generic_handler(wire.EMBED_SERVICE, {
            "Embed": grpc.unary_unary_rpc_method_handler(
                self._embed, request_deserializer=lambda b: b, response_serializer=lambda b: b),
        })
        self._server = grpc.server(
            futures.ThreadPoolExecutor(max_workers=4), handlers=[handler],
            options=[("grpc.max_send_message_length", -1), ("grpc.max_receive_message_length", -1)])
        if tls or mtls:
            creds = grpc.ssl_server_credentials(
                [(self.pki.server_key.read_bytes(), self.pki.server_cert.read_bytes())],
                root_certificates=self.pki.ca.read_bytes() if mtls else None,
                require_client_auth=mtls)
            self.port = self._server.add_secure_port("127.0.0.1:0", creds)
        else:
            self.port = self._server.add_insecure_port("127.0.0.1:0")
        self.address = f"127.0.0.1:{self.port}"
        self.tls_address = f"localhost:{self.port}"
        self._server.start()

    def respond(self, response=None, *, raw=None, trailers=(), initial_metadata=(), code=None, details="",
                delay=0.0):
        with self._lock:
            self._replies.append(Reply(response, raw, tuple(trailers), tuple(initial_metadata), code, details,
                                       delay))
        return self

    def answer_with(self, answer, delay=0.0):
        """Answers every call from here on with answer(request) -> EmbedResponse, after `delay` seconds,
        instead of the queued replies (for runs of many calls whose answers depend on the text)."""
        with self._lock:
            self._answer = (answer, delay)
        return self

    def refuse(self, numbers, code=grpc.StatusCode.RESOURCE_EXHAUSTED, details="quota exhausted",
               pushback_ms=None):
        """Fails the calls whose arrival numbers (from 0) are in `numbers` at once with `code`, with a
        grpc-retry-pushback-ms trailer when `pushback_ms` is given (a number or any text); the others are served
        as usual."""
        with self._lock:
            self._refusal = (set(numbers), code, details, _pushback(pushback_ms))
        return self

    def limit_rate(self, per_second, burst, pushback_ms=None, details="rate limit exceeded"):
        """A token bucket of `burst` tokens refilled at `per_second`: a call that finds it empty fails at once
        with RESOURCE_EXHAUSTED (and the pushback trailer when given)."""
        with self._lock:
            self._bucket = [per_second, burst, float(burst), time.monotonic(), details, _pushback(pushback_ms)]
        return self

    def _refused(self, number, now):
        """(code, details, trailers) when call `number` arriving at `now` is refused, else None. Under the lock."""
        if self._refusal and number in self._refusal[0]:
            return self._refusal[1:]
        if self._bucket:
            per_second, burst, tokens, last, details, trailers = self._bucket
            tokens = min(burst, tokens + (now - last) * per_second)
            refused = tokens < 1
            self._bucket[2:4] = [tokens if refused else tokens - 1, now]
            if refused:
                return grpc.StatusCode.RESOURCE_EXHAUSTED, details, trailers
        return None

    def close(self):
        self._server.stop(None)
        self._tmp.cleanup()

    def _next_reply(self):
        with self._lock:
            if not self._replies:
                return Reply()
            return self._replies.pop(0) if len(self._replies) > 1 else self._replies[0]

    def _embed(self, raw, context):
        with self._lock:
            self.in_flight += 1
            self.max_in_flight = max(self.max_in_flight, self.in_flight)
        try:
            return self._serve(raw, context)
        finally:
            with self._lock:
                self.in_flight -= 1

    def _serve(self, raw, context):
        metadata = {}
        for key, value in context.invocation_metadata():
            metadata.setdefault(key, []).append(value)
        request = pb.EmbedRequest.FromString(raw)
        now = time.monotonic()
        with self._lock:
            refusal = self._refused(len(self.calls), now)
            self.calls.append(Call(request, metadata, raw, context.peer(), now, refusal is not None))
            answer = self._answer
        if refusal is not None:
            code, details, trailers = refusal
            if trailers:
                context.set_trailing_metadata(trailers)
            context.abort(code, details)
        if answer is not None:
            if answer[1]:
                time.sleep(answer[1])
            return answer[0](request).SerializeToString()
        reply = self._next_reply()
        if reply.delay:
            time.sleep(reply.delay)
        if reply.initial_metadata:
            context.send_initial_metadata(reply.initial_metadata)
        if reply.trailers:
            context.set_trailing_metadata(reply.trailers)
        if reply.code is not None and reply.code != grpc.StatusCode.OK:
            context.abort(reply.code, reply.details)
        if reply.raw is not None:
            return reply.raw
        return (reply.response or pb.EmbedResponse()).SerializeToString()


def _pushback(ms):
    return () if ms is None else (("grpc-retry-pushback-ms", str(ms)),)


def make_pki(folder, server_names=("localhost", "127.0.0.1"), ca_name="fake gRPC test CA"):
    """A CA named `ca_name`, a server certificate for `server_names` (DNS names or IP addresses; localhost and
    127.0.0.1 unless told), a client certificate with an Ed25519 key, and an unrelated second CA, as PEM files
    in `folder`."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, ed25519
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    not_before, not_after = now - datetime.timedelta(minutes=5), now + datetime.timedelta(days=1)

    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    def builder(subject, issuer, public_key):
        return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(public_key)
                .serial_number(x509.random_serial_number()).not_valid_before(not_before)
                .not_valid_after(not_after))

    def ca(cn):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (builder(name(cn), name(cn), key.public_key())
                .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                               critical=True)
                .sign(key, hashes.SHA256()))
        return key, cert

    def write(file_name, data):
        path = folder / file_name
        path.write_bytes(data)
        return path

    def pem(cert):
        return cert.public_bytes(serialization.Encoding.PEM)

    def pkcs8(key):
        return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption())

    ca_key, ca_cert = ca(ca_name)
    _, other_cert = ca("unrelated test CA")

    server_key = ec.generate_private_key(ec.SECP256R1())
    def alt_name(text):
        try:
            return x509.IPAddress(ipaddress.ip_address(text))
        except ValueError:
            return x509.DNSName(text)

    server_cert = (builder(name(server_names[0]), ca_cert.subject, server_key.public_key())
                   .add_extension(x509.SubjectAlternativeName([alt_name(n) for n in server_names]),
                                  critical=False)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                   .sign(ca_key, hashes.SHA256()))

    client_key = ed25519.Ed25519PrivateKey.generate()
    client_cert = (builder(name("test-client"), ca_cert.subject, client_key.public_key())
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
                   .sign(ca_key, hashes.SHA256()))

    return Pki(
        folder=folder,
        ca=write("ca.crt", pem(ca_cert)),
        server_cert=write("server.crt", pem(server_cert)),
        server_key=write("server.key", pkcs8(server_key)),
        client_cert=write("client.crt", pem(client_cert)),
        client_key=write("client.key", pkcs8(client_key)),
        other_ca=write("other-ca.crt", pem(other_cert)),
    )


@pytest.fixture
def fake_grpc():
    """A plaintext FakeGrpc: dial fake_grpc.address."""
    fake = FakeGrpc()
    yield fake
    fake.close()


@pytest.fixture
def fake_grpc_tls():
    """A FakeGrpc over TLS: dial fake_grpc_tls.tls_address, trust it with SSL_CERT_FILE=str(fake.pki.ca)."""
    fake = FakeGrpc(tls=True)
    yield fake
    fake.close()


@pytest.fixture
def fake_grpc_mtls():
    """A FakeGrpc that demands a client certificate (fake.pki.client_cert / client_key, CA fake.pki.ca)."""
    fake = FakeGrpc(mtls=True)
    yield fake
    fake.close()
