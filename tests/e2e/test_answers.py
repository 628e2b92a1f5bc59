"""answers / wield: query and single-document ingest, request bytes, output bytes, every failure."""
import json
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

MISSING_CORPUS = (
    b"error: missing <corpus>\n\n"
    b"usage: tamlo-cli answers <corpus> (--query STR [--mode vectors|answer] | --ingest STR | --ingest-file PATH)\n"
    b"\n  Full help: tamlo-cli answers --help\n"
)
UNAVAILABLE_HINT = "error: appliance LLM unavailable (503) — retry with --mode vectors\n".encode()
QUERY_BODY = b'{"mode":"vectors","query":"refunds?","chunks":[]}'


def answers(cli, fake, *args, word="answers", key="k-1", env=None):
    full_env = {"TAMLO_API_KEY": key}
    full_env.update(env or {})
    return cli.run(word, *args, "--target", fake.url + "/", env=full_env)


def sent(fake):
    (request,) = fake.requests
    return request.method, request.path, request.body


@pytest.mark.parametrize("word", ["answers", "wield"])
def test_query_request_and_output_bytes(cli, fake_http, word):
    fake_http.route("POST", "/v1/wield/handbook/query", body=QUERY_BODY)
    r = answers(cli, fake_http, "handbook", "--query", "refunds?", word=word)
    assert r.returncode == 0, r.stderr
    assert sent(fake_http) == ("POST", "/v1/wield/handbook/query", b'{"mode":"vectors","query":"refunds?","top_k":5}')
    headers = fake_http.requests[0].headers
    assert (headers["content-type"], headers["authorization"]) == ("application/json", "Bearer k-1")
    assert r.stdout == QUERY_BODY + b"\n"
    assert r.stderr == "✓ vectors query → handbook  [appliance]\n".encode()


@pytest.mark.parametrize("flags,body", [
    ([], b'{"mode":"vectors","query":"q","top_k":5}'),
    (["--add-query-instruction=false"], b'{"add_query_instruction":false,"mode":"vectors","query":"q","top_k":5}'),
    (["--add-query-instruction=true"], b'{"add_query_instruction":true,"mode":"vectors","query":"q","top_k":5}'),
    (["-add-query-instruction"], b'{"add_query_instruction":true,"mode":"vectors","query":"q","top_k":5}'),
    (["--top-k", "0", "--mode", "answer"], b'{"mode":"answer","query":"q","top_k":0}'),
    (["-top-k=-3", "--quiet"], b'{"mode":"vectors","query":"q","top_k":-3}'),
    (["--top-k", "0x10", "--query", "<b>&\xe9"], '{"mode":"vectors","query":"\\u003cb\\u003e\\u0026é","top_k":16}'.encode()),
])
def test_query_body(cli, fake_http, flags, body):
    fake_http.route("POST", "/v1/wield/c/query", body=b"{}\n")
    r = answers(cli, fake_http, "c", "--query", "q", *flags)
    assert r.returncode == 0, r.stderr
    assert sent(fake_http)[2] == body
    assert r.stdout == b"{}\n"


