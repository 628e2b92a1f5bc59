"""S3 request signatures checked by an independent signer: botocore's SigV4 for S3.

The program's signer (built into the test helper sigv4_sign) signs a request; botocore recomputes the
signature from the same method, URL, instant and credentials, and both Authorization values must agree.
"""
import subprocess
from urllib.parse import parse_qsl, urlsplit, urlunsplit

import pytest
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from conftest import BINARY

SIGNER = BINARY.parent / "sigv4_sign"
EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


def program_sign(method, url, amz_date, access, secret, region, key=None):
    assert SIGNER.exists(), f"build the test helper first: {SIGNER} is missing"
    args = [str(SIGNER), method, url, amz_date, access, secret, region] + ([] if key is None else [key])
    out = subprocess.run(args, capture_output=True, check=True, timeout=30).stdout.decode()
    lines = out.splitlines()
    assert lines[0].startswith("url: ")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return lines[0][len("url: "):], headers


def botocore_authorization(method, url, amz_date, access, secret, region):
    # The store decodes the query and compares escaped names and values, so botocore gets the decoded
    # parameters and escapes them itself rather than trusting the client's escaping.
    # An empty path goes on the wire as "/", which is what the store signs.
    parts = urlsplit(url)
    url = urlunsplit(parts._replace(path=parts.path or "/"))
    request = AWSRequest(method=method, url=url, headers={},
                         params=parse_qsl(urlsplit(url).query, keep_blank_values=True))
    request.context["timestamp"] = amz_date
    signer = S3SigV4Auth(Credentials(access, secret), "s3", region)
    signer._modify_request_before_signing(request)
    canonical = signer.canonical_request(request)
    signature = signer.signature(signer.string_to_sign(request, canonical), request)
    signer._inject_signature_to_request(request, signature)
    return request.headers["Authorization"]


@pytest.mark.parametrize("method,url,key,path", [
    ("GET", "http://127.0.0.1:9000/docs", "notes/a b.txt", "/docs/notes/a%20b.txt"),
    ("GET", "http://127.0.0.1:9000/docs", "c++/x=y&z@q:$.txt", "/docs/c++/x=y&z@q:$.txt"),
    ("GET", "http://127.0.0.1:9000/docs", "résumé/Ünïcödé.md", "/docs/r%C3%A9sum%C3%A9/%C3%9Cn%C3%AFc%C3%B6d%C3%A9.md"),
    ("GET", "http://127.0.0.1:9000/docs", "semi;comma,q?pct%hash#", "/docs/semi%3Bcomma%2Cq%3Fpct%25hash%23"),
    ("GET", "http://127.0.0.1:9000/docs", "/lead//double/", "/docs//lead//double/"),
    ("GET", "https://store.example:8443/base/docs", "report.pdf", "/base/docs/report.pdf"),
    ("GET", "http://127.0.0.1:9000/docs?continuation-token=1%2FAbc%2B%3D%3D&list-type=2&max-keys=1000"
            "&prefix=my+folder%2F%7Ex", None, "/docs"),
    ("GET", "http://127.0.0.1:9000/docs?list-type=2&max-keys=1000&prefix=caf%C3%A9%20%26%20bar", None, "/docs"),
    ("GET", "http://127.0.0.1:9000", None, ""),
])
@pytest.mark.parametrize("region,amz_date", [("auto", "20260101T000000Z"), ("eu-central-1", "20251231T235959Z")])
def test_signatures_agree_with_botocore(method, url, key, path, region, amz_date):
    access, secret = "AKIDTEST12345", "s3cr3t/With+Slash="
    signed_url, headers = program_sign(method, url, amz_date, access, secret, region, key)
    assert urlsplit(signed_url).path == path
    assert headers["x-amz-date"] == amz_date
    assert headers["x-amz-content-sha256"] == EMPTY_SHA256
    assert headers["Host"] == urlsplit(url).netloc
    assert headers["Authorization"] == botocore_authorization(method, signed_url, amz_date, access, secret, region)
    assert f"Credential={access}/{amz_date[:8]}/{region}/s3/aws4_request, " in headers["Authorization"]
    assert "SignedHeaders=host;x-amz-content-sha256;x-amz-date, " in headers["Authorization"]


def test_a_changed_input_changes_the_signature():
    # The comparison above is only meaningful if a wrong secret or instant would be noticed.
    url = "http://127.0.0.1:9000/docs/a.txt"
    _, headers = program_sign("GET", url, "20260101T000000Z", "AK", "secret", "auto")
    assert headers["Authorization"] != botocore_authorization("GET", url, "20260101T000000Z", "AK", "secre7", "auto")
    assert headers["Authorization"] != botocore_authorization("GET", url, "20260101T000001Z", "AK", "secret", "auto")
