"""Shared fixtures: the built binary run as a user would, with its own HOME and working directory."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(Path(__file__).resolve().parent))

BINARY = Path(os.environ.get("TAMLO_CLI_BIN", ROOT / "build" / "tamlo-cli"))

# Variables that would leak the developer's own setup into a test.
_SCRUBBED = (
    "TAMLO_API_KEY", "TAMLO_TARGET", "TAMLO_CERT", "TAMLO_KEY", "TAMLO_CA", "APPLIANCE_KEY_FILE",
    "AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
    "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_DEFAULT_REGION",
    "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN", "AWS_ROLE_SESSION_NAME", "AWS_ENDPOINT_URL_STS",
    "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy",
    "NO_PROXY", "no_proxy",
)


class Cli:
    """Runs tamlo-cli in an isolated HOME and working directory."""

    def __init__(self, tmp_path: Path):
        self.home = tmp_path / "home"
        self.cwd = tmp_path / "work"
        self.home.mkdir()
        self.cwd.mkdir()
        self.env = {k: v for k, v in os.environ.items() if k not in _SCRUBBED}
        self.env["HOME"] = str(self.home)
        # No key file on the test machine may answer for a missing key.
        self.env["APPLIANCE_KEY_FILE"] = str(tmp_path / "no-such-key-file")

    @property
    def config_file(self) -> Path:
        return self.home / ".tamlo" / "config.toml"

    def run(self, *args, env=None, input=None, timeout=60, cwd=None):
        full_env = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        return subprocess.run(
            [str(BINARY), *map(str, args)],
            cwd=str(cwd or self.cwd),
            env=full_env,
            input=input,
            capture_output=True,
            timeout=timeout,
        )

    def popen(self, *args, env=None, cwd=None, **kw):
        full_env = dict(self.env)
        full_env.update(env or {})
        return subprocess.Popen(
            [str(BINARY), *map(str, args)], cwd=str(cwd or self.cwd), env=full_env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


_summary = []


def record_summary(line):
    """A line for the end of the session's report, shown even when the tests' own output is not."""
    _summary.append(line)


def pytest_terminal_summary(terminalreporter):
    for line in _summary:
        terminalreporter.write_line(line)


@pytest.fixture
def cli(tmp_path):
    assert BINARY.exists(), f"build the program first: {BINARY} is missing"
    return Cli(tmp_path)


@pytest.fixture
def fake_http():
    """A programmable HTTP service on 127.0.0.1 (see fakes/http_fake.py)."""
    from fakes.http_fake import FakeHttp

    fake = FakeHttp()
    yield fake
    fake.close()


@pytest.fixture
def fake_https():
    """The same over TLS with a certificate from a fresh CA; trust it with SSL_CERT_FILE=fake_https.ca_file."""
    from fakes.http_fake import FakeHttp

    fake = FakeHttp(tls=True)
    yield fake
    fake.close()


from fakes.grpc_fake import fake_grpc, fake_grpc_mtls, fake_grpc_tls  # noqa: E402,F401  (gRPC EmbedService fakes)
from fakes.cert_issuer import cert_issuer  # noqa: E402,F401  (a real CA answering /api/certs/issue)
from fakes.intercepting_proxy import intercepting_proxy  # noqa: E402,F401  (HTTPS proxy for built-in URLs)
from fakes.emulator_inproc import emulator_in_process  # noqa: E402,F401  (the emulator inside the test)
from fakes.s3_fake import fake_s3  # noqa: E402,F401  (recording S3 store that verifies signatures with botocore)
from fakes.s3rver import s3rver  # noqa: E402,F401  (a real S3-compatible store, npm s3rver)
from fakes.sts_fake import fake_sts  # noqa: E402,F401  (STS answering AssumeRoleWithWebIdentity)