def test_ingest_text_and_file(cli, fake_http):
    fake_http.route("POST", "/v1/wield/c/documents", status=201, body=b'{"doc_id":"d1"}')
    (cli.cwd / "notes.txt").write_bytes(b"line one\nline two\n")

    r = answers(cli, fake_http, "c", "--ingest", "Refunds take 5 days.")
    assert r.returncode == 0, r.stderr
    assert r.stdout == b'{"doc_id":"d1"}\n'
    assert r.stderr == "✓ ingested → c  [appliance]\n".encode()
    assert fake_http.requests[-1].body == b'{"name":"","text":"Refunds take 5 days."}'

    # The file wins over --ingest, ingest wins over --query, and the path is the name as typed.
    r = answers(cli, fake_http, "c", "--query", "q", "--ingest", "ignored", "--ingest-file", "./notes.txt", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    request = fake_http.requests[-1]
    assert (request.path, request.body) == (
        "/v1/wield/c/documents", b'{"name":"./notes.txt","text":"line one\\nline two\\n"}')

    answers(cli, fake_http, "c", "--ingest-file", "notes.txt", "--name", "Notes")
    assert fake_http.requests[-1].body == b'{"name":"Notes","text":"line one\\nline two\\n"}'
    assert len(fake_http.requests) == 3


def test_empty_success_body_prints_nothing(cli, fake_http):
    fake_http.route("POST", "/v1/wield/c/documents", status=200, body=b"")
    r = answers(cli, fake_http, "c", "--ingest", "x")
    assert (r.returncode, r.stdout) == (0, b"")
    assert r.stderr == "✓ ingested → c  [appliance]\n".encode()


@pytest.mark.parametrize("body,error", [
    (b'  {"error":"no model <here> & there"}\n', '{\\"error\\":\\"no model \\u003chere\\u003e \\u0026 there\\"}'),
    (b"", "appliance LLM unavailable"),
    (b" \r\n\t ", "appliance LLM unavailable"),
])
@pytest.mark.parametrize("quiet", [False, True])
def test_503_gives_the_structured_error(cli, fake_http, body, error, quiet):
    fake_http.route("POST", "/v1/wield/c/query", status=503, body=body)
    r = answers(cli, fake_http, "c", "--query", "q", "--mode", "answer", *(["--quiet"] if quiet else []))
    assert r.returncode == 1
    assert r.stdout == ('{"code":"llm_unavailable","error":"' + error + '"}\n').encode()
    assert r.stderr == (b"" if quiet else UNAVAILABLE_HINT)


def test_503_on_ingest_too(cli, fake_http):
    fake_http.route("POST", "/v1/wield/c/documents", status=503, body=b"busy")
    r = answers(cli, fake_http, "c", "--ingest", "x")
    assert (r.returncode, r.stdout, r.stderr) == (1, b'{"code":"llm_unavailable","error":"busy"}\n', UNAVAILABLE_HINT)


@pytest.mark.parametrize("quiet", [[], ["--quiet"]])
def test_other_statuses_fail_on_stderr_only(cli, fake_http, quiet):
    fake_http.route("POST", "/v1/wield/c/query", status=404, body=b' {"error":"corpus not found"}\n')
    fake_http.route("POST", "/v1/wield/c/query", status=302, body=b"moved")
    r = answers(cli, fake_http, "c", "--query", "q", *quiet)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == b'error: appliance returned 404: {"error":"corpus not found"}\n'
    r = answers(cli, fake_http, "c", "--query", "q", *quiet)
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", b"error: appliance returned 302: moved\n")


@pytest.mark.parametrize("corpus,path", [
    ("a/b", "/v1/wield/a%2Fb/query"),
    ("..", "/v1/wield/%2E%2E/query"),
    ("x?y#z", "/v1/wield/x%3Fy%23z/query"),
    ("two words%", "/v1/wield/two%20words%25/query"),
    ("tab\tcr\r", "/v1/wield/tab%09cr%0D/query"),
    ("", "/v1/wield//query"),
])
def test_corpus_ids_cannot_leave_their_path_segment(cli, fake_http, corpus, path):
    fake_http.route("POST", path, body=b"{}")
    r = answers(cli, fake_http, corpus, "--query", "q", "--quiet")
    assert r.returncode == 0, r.stderr
    assert sent(fake_http)[:2] == ("POST", path)


@pytest.mark.parametrize("args,stderr", [
    ([], MISSING_CORPUS),
    (["--query", "q"], MISSING_CORPUS),
    (["-", "--query", "q"], MISSING_CORPUS),
])
def test_missing_corpus(cli, args, stderr):
    r = cli.run("answers", *args, env={"TAMLO_API_KEY": "k"})
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", stderr)


@pytest.mark.parametrize("args", [["help"], ["-h"], ["-help"], ["--help"], ["corp", "--help"], ["corp", "-h", "--nosuch"]])
def test_help(cli, args):
    r = cli.run("wield", *args)
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout.startswith("tamlo-cli answers — query or ingest a corpus over HTTP  (alias: wield)\n".encode())
    assert r.stdout.endswith(b"--shard 0/2 --async\n")


@pytest.mark.parametrize("args,diagnostic", [
    (["--nosuch"], b"flag provided but not defined: -nosuch\n"),
    (["--top-k", "x"], b'invalid value "x" for flag -top-k: parse error\n'),
    (["--quiet=maybe"], b'invalid boolean value "maybe" for -quiet: parse error\n'),
    (["--query"], b"flag needs an argument: -query\n"),
])
def test_flag_errors_exit_2_with_help_on_stdout(cli, args, diagnostic):
    r = cli.run("answers", "c", *args, env={"TAMLO_API_KEY": "k"})
    assert (r.returncode, r.stderr) == (2, diagnostic)
    assert r.stdout.startswith("tamlo-cli answers — ".encode())


def test_arguments_after_the_first_positional_are_ignored(cli, fake_http):
    fake_http.route("POST", "/v1/wield/c/query", body=b"{}")
    r = cli.run("answers", "c", "--target", fake_http.url, "--query", "q", "extra", "--mode", "bogus",
                env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 0, r.stderr
    assert json.loads(fake_http.requests[0].body)["mode"] == "vectors"


@pytest.mark.parametrize("args,env,stderr", [
    (["--query", "q", "--target", "nosuch"], {}, b'error: unknown target "nosuch"\n'),
    (["--query", "q", "--target", "127.0.0.1:50051"], {},
     b'error: answers needs an HTTP appliance target, got "127.0.0.1:50051" (127.0.0.1:50051). '
     b"Set one with `tamlo-cli config appliance --url ...`\n"),
    (["--query", "q", "--target", "HTTP://127.0.0.1:1"], {},
     b'error: answers needs an HTTP appliance target, got "HTTP://127.0.0.1:1" (HTTP://127.0.0.1:1). '
     b"Set one with `tamlo-cli config appliance --url ...`\n"),
    (["--query", "q", "--target", "http://127.0.0.1:1"], {"TAMLO_API_KEY": "   "},
     "error: no API key — set TAMLO_API_KEY, [auth].api_key, or APPLIANCE_KEY_FILE\n".encode()),
    (["--target", "http://127.0.0.1:1", "--mode", "answer", "--quiet"], {},
     b"error: provide --query (with --mode), --ingest, or --ingest-file\n"),
    (["--query", "q", "--mode", "Answer", "--target", "http://127.0.0.1:1"], {},
     b"error: --mode must be 'vectors' or 'answer'\n"),
    (["--ingest-file", "missing.txt", "--target", "http://127.0.0.1:1"], {},
     b"error: read file: open missing.txt: no such file or directory\n"),
    (["--ingest-file", "report.PDF", "--target", "http://127.0.0.1:1"], {},
     b"error: read file: PDF support not yet implemented (file: report.PDF)\n"),
    (["--query", "q", "--target", "http://127.0.0.1:1"], {},
     b'error: Post "http://127.0.0.1:1/v1/wield/c/query": dial tcp 127.0.0.1:1: connect: connection refused\n'),
])
def test_failures(cli, args, env, stderr):
    (cli.cwd / "report.PDF").write_bytes(b"%PDF-1.4")
    r = cli.run("answers", "c", *args, env={"TAMLO_API_KEY": "k", **env})
    assert (r.returncode, r.stdout, r.stderr) == (1, b"", stderr)


def test_ingest_dir_is_handed_over_before_anything_is_posted(cli, fake_http):
    r = answers(cli, fake_http, "c", "--ingest-dir", str(cli.cwd / "missing"), "--ingest", "x", "--query", "q")
    assert r.returncode == 1 and r.stderr.startswith(b"error: list ")
    assert fake_http.requests == []
    # The target and key checks come first.
    r = answers(cli, fake_http, "c", "--ingest-dir", str(cli.cwd), key="")
    assert r.stderr.startswith(b"error: no API key")


def write_config(cli, text):
    cli.config_file.parent.mkdir(exist_ok=True)
    cli.config_file.write_text(text)


def test_target_choice(cli, fake_http):
    fake_http.route("POST", "/v1/wield/c/query", body=b"{}")
    run = lambda **env: cli.run("answers", "c", "--query", "q", "--quiet", env={"TAMLO_API_KEY": "k", **env})

    # The built-in default target (control) is taken when it resolves to an HTTP address.
    write_config(cli, f'[targets.control]\naddress = "{fake_http.url}"\n')
    assert run().returncode == 0

    # A gRPC default target falls back to the appliance; so does an empty one.
    write_config(cli, f'[default]\ntarget = "edge"\n[targets.appliance]\naddress = "{fake_http.url}"\n')
    assert run().returncode == 0
    write_config(cli, f'[default]\ntarget = ""\n[targets.appliance]\naddress = "{fake_http.url}"\n')
    assert run().returncode == 0

    # TAMLO_TARGET overrides the file; a literal URL is a target too.
    write_config(cli, '[default]\ntarget = "edge"\n[targets.appliance]\naddress = "http://127.0.0.1:1"\n')
    assert run(TAMLO_TARGET=fake_http.url).returncode == 0
    r = run()
    assert r.stderr.startswith(b'error: Post "http://127.0.0.1:1/v1/wield/c/query"')
    assert len(fake_http.requests) == 4

    # A named gRPC target is reported by name and address.
    write_config(cli, '[targets.lab]\naddress = "10.0.0.5:50051"\n')
    r = cli.run("answers", "c", "--query", "q", "--target", "lab", env={"TAMLO_API_KEY": "k"})
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == (b'error: answers needs an HTTP appliance target, got "lab" (10.0.0.5:50051). '
                        b"Set one with `tamlo-cli config appliance --url ...`\n")


def test_key_from_config_and_key_file(cli, fake_http, tmp_path):
    fake_http.route("POST", "/v1/wield/c/query", body=b"{}")
    write_config(cli, '[auth]\napi_key = " from-config "\n')
    answers(cli, fake_http, "c", "--query", "q", key=None)
    assert fake_http.requests[-1].headers["authorization"] == "Bearer from-config"

    keyfile = tmp_path / "key"
    keyfile.write_text("from-file\n")
    write_config(cli, "")
    answers(cli, fake_http, "c", "--query", "q", key=None, env={"APPLIANCE_KEY_FILE": str(keyfile)})
    assert fake_http.requests[-1].headers["authorization"] == "Bearer from-file"


@pytest.fixture
def start_emulator():
    procs = []

    def start(*extra):
        proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "tamlo_emulator", "--port", "0", "--key", "emu-key", *extra],
            cwd=ROOT / "emulator", stdout=subprocess.PIPE, text=True)
        procs.append(proc)
        line = proc.stdout.readline()
        assert line.startswith("listening http=127.0.0.1:"), line
        return "http://" + line.split("=", 1)[1].split()[0]

    yield start
    for proc in procs:
        proc.terminate()
        proc.wait(timeout=10)


