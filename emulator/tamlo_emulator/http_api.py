"""The service's HTTP API on loopback: JSON in, JSON out, bearer-key authentication."""
import json
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import embeddings
from . import quality
from . import certs, releases
from . import corpus
from . import corpus_batch


def make_server(port, api_key, verbose=False, answer_mode="none"):
    """A threaded HTTP/1.1 server on 127.0.0.1:port (0 picks a free port); call serve_forever()."""

    class Handler(_ApiHandler):
        key = api_key
        log = verbose
        issuer = certs.make_authority()  # one CA for the whole run

    server = _Server(("127.0.0.1", port), Handler)
    server.corpora = corpus.CorpusStore(answer_mode)
    server.batch_jobs = corpus_batch.JobStore()
    return server


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128  # bulk clients open several connections at once


class _ApiHandler(corpus.CorpusEndpoints, corpus_batch.BatchEndpoints, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as clients expect from a real service
    server_version = "tamlo-emulator"
    key = ""
    log = False

    # Routes: (method, path) -> handler method name. Later endpoints add entries here.
    ROUTES = {
        ("GET", "/"): "index",
        ("POST", "/v1/embed"): "embed",
        ("POST", "/v1/quality/ndcg"): "quality_ndcg",
        ("POST", "/api/certs/issue"): "issue_certificate",
        ("GET", releases.VERSION_PATH): "latest_version",
    }
    PUBLIC = {("GET", "/"), ("GET", releases.VERSION_PATH)}

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def _dispatch(self, method):
        path = self.path.split("?", 1)[0]
        body = self._read_body()
        # Corpus operations carry the corpus id in their path, so they are matched by pattern.
        name = self.ROUTES.get((method, path)) or corpus.match(method, path) or corpus_batch.match(method, path)
        if name is None:
            known = any(p == path for _, p in self.ROUTES)
            self._send(405 if known else 404, {"error": f"no route for {method} {path}"})
            return
        if (method, path) not in self.PUBLIC and not self._authorised():
            self._send(401, {"error": "missing or invalid API key: send Authorization: Bearer <key>"})
            return
        try:
            getattr(self, name)(body)
        except ValueError as e:  # the endpoints' request errors: a body that is not JSON, a bad field
            self._send(getattr(e, "status", 400), {"error": str(e)})

    @staticmethod
    def _json(body):
        try:
            return json.loads(body)
        except ValueError as e:
            raise ValueError(f"invalid JSON body: {e}") from None

    def _authorised(self):
        return self.headers.get("Authorization", "") == "Bearer " + self.key

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, document):
        data = json.dumps(document, separators=(",", ":")).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, fmt, *args):
        if self.log:
            super().log_message(fmt, *args)

    # --- endpoints ---------------------------------------------------------------------------------

    def index(self, _body):
        self._send(200, {
            "service": "tamlo-emulator",
            "endpoints": sorted(f"{m} {p}" for m, p in self.ROUTES),
            "models": {tier: {"name": name, "dim": dim} for tier, (name, dim) in embeddings.MODELS.items()},
        })

    def embed(self, body):
        started = time.monotonic()
        document = embeddings.embed_request(self._json(body))
        document["latency_ms"] = int((time.monotonic() - started) * 1000)
        self._send(200, document)

    def quality_ndcg(self, body):
        self._send(200, quality.score_request(self._json(body)))

    def issue_certificate(self, body):
        self._send(*certs.issue_request(self.issuer, self._json(body)))

    def latest_version(self, _body):
        data = releases.version_file()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
