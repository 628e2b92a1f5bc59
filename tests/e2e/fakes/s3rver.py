"""A real S3-compatible store for end-to-end tests: the npm package s3rver on 127.0.0.1.

    store = S3rver(tmp_dir, buckets=["docs"])   # or the `s3rver` fixture (one store per test module)
    store.put("docs", "a b.txt", b"hello")      # a signed PUT, as any S3 client sends it
    ... run the program with store.env() ...
    store.close()

It keeps objects in a folder, answers ListObjectsV2 with its own continuation tokens and checks the access
key of a SigV4 request against its built-in account (S3RVER / S3RVER), without recomputing the signature.
It is installed from tests/e2e/package.json by scripts/install-deps.sh. Its continuation tokens are
DES-encrypted, which Node 20's OpenSSL 3 only offers with the legacy provider, hence
NODE_OPTIONS=--openssl-legacy-provider.
"""
import http.client
import os
import re
import shutil
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from urllib.parse import quote

import pytest
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

E2E = Path(__file__).resolve().parents[1]
ENTRY = E2E / "node_modules" / "s3rver" / "bin" / "s3rver.js"
ACCESS_KEY = SECRET_KEY = "S3RVER"
REGION = "us-east-1"


class S3rver:
    def __init__(self, folder, buckets=()):
        assert ENTRY.exists(), f"{ENTRY} is missing: run scripts/install-deps.sh (npm ci in tests/e2e)"
        node = shutil.which("node")
        assert node, "node is not on PATH"
        self._log_path = Path(folder) / "s3rver.log"
        self._log = open(self._log_path, "wb")
        args = [node, str(ENTRY), "-d", str(Path(folder) / "data"), "-a", "127.0.0.1", "-p", "0",
                "--no-vhost-buckets"]
        for bucket in buckets:
            args += ["--configure-bucket", bucket]
        env = dict(os.environ)
        env["NODE_OPTIONS"] = (env.get("NODE_OPTIONS", "") + " --openssl-legacy-provider").strip()
        self._process = subprocess.Popen(args, cwd=str(E2E), env=env, stdout=self._log, stderr=subprocess.STDOUT)
        self.port = self._wait_for_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self._connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def _wait_for_port(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = re.search(rb"listening on 127\.0\.0\.1:(\d+)", self._log_path.read_bytes())
            if found:
                return int(found.group(1))
            if self._process.poll() is not None:
                break
            time.sleep(0.05)
        self.close()
        raise AssertionError("s3rver did not start:\n" + self._log_path.read_text(errors="replace"))

    def env(self, **overrides):
        env = {"AWS_ENDPOINT_URL": self.url, "AWS_ACCESS_KEY_ID": ACCESS_KEY,
               "AWS_SECRET_ACCESS_KEY": SECRET_KEY, "AWS_REGION": REGION}
        env.update(overrides)
        return env

    def put(self, bucket, key, data, connection=None):
        data = data.encode() if isinstance(data, str) else data
        path = "/" + bucket + "/" + quote(key, safe="/~")
        request = AWSRequest(method="PUT", url=self.url + path, data=data)
        S3SigV4Auth(Credentials(ACCESS_KEY, SECRET_KEY), "s3", REGION).add_auth(request)
        connection = connection or self._connection
        connection.request("PUT", path, body=data, headers=dict(request.headers.items()))
        response = connection.getresponse()
        body = response.read()
        assert response.status == 200, f"PUT {path}: {response.status} {body[:300]!r}"

    def put_many(self, bucket, objects, connections=4):
        """Stores {key: data} over a few connections at once: s3rver spends most of a PUT writing files."""
        def fill(share):
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                for key, data in share:
                    self.put(bucket, key, data, connection)
            finally:
                connection.close()

        pairs = list(objects.items())
        with ThreadPoolExecutor(connections) as pool:
            list(pool.map(fill, [pairs[i::connections] for i in range(connections)]))

    def log(self):
        return self._log_path.read_text(errors="replace")

    def close(self):
        if getattr(self, "_connection", None) is not None:
            self._connection.close()
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._log.close()


@pytest.fixture(scope="module")
def s3rver():
    """A real S3-compatible store (s3rver) with an empty bucket "docs", shared by one test module."""
    with tempfile.TemporaryDirectory(prefix="s3rver-") as folder:
        store = S3rver(folder, buckets=["docs"])
        yield store
        store.close()
