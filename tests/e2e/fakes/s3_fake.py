"""A recording S3-compatible store on 127.0.0.1 that checks every request's signature with botocore.

    store = FakeS3()                                   # access key, secret and region of its one account
    store.put("docs", "notes/a b.txt", b"hello")       # ETag: the quoted MD5, or etag="..." as given
    store.fail("docs", "gone.txt", 404)                # listed, but the GET answers 404 (NoSuchKey)
    store.deny_listing("docs", 403)                    # ListObjectsV2 on the bucket answers 403
    store.deny_listing("docs", 500, from_page=1)       # ... only from its second page on; allow_listing undoes it
    store.page_keys = 2                                # pages of at most 2 keys, whatever max-keys asks for
    store.timeline = events                            # ("list", target) / ("get", key) appended as requests
                                                       # arrive, to order them against another server's events
    ... run the program with AWS_ENDPOINT_URL=store.url and store.env() ...
    store.requests[0].target   # "/docs?list-type=2&max-keys=1000&prefix=notes%2F" as on the request line
    store.rejected             # requests whose signature did not verify (answered 403)

    FakeS3(session_token="FwoG...")                    # temporary credentials: every request must carry
                                                       # the token as a signed x-amz-security-token header
    store.add_account("ASIA...", "secret", "token")    # a further account, e.g. one that STS handed out

Signatures are recomputed for the request's own x-amz-date with botocore's S3 SigV4 signer over the
headers the request says it signed; a mismatch, a missing header, a wrong credential scope, or a session
token that is missing, unsigned, not the account's or sent for an account without one is answered with 403
SignatureDoesNotMatch. Listing follows ListObjectsV2: keys in byte order, at most max-keys (capped
at 1000, or at page_keys: a store may answer fewer keys than asked and still say the listing is truncated)
per page, and continuation tokens that hold "+", "/" and "=" so that only a client that escapes them gets
the next page.
"""
import base64
import hashlib
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote_to_bytes, urlsplit
from xml.sax.saxutils import escape

import pytest
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from fakes.serving import serve_in_background, stop

S3_NS = "http://s3.amazonaws.com/doc/2006-03-01/"
MAX_KEYS = 1000
# Long enough that the program's 300-byte cut of error bodies shows.
PADDING = "<Padding>" + "x" * 400 + "</Padding>"


@dataclass
class Request:
    method: str
    target: str  # path and query exactly as on the request line
    path: str
    query: str
    headers: dict  # names lower-cased
    signature_ok: bool


@dataclass
class StoredObject:
    data: bytes
    etag: str
    status: int = 200  # a failure to answer the GET with instead of the data
    cut: bool = False  # announce the whole length, send half, then drop the connection


def error_xml(code, message, extra=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{code}</Code><Message>{message}</Message>'
            f"{extra}</Error>").encode()


