"""A fake STS on 127.0.0.1 that answers AssumeRoleWithWebIdentity as STS does, with fresh temporary
credentials each time:

    sts = FakeSTS(role_arn="arn:aws:iam::123456789012:role/ingest", token="eyJ...")  # or the fake_sts fixture
    sts.issue_to(fake_s3)          # every credential it hands out becomes an account of that store
    sts.lifetime = 60              # seconds until the credentials it hands out expire
    ... run the program with AWS_ENDPOINT_URL_STS=sts.url ...
    sts.calls[0]                   # the parameters of the first call, {"Action": ..., "RoleArn": ...}
    sts.issued                     # [(access key, secret key, session token), ...] in order

Like STS it takes the query API's parameters from a form POST body (or the query of a GET), wants no
signature (the token is the proof) and answers with the service's XML: the credentials and their
Expiration, or an ErrorResponse with status 400 (a wrong or missing parameter, a token it did not issue)
or 403 (a role it does not know).
"""
import itertools
import threading
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

import pytest

from fakes.serving import serve_in_background, stop

STS_NS = "https://sts.amazonaws.com/doc/2011-06-15/"
SESSION_NAME_CHARS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+=,.@_-")


@dataclass
class Call:
    method: str
    params: dict  # each parameter's single value
    headers: dict  # names lower-cased
    status: int


def error_response(kind, code, message):
    return (f'<ErrorResponse xmlns="{STS_NS}"><Error><Type>{kind}</Type><Code>{code}</Code>'
            f"<Message>{message}</Message></Error><RequestId>c6104cbe-af31-11e0-8154-cbc7ccf896c7</RequestId>"
            "</ErrorResponse>").encode()


class FakeSTS:
    def __init__(self, role_arn="arn:aws:iam::123456789012:role/tamlo-ingest", token="eyJhbGciOiJSUzI1NiJ9.fake.sig",
                 lifetime=3600, fixed=None):
        """`fixed`: (access key, secret key) to hand out every time (a store with one account), else fresh
        ones per call; the session token is fresh every time."""
        self.role_arn, self.token, self.lifetime, self.fixed = role_arn, token, lifetime, fixed
        self.calls = []
        self.issued = []
        self._stores = []
        self._serial = itertools.count(1)
        self._lock = threading.Lock()

        sts = self

        class Handler(_Handler):
            owner = sts

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{serve_in_background(self._server)}"

    def issue_to(self, store):
        self._stores.append(store)

    def close(self):
        stop(self._server)

    def answer(self, method, params, headers):
        """(status, XML body) for one call."""
        if any(len(values) != 1 for values in params.values()):
            return 400, error_response("Sender", "InvalidParameterValue", "a parameter was given twice")
        p = {name: values[0] for name, values in params.items()}
        if "authorization" in headers:
            return 400, error_response("Sender", "InvalidParameterValue", "the call is not signed")
        if p.get("Action") != "AssumeRoleWithWebIdentity":
            return 400, error_response("Sender", "InvalidAction", "Could not find operation " + p.get("Action", ""))
        if p.get("Version") != "2011-06-15":
            return 400, error_response("Sender", "InvalidParameterValue", "unsupported Version")
        name = p.get("RoleSessionName", "")
        if not 2 <= len(name) <= 64 or not set(name) <= SESSION_NAME_CHARS:
            return 400, error_response("Sender", "ValidationError", "invalid RoleSessionName")
        if p.get("WebIdentityToken") != self.token:
            return 400, error_response("Sender", "InvalidIdentityToken", "Couldn't retrieve verification key "
                                       "from your identity provider")
        if p.get("RoleArn") != self.role_arn:
            return 403, error_response("Sender", "AccessDenied", "Not authorized to perform "
                                       "sts:AssumeRoleWithWebIdentity")
        return 200, self._issue(name)

    def _issue(self, session_name):
        n = next(self._serial)
        access, secret = self.fixed or (f"ASIAFAKESTS{n:05d}", f"sts/Secret+{n}=")
        token = f"FwoGZXIvYXdzEfake{n}//token+/="
        expiration = datetime.now(timezone.utc) + timedelta(seconds=self.lifetime)
        for store in self._stores:
            store.add_account(access, secret, token)
        with self._lock:
            self.issued.append((access, secret, token))
        return (f'<AssumeRoleWithWebIdentityResponse xmlns="{STS_NS}"><AssumeRoleWithWebIdentityResult>'
                "<SubjectFromWebIdentityToken>system:serviceaccount:ingest:tamlo</SubjectFromWebIdentityToken>"
                "<Audience>sts.amazonaws.com</Audience>"
                f"<AssumedRoleUser><Arn>{self.role_arn.replace(':iam:', ':sts:')}/{session_name}</Arn>"
                f"<AssumedRoleId>AROAFAKE:{session_name}</AssumedRoleId></AssumedRoleUser>"
                f"<Credentials><SessionToken>{token}</SessionToken><SecretAccessKey>{secret}</SecretAccessKey>"
                f"<Expiration>{expiration.strftime('%Y-%m-%dT%H:%M:%SZ')}</Expiration>"
                f"<AccessKeyId>{access}</AccessKeyId></Credentials>"
                "<Provider>arn:aws:iam::123456789012:oidc-provider/oidc.example</Provider>"
                "</AssumeRoleWithWebIdentityResult><ResponseMetadata>"
                f"<RequestId>ad4156e9-bce1-11e2-82e6-6b6efEXAMPLE{n}</RequestId></ResponseMetadata>"
                "</AssumeRoleWithWebIdentityResponse>").encode()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    owner = None

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        headers = {k.lower(): v for k, v in self.headers.items()}
        if not headers.get("content-type", "").startswith("application/x-www-form-urlencoded"):
            return self._reply(headers, {}, 400, error_response("Sender", "InvalidParameterValue", "not a form"))
        params = parse_qs(body, keep_blank_values=True)
        params.update(parse_qs(urlsplit(self.path).query, keep_blank_values=True))
        return self._reply(headers, params, *self.owner.answer("POST", params, headers))

    def do_GET(self):
        headers = {k.lower(): v for k, v in self.headers.items()}
        params = parse_qs(urlsplit(self.path).query, keep_blank_values=True)
        return self._reply(headers, params, *self.owner.answer("GET", params, headers))

    def _reply(self, headers, params, status, body):
        sts = self.owner
        with sts._lock:
            sts.calls.append(Call(self.command, {k: v[0] for k, v in params.items()}, headers, status))
        self.send_response(status)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


@pytest.fixture
def fake_sts():
    """A fake STS on 127.0.0.1 answering AssumeRoleWithWebIdentity (see fakes/sts_fake.py)."""
    sts = FakeSTS()
    yield sts
    sts.close()
