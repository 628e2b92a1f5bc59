"""A service that fails after the response head (reset, bad chunking, a stall, an oversized or error body)
never makes a command succeed or print part of a body: exit 1, nothing on stdout, the reason on stderr."""
import re

import pytest

from fakes.faulty_http import CUT_JSON, HTML, FaultyHttp

KEY = {"TAMLO_API_KEY": "k-1"}

# (name, arguments before --target, path posted to, how the command introduces a transport error)
COMMANDS = [
    ("embed", ["embed", "--text", "x"], "/v1/embed", "error: appliance embed: "),
    ("query", ["answers", "kb", "--query", "q"], "/v1/wield/kb/query", "error: "),
    ("ingest", ["answers", "kb", "--ingest", "doc"], "/v1/wield/kb/documents", "error: "),
]

# (mode, pattern of the whole error line: {transport} is the command's transport prefix, {url} the URL)
FAULTS = [
    ("reset", r'{transport}Post "{url}": read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: read: connection reset by peer'),
    ("bad_chunking", r'{transport}Post "{url}": malformed chunked encoding'),
    ("huge_declared", r'{transport}Post "{url}": response body exceeds 64 MiB limit'),
    ("huge_chunked", r'{transport}Post "{url}": response body exceeds 64 MiB limit'),
    ("html", "error: appliance returned 502: " + re.escape(HTML.decode())),
]


@pytest.fixture(params=[mode for mode, _ in FAULTS])
def faulty(request):
    fake = FaultyHttp(request.param)
    yield fake
    fake.close()


@pytest.mark.parametrize("name,args,path,prefix", COMMANDS, ids=[c[0] for c in COMMANDS])
def test_fault_after_the_head_fails_the_command(cli, faulty, name, args, path, prefix):
    r = cli.run(*args, "--target", faulty.url, env=KEY)
    line = dict(FAULTS)[faulty.mode].format(transport=re.escape(prefix), url=re.escape(faulty.url + path))
    assert (r.returncode, r.stdout) == (1, b""), r.stderr
    assert re.fullmatch(line + "\n", r.stderr.decode()), r.stderr
    assert faulty.requests == [f"POST {path} HTTP/1.1"]


def test_stalled_body_times_out_without_output(cli):
    """The call's own 60-second time-out ends a body that stops arriving; the three commands wait at once."""
    fake = FaultyHttp("stall")
    try:
        procs = [(path, prefix, cli.popen(*args, "--target", fake.url, env=KEY)) for _, args, path, prefix in COMMANDS]
        for path, prefix, proc in procs:
            out, err = proc.communicate(timeout=120)
            reason = "context deadline exceeded (Client.Timeout or context cancellation while reading body)"
            assert (proc.returncode, out) == (1, b"")
            assert err.decode() == f'{prefix}Post "{fake.url}{path}": {reason}\n'
    finally:
        fake.close()


def test_cut_json_in_a_whole_body_is_passed_through(cli):
    """A complete 200 answer is the service's document whatever it holds: only the transport is judged here,
    and a body that is not JSON is printed as received, as for any service body."""
    fake = FaultyHttp("truncated")
    try:
        r = cli.run("embed", "--text", "x", "--quiet", "--target", fake.url, env=KEY)
    finally:
        fake.close()
    assert (r.returncode, r.stdout, r.stderr) == (0, CUT_JSON + b"\n", b"")


def test_proxy_is_used_unless_no_proxy_names_the_host(cli):
    """http_proxy carries a request for a host NO_PROXY does not list; one it lists is dialled directly
    (and here fails to resolve, which shows no proxy was asked)."""
    proxy = FaultyHttp("truncated")
    try:
        cases = [
            ({"http_proxy": proxy.url}, 0),
            ({"http_proxy": proxy.url, "NO_PROXY": "example.invalid"}, 1),
            ({"http_proxy": proxy.url, "no_proxy": ".invalid"}, 1),
            ({"HTTP_PROXY": proxy.url}, 1),  # only the lower-case name counts for http
            ({"ALL_PROXY": proxy.url}, 0),
        ]
        for env, code in cases:
            r = cli.run("embed", "--text", "x", "--quiet", "--target", "http://svc.example.invalid", env={**KEY, **env})
            assert r.returncode == code, (env, r.stderr)
            if code == 1:
                assert r.stderr == (b'error: appliance embed: Post "http://svc.example.invalid/v1/embed": '
                                    b"dial tcp: lookup svc.example.invalid: no such host\n"), env
    finally:
        proxy.close()
    assert proxy.requests == ["POST http://svc.example.invalid/v1/embed HTTP/1.1"] * 2