class FakeS3:
    def __init__(self, access_key="AKIDFAKES3", secret_key="fake/Secret+Key=", region="auto", session_token=None):
        self.access_key, self.secret_key, self.region = access_key, secret_key, region
        self.session_token = session_token
        self._accounts = {}  # further accounts: access key -> (secret key, session token or None)
        self.requests = []
        self.page_keys = MAX_KEYS
        self.timeline = None
        self._buckets = {}
        self._denied = {}
        self._tokens = {}
        self._listed = {}  # (bucket, prefix) -> its keys in byte order, until the next put
        self._lock = threading.Lock()

        store = self

        class Handler(_Handler):
            owner = store

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{serve_in_background(self._server)}"

    def env(self, **overrides):
        """The AWS_* variables that reach this store with its own account."""
        env = {"AWS_ENDPOINT_URL": self.url, "AWS_ACCESS_KEY_ID": self.access_key,
               "AWS_SECRET_ACCESS_KEY": self.secret_key}
        if self.region != "auto":
            env["AWS_REGION"] = self.region
        if self.session_token is not None:
            env["AWS_SESSION_TOKEN"] = self.session_token
        env.update(overrides)
        return env

    def add_account(self, access_key, secret_key, session_token=None):
        with self._lock:
            self._accounts[access_key] = (secret_key, session_token)

    def account(self, access_key):
        """(secret key, session token or None) of an account the store knows, else None."""
        if access_key == self.access_key:
            return self.secret_key, self.session_token
        with self._lock:
            return self._accounts.get(access_key)

    def put(self, bucket, key, data, etag=None):
        data = data.encode() if isinstance(data, str) else data
        etag = etag if etag is not None else '"' + hashlib.md5(data).hexdigest() + '"'
        with self._lock:
            self._buckets.setdefault(bucket, {})[key] = StoredObject(data, etag)
            self._listed.clear()

    def fail(self, bucket, key, status, size=100):
        """Lists `key` with `size` bytes but answers its GET with `status`."""
        self.put(bucket, key, b"x" * size)
        self._buckets[bucket][key].status = status

    def cut(self, bucket, key, data):
        """Lists `key`; its GET announces all of `data`, sends half and closes the connection."""
        self.put(bucket, key, data)
        self._buckets[bucket][key].cut = True

    def deny_listing(self, bucket, status=403, from_page=0):
        """ListObjectsV2 on the bucket answers `status` for its pages from `from_page` (0: the first) on."""
        self._denied[bucket] = (status, from_page)

    def allow_listing(self, bucket):
        self._denied.pop(bucket, None)

    @property
    def rejected(self):
        return [r for r in self.requests if not r.signature_ok]

    def gets(self):
        return [r.path for r in self.requests if r.method == "GET" and r.path.count("/") >= 2]

    def lists(self):
        return [r.target for r in self.requests if r.method == "GET" and r.path.count("/") == 1]

    def close(self):
        stop(self._server)

    # Serving.

    def verify(self, method, host, target, headers):
        """True when the request's Authorization matches botocore's signature for it."""
        auth = headers.get("authorization", "")
        amz_date = headers.get("x-amz-date", "")
        algorithm, _, rest = auth.partition(" ")
        fields = dict(part.partition("=")[::2] for part in rest.split(", "))
        credential, signed = fields.get("Credential"), fields.get("SignedHeaders", "")
        if algorithm != "AWS4-HMAC-SHA256" or len(amz_date) != 16:
            return False
        access_key = (credential or "").partition("/")[0]
        account = self.account(access_key)
        if account is None:
            return False
        secret_key, session_token = account
        scope = f"{access_key}/{amz_date[:8]}/{self.region}/s3/aws4_request"
        if credential != scope or headers.get("x-amz-content-sha256") is None:
            return False
        token = headers.get("x-amz-security-token")
        if token != session_token or (token is not None and "x-amz-security-token" not in signed.split(";")):
            return False
        parts = urlsplit("http://" + host + target)
        request = AWSRequest(method=method, url=f"http://{host}{parts.path}",
                             headers={name: headers[name] for name in signed.split(";") if name in headers},
                             params=parse_qsl(parts.query, keep_blank_values=True))
        request.context["timestamp"] = amz_date
        signer = S3SigV4Auth(Credentials(access_key, secret_key, session_token), "s3", self.region)
        signer._modify_request_before_signing(request)
        canonical = signer.canonical_request(request)
        signature = signer.signature(signer.string_to_sign(request, canonical), request)
        signer._inject_signature_to_request(request, signature)
        return request.headers["Authorization"] == auth

    def list_page(self, bucket, query):
        params = dict(parse_qsl(query, keep_blank_values=True))
        limit = min(int(params.get("max-keys", MAX_KEYS)), MAX_KEYS, self.page_keys)
        denied = self._denied.get(bucket)
        if denied and self._tokens.get(params.get("continuation-token"), 0) // limit >= denied[1]:
            return denied[0], error_xml("AccessDenied", "Access Denied", PADDING)
        if params.get("list-type") != "2":
            return 400, error_xml("InvalidArgument", "only ListObjectsV2 is served")
        objects = self._buckets.get(bucket)
        if objects is None:
            return 404, error_xml("NoSuchBucket", "The specified bucket does not exist")
        prefix = params.get("prefix", "")
        with self._lock:
            # Sorted once per listing, not per page: a bench lists 100,000 keys through this store.
            keys = self._listed.get((bucket, prefix))
            if keys is None:
                keys = sorted((k for k in objects if k.startswith(prefix)), key=lambda k: k.encode())
                self._listed[(bucket, prefix)] = keys
        start = 0
        if "continuation-token" in params:
            start = self._tokens.get(params["continuation-token"])
            if start is None:
                return 400, error_xml("InvalidArgument", "The continuation token provided is incorrect")
        page = keys[start:start + limit]
        truncated = start + limit < len(keys)
        out = [f'<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult xmlns="{S3_NS}">',
               f"<Name>{escape(bucket)}</Name><Prefix>{escape(prefix)}</Prefix><KeyCount>{len(page)}</KeyCount>",
               f"<MaxKeys>{limit}</MaxKeys><IsTruncated>{'true' if truncated else 'false'}</IsTruncated>"]
        if "continuation-token" in params:
            out.append(f"<ContinuationToken>{escape(params['continuation-token'])}</ContinuationToken>")
        if truncated:
            token = "1+" + base64.b64encode(f"{bucket}/{page[-1]}".encode()).decode() + "/=="
            self._tokens[token] = start + limit
            out.append(f"<NextContinuationToken>{escape(token)}</NextContinuationToken>")
        for key in page:
            obj = objects[key]
            out.append(f"<Contents><Key>{escape(key)}</Key><LastModified>2026-01-02T03:04:05.000Z</LastModified>"
                       f"<ETag>{escape(obj.etag, {chr(34): '&quot;'})}</ETag><Size>{len(obj.data)}</Size>"
                       "<StorageClass>STANDARD</StorageClass></Contents>")
        out.append("</ListBucketResult>")
        return 200, "".join(out).encode()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    owner = None

    def do_GET(self):
        store = self.owner
        parts = urlsplit(self.path)
        headers = {k.lower(): v for k, v in self.headers.items()}
        ok = store.verify(self.command, headers.get("host", ""), self.path, headers)
        bucket, _, raw_key = parts.path[1:].partition("/")
        listing = "/" not in parts.path[1:]
        key = unquote_to_bytes(raw_key).decode("utf-8", "surrogateescape")
        with store._lock:
            store.requests.append(Request(self.command, self.path, parts.path, parts.query, headers, ok))
            if store.timeline is not None:
                store.timeline.append(("list", self.path) if listing else ("get", key))
        if not ok:
            return self._send(403, error_xml("SignatureDoesNotMatch", "The request signature we calculated does "
                                             "not match the signature you provided.", PADDING))
        if listing:
            return self._send(*store.list_page(bucket, parts.query))
        obj = store._buckets.get(bucket, {}).get(key)
        if obj is None or obj.status == 404:
            return self._send(404, error_xml("NoSuchKey", "The specified key does not exist.",
                                             f"<Key>{escape(key)}</Key>{PADDING}"))
        if obj.status != 200:
            return self._send(obj.status, error_xml("InternalError", "failure on request", PADDING))
        if obj.cut:
            self.send_response(200)
            self.send_header("Content-Length", str(len(obj.data)))
            self.end_headers()
            self.wfile.write(obj.data[:len(obj.data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return None
        return self._send(200, obj.data, {"ETag": obj.etag})

    def _send(self, status, body, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except ConnectionError:
            # A client that stops reading at its size cap is expected.
            self.close_connection = True

    def log_message(self, fmt, *args):
        pass


@pytest.fixture
def fake_s3():
    """A recording S3-compatible store on 127.0.0.1 that verifies every signature (see fakes/s3_fake.py)."""
    store = FakeS3()
    yield store
    store.close()
