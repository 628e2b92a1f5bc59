"""embed over HTTP: request bytes, output bytes and every failure message."""
import json

import pytest

NO_INPUT = (
    b"error: provide exactly one of --text, --json, --file, or --dir\n\n  Examples:\n"
    b"    tamlo-cli embed --text \"hello world\"\n"
    b"    tamlo-cli embed --file ./notes.txt --model pro\n"
    b"    tamlo-cli embed --json '{\"texts\":[\"alpha\",\"beta\"]}'\n"
    b"    tamlo-cli embed --dir ./corpus/ --output embeddings.jsonl\n"
    b"\n  Full help: tamlo-cli embed --help\n"
)
NO_KEY = (
    "error: no API key for appliance target — set TAMLO_API_KEY, [auth].api_key, or APPLIANCE_KEY_FILE\n"
).encode()

RESPONSE = b'{"model":"tamlo-turbo-v1","embeddings":[[0.5,-1]],"dim":2,"tokens":3.9,"note":"<b>"}'


@pytest.fixture
def service(fake_http):
    fake_http.route("POST", "/v1/embed", status=200, body=RESPONSE)
    return fake_http


def embed(cli, service, *args, key="k-123", env=None):
    full_env = {"TAMLO_API_KEY": key}
    full_env.update(env or {})
    return cli.run("embed", *args, "--target", service.url + "//", env=full_env)


def test_text_request_and_output_bytes(cli, service):
    r = embed(cli, service, "--text", "hello")
    assert r.returncode == 0, r.stderr
    req = service.requests[-1]
    assert (req.method, req.path) == ("POST", "/v1/embed")
    assert req.body == b'{"model":"turbo","texts":["hello"]}'
    assert req.headers["content-type"] == "application/json"
    assert req.headers["authorization"] == "Bearer k-123"
    assert r.stderr == "✓ turbo  dim=2  tokens=3  [appliance]\n".encode()
    assert r.stdout == b'{"dim":2,"embeddings":[[0.5,-1]],"model":"turbo","note":"\\u003cb\\u003e","tokens":3.9}\n'


def test_flags_reach_the_request(cli, service, tmp_path):
    r = embed(cli, service, "--text", "a", "--json", '{"texts":["b"]}', "--dim", "512",
              "--input-type", "query", "--model", "pro", "--quiet")
    assert r.returncode == 0 and r.stderr == b""
    assert service.requests[-1].body == b'{"dim":512,"input_type":"query","model":"pro","texts":["a"]}'
    assert json.loads(r.stdout)["model"] == "pro"

    for dim in ("0", "-5"):
        embed(cli, service, "--text", "a", "--dim", dim, "--quiet")
        assert b'"dim"' not in service.requests[-1].body

    f = cli.cwd / "notes.txt"
    f.write_bytes(b"line one\nline two\n")
    embed(cli, service, "--file", "notes.txt", "--quiet")
    assert json.loads(service.requests[-1].body)["texts"] == ["line one\nline two\n"]

    embed(cli, service, "--json", '{"input":["a",1,"b"]}', "--quiet")
    assert json.loads(service.requests[-1].body)["texts"] == ["a", "b"]


def test_model_and_target_come_from_config(cli, fake_http):
    fake_http.route("POST", "/v1/embed", status=200, body=b'{"dim":1}')
    cli.config_file.parent.mkdir()
    cli.config_file.write_text(f'[default]\ntarget = "lab"\nmodel = "ultra"\n[targets.lab]\naddress = "{fake_http.url}"\n')
    r = cli.run("embed", "--text", "x", env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 0, r.stderr
    assert json.loads(fake_http.requests[-1].body)["model"] == "ultra"
    # A body without a model member is printed exactly as received.
    assert r.stdout == b'{"dim":1}\n'


def test_key_file_is_used_for_every_http_target(cli, service, tmp_path):
    keyfile = tmp_path / "key"
    keyfile.write_text("  from-file\n")
    r = embed(cli, service, "--text", "x", "--quiet", key="   ", env={"APPLIANCE_KEY_FILE": str(keyfile)})
    assert r.returncode == 0, r.stderr
    assert service.requests[-1].headers["authorization"] == "Bearer from-file"


@pytest.mark.parametrize("status,body,message", [
    (500, b'{"error":"boom"}\n', b'error: appliance returned 500: {"error":"boom"}\n'),
    (201, b"  created  ", b"error: appliance returned 201: created\n"),
])
def test_non_200_fails_with_nothing_on_stdout(cli, fake_http, status, body, message):
    fake_http.route("POST", "/v1/embed", status=status, body=body)
    for quiet in ([], ["--quiet"]):
        r = embed(cli, fake_http, "--text", "x", *quiet)
        assert (r.returncode, r.stdout, r.stderr) == (1, b"", message)


def test_input_and_target_errors(cli, service):
    cases = [
        (["--target", "nowhere"], b'error: unknown target "nowhere"\n'),
        (["--target", "tab\there", "--text", "x"], b'error: unknown target "tab\\there"\n'),
        (["--target", service.url], NO_INPUT),
        (["--target", service.url, "--json", "[1]"],
         b"error: invalid JSON: json: cannot unmarshal array into value of type object\n"),
        (["--target", service.url, "--json", '{"texts":[]}'], b"error: JSON must contain 'input' or 'texts' field\n"),
        (["--target", service.url, "--file", "report.PDF"],
         b"error: read file: PDF support not yet implemented (file: report.PDF)\n"),
        (["--target", service.url, "--file", "missing.txt"],
         b"error: read file: open missing.txt: no such file or directory\n"),
        (["--target", "appliance", "--dir", "./docs", "--text", "x"],
         b'error: --dir folder embed needs a gRPC target, but "http://localhost:8080" is an HTTP endpoint.\n'
         b"  Use a gRPC target:  tamlo-cli embed --dir <path> --target edge   (or an explicit host:port)\n"
         b"  For a single item over HTTP: --text/--file; for corpus loading: tamlo-cli answers <corpus> --ingest-file\n"),
    ]
    for args, message in cases:
        r = cli.run("embed", *args, env={"TAMLO_API_KEY": "k"})
        assert (r.returncode, r.stdout, r.stderr) == (1, b"", message), args
    assert service.requests == []


def test_missing_key(cli, service):
    r = cli.run("embed", "--text", "x", "--target", service.url)
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", NO_KEY)
    assert service.requests == []


def test_refused_connection(cli):
    r = cli.run("embed", "--text", "x", "--target", "http://127.0.0.1:9", env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 1 and r.stdout == b""
    assert r.stderr.startswith(b'error: appliance embed: Post "http://127.0.0.1:9/v1/embed": ')
    assert b"connection refused" in r.stderr