def test_against_the_emulator(cli, start_emulator):
    emulator = start_emulator()
    run = lambda *args: cli.run("answers", "policies", "--target", emulator, *args, env={"TAMLO_API_KEY": "emu-key"})
    (cli.cwd / "refunds.txt").write_text("Refunds are paid back within five business days.\n")
    (cli.cwd / "shipping.txt").write_text("Shipping is free for orders over fifty euros.\n")

    for name in ("refunds.txt", "shipping.txt"):
        r = run("--ingest-file", name)
        assert r.returncode == 0, r.stderr
        assert json.loads(r.stdout)["name"] == name
        assert r.stderr == "✓ ingested → policies  [appliance]\n".encode()

    r = run("--query", "when are refunds paid back", "--top-k", "1")
    assert r.returncode == 0, r.stderr
    doc = json.loads(r.stdout)
    assert [c["text"] for c in doc["chunks"]] == ["Refunds are paid back within five business days."]
    assert doc["retrieval"]["health"] in ("healthy", "weak")

    r = run("--query", "when are refunds paid back", "--mode", "answer")
    assert (r.returncode, r.stderr) == (1, UNAVAILABLE_HINT)
    assert json.loads(r.stdout) == {
        "code": "llm_unavailable",
        "error": '{"error":"no language model configured on this appliance: answer mode is unavailable"}'}

    r = cli.run("answers", "..", "--query", "x", "--target", emulator, env={"TAMLO_API_KEY": "emu-key"})
    assert r.returncode == 1 and r.stderr.startswith(b"error: appliance returned 400: ")

    # With a (stand-in) language model, answer mode answers.
    extractive = start_emulator("--answer-mode", "extractive")
    env = {"TAMLO_API_KEY": "emu-key"}
    cli.run("answers", "policies", "--target", extractive, "--ingest-file", "refunds.txt", env=env)
    r = cli.run("answers", "policies", "--target", extractive, "--query", "refunds paid back", "--mode", "answer",
                "--quiet", env=env)
    assert (r.returncode, r.stderr) == (0, b"")
    assert json.loads(r.stdout)["answer"] == "Refunds are paid back within five business days."
