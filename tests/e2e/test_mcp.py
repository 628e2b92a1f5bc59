"""tamlo-cli mcp: the agent protocol over stdio, driven by the SDK's own client and by raw lines."""
import json
import subprocess
import time
from pathlib import Path

import grpc
import pytest

from conftest import BINARY
from fakes.grpc_fake import embed_response
from test_emulator import KEY as EMULATOR_KEY

HERE = Path(__file__).resolve().parent
KEY = "k-secret-7d1e"
TOOLS = ["embed", "corpus_query", "corpus_ingest", "quality_score"]
ROWS = [{"query": "how do refunds work?", "passage": "Refunds take 5 days.", "relevance": 2},
        {"query": "how do refunds work?", "passage": "Our office is in Oslo.", "relevance": 0}]
SCORED = {"queries": [{"query": "how do refunds work?", "ndcg_at_k": 1.0, "ranked": []}],
          "mean_ndcg_at_k": 1.0, "tokens_used": 12, "model": "served-name"}


def sdk_session(cli, calls, *flags, env=None):
    """One agent session through the SDK client (tests/e2e/mcp/sdk_client.mjs); returns its report."""
    plan = {"command": str(BINARY), "args": ["mcp", *flags], "calls": calls}
    full_env = dict(cli.env)
    full_env.update(env or {})
    r = subprocess.run(["node", str(HERE / "mcp" / "sdk_client.mjs")], input=json.dumps(plan).encode(),
                       capture_output=True, env=full_env, cwd=cli.cwd, timeout=120)
    assert r.returncode == 0, r.stderr.decode()
    report = json.loads(r.stdout)
    # Every byte the server wrote on stdout was a protocol message.
    assert report["protocolErrors"] == [], report
    return report


def raw_session(cli, lines, *flags, env=None):
    """Writes raw lines to the server, closes its input and returns (stdout lines parsed, process)."""
    full_env = dict(cli.env)
    full_env.update(env or {})
    r = subprocess.run([str(BINARY), "mcp", *flags], input="".join(l + "\n" for l in lines).encode(),
                       capture_output=True, env=full_env, cwd=cli.cwd, timeout=60)
    messages = [json.loads(line) for line in r.stdout.decode().splitlines()]
    for m in messages:
        assert m["jsonrpc"] == "2.0" and ("result" in m or "error" in m), m
    return messages, r


def only_result(report):
    (call,) = report["calls"]
    assert "result" in call, call
    return call["result"]


def structured(call):
    result = call["result"]
    assert not result.get("isError"), result
    assert json.loads(result["content"][0]["text"]) == result["structuredContent"]
    return result["structuredContent"]


def test_tools_are_listed_with_their_schemas(cli):
    report = sdk_session(cli, [], "--quiet")
    assert [t["name"] for t in report["tools"]] == TOOLS
    for tool in report["tools"]:
        schema = tool["inputSchema"]
        assert schema["type"] == "object" and schema["additionalProperties"] is False
        assert "api_key" not in json.dumps(schema)
    by_name = {t["name"]: t for t in report["tools"]}
    assert by_name["embed"]["inputSchema"]["properties"]["texts"]["maxItems"] == 64
    assert by_name["embed"]["outputSchema"]["required"] == ["embeddings"]
    assert by_name["quality_score"]["outputSchema"]["required"] == ["mean_ndcg_at_k", "queries"]
    assert report["capabilities"] == {"tools": {"listChanged": False}}
    assert report["serverVersion"]["name"] == "tamlo-cli"
    assert report["ping"] == {}
    assert report["stderr"] == ""


def test_each_tool_over_http_sends_what_the_command_sends(cli, fake_http, tmp_path):
    fake_http.route("POST", "/v1/embed", body={"dim": 2, "embeddings": [[0.5, -1], [0.25, 2]],
                                                 "model": "served-name", "tokens": 3})
    fake_http.route("POST", "/v1/wield/docs/query", body={"hits": [{"text": "refunds", "score": 0.9}]})
    fake_http.route("POST", "/v1/wield/docs/documents", body={"id": "doc-1", "chunks": 2})
    fake_http.route("POST", "/v1/quality/ndcg", body=SCORED)
    env = {"TAMLO_API_KEY": KEY}
    report = sdk_session(cli, [
        {"name": "embed", "arguments": {"texts": ["hello", "<world>"], "model": "pro", "dim": 2,
                                        "input_type": "query"}},
        {"name": "corpus_query", "arguments": {"corpus": "docs", "query": "refunds?", "mode": "answer",
                                               "top_k": 3, "add_query_instruction": False}},
        {"name": "corpus_ingest", "arguments": {"corpus": "docs", "text": "Refunds take 5 days.", "name": "a.md"}},
        {"name": "quality_score", "arguments": {"rows": ROWS, "k": 5}},
    ], "--target", fake_http.url, env=env)
    embedded, queried, ingested, scored = (structured(c) for c in report["calls"])
    assert embedded == {"dim": 2, "embeddings": [[0.5, -1], [0.25, 2]], "model": "pro", "tokens": 3}
    assert queried == {"hits": [{"text": "refunds", "score": 0.9}]}
    assert ingested == {"id": "doc-1", "chunks": 2}
    assert scored == dict(SCORED, model="turbo")
    assert report["stderr"].startswith("tamlo-cli mcp: serving")

    # The same work through the command line: every request body matches byte for byte.
    (cli.cwd / "rows.json").write_text(json.dumps(ROWS))
    for args in (["embed", "--json", '{"texts":["hello","<world>"]}', "--model", "pro", "--dim", "2",
                  "--input-type", "query"],
                 ["answers", "docs", "--query", "refunds?", "--mode", "answer", "--top-k", "3",
                  "--add-query-instruction=false"],
                 ["answers", "docs", "--ingest", "Refunds take 5 days.", "--name", "a.md"],
                 ["quality", "score", "--file", "rows.json", "--k", "5"]):
        r = cli.run(*args, "--target", fake_http.url, "--quiet", env=env)
        assert r.returncode == 0, r.stderr
    agent, command = fake_http.requests[:4], fake_http.requests[4:]
    assert [(q.path, q.body) for q in agent] == [(q.path, q.body) for q in command]
    assert all(q.headers["authorization"] == "Bearer " + KEY for q in fake_http.requests)
    assert KEY not in json.dumps(report)


def test_embed_over_grpc_keeps_one_connection(cli, fake_grpc):
    fake_grpc.answer_with(lambda req: embed_response([[float(len(t)), 0.5] for t in req.texts], dim=2,
                                                     tokens=len(req.texts), model="served-name"))
    one = {"name": "embed", "arguments": {"texts": ["alpha"]}}
    report = sdk_session(cli, [one, {"parallel": [one] * 4}, {"name": "embed", "arguments": {"texts": ["a", "bb"]}}],
                         "--target", fake_grpc.address, "--model", "ultra", env={"TAMLO_API_KEY": KEY})
    first, parallel, last = report["calls"]
    for call in [first, *parallel]:
        doc = structured(call)
        assert doc["embeddings"] == [[5.0, 0.5]] and doc["model"] == "ultra" and doc["dim"] == 2
    assert structured(last)["embeddings"] == [[1.0, 0.5], [2.0, 0.5]]
    assert len(fake_grpc.calls) == 6
    assert len({c.peer for c in fake_grpc.calls}) == 1
    assert all(c.request.model == "ultra" for c in fake_grpc.calls)
    assert all(c.metadata["authorization"] == ["Bearer " + KEY] for c in fake_grpc.calls)

    # The document is the one `embed` prints, but for the time the call took.
    r = cli.run("embed", "--text", "alpha", "--model", "ultra", "--target", fake_grpc.address, "--quiet",
                env={"TAMLO_API_KEY": KEY})
    printed = json.loads(r.stdout)
    mine = structured(first)
    assert {k: v for k, v in mine.items() if k != "latency_ms"} == \
        {k: v for k, v in printed.items() if k != "latency_ms"}


def _grpc_failure(fake):
    fake.respond(code=grpc.StatusCode.RESOURCE_EXHAUSTED, details="slow down")


def _http_failure(status, body):
    def arrange(fake):
        for path in ("/v1/embed", "/v1/wield/docs/query", "/v1/wield/docs/documents", "/v1/quality/ndcg"):
            fake.route("POST", path, status=status, body=body)
    return arrange


EMBED = (["embed", "--text", "hi"], {"name": "embed", "arguments": {"texts": ["hi"]}})
QUERY = (["answers", "docs", "--query", "q"], {"name": "corpus_query", "arguments": {"corpus": "docs", "query": "q"}})
INGEST = (["answers", "docs", "--ingest", "t"],
          {"name": "corpus_ingest", "arguments": {"corpus": "docs", "text": "t"}})
SCORE = (["quality", "score", "--file", "rows.json"], {"name": "quality_score", "arguments": {"rows": ROWS}})


@pytest.mark.parametrize("service,arrange,work,key,target", [
    ("http", _http_failure(500, "boom\n"), EMBED, KEY, None),
    ("http", _http_failure(503, ""), QUERY, KEY, None),
    ("http", _http_failure(404, {"error": "no corpus"}), INGEST, KEY, None),
    ("http", _http_failure(400, {"error": "k too large"}), SCORE, KEY, None),
    ("http", _http_failure(200, "{}"), EMBED, None, None),
    ("http", _http_failure(200, "{}"), QUERY, None, None),
    ("http", _http_failure(200, "{}"), SCORE, KEY, "nosuch"),
    ("grpc", _grpc_failure, EMBED, KEY, None),
    ("grpc", _grpc_failure, SCORE, KEY, None),
    ("grpc", _grpc_failure, QUERY, KEY, None),
])
def test_a_failed_call_reads_as_the_command_line_prints_it(cli, fake_http, fake_grpc, service, arrange, work,
                                                           key, target):
    fake = fake_http if service == "http" else fake_grpc
    arrange(fake)
    target = target or (fake.url if service == "http" else fake.address)
    env = {"TAMLO_API_KEY": key} if key else {}
    (cli.cwd / "rows.json").write_text(json.dumps(ROWS))
    args, call = work
    printed = cli.run(*args, "--target", target, env=env)
    assert printed.returncode == 1
    expected = printed.stderr.decode().rstrip("\n").split("\n")[-1]
    assert expected.startswith("error: ")

    result = only_result(sdk_session(cli, [call], "--target", target, env=env))
    assert result["isError"] is True
    assert result["content"] == [{"type": "text", "text": expected}]
    assert "structuredContent" not in result


def test_arguments_outside_the_schema_are_tool_errors(cli, fake_http):
    bad_rows = [{"query": "q", "passage": "p", "relevance": "high"}]
    report = sdk_session(cli, [
        {"name": "embed", "arguments": {"texts": []}},
        {"name": "embed", "arguments": {"texts": ["x"] * 65}},
        {"name": "embed", "arguments": {"texts": ["x"], "api_key": "stolen"}},
        {"name": "corpus_query", "arguments": {"corpus": "docs", "query": "q", "mode": "poem"}},
        {"name": "quality_score", "arguments": {"rows": bad_rows}},
    ], "--target", fake_http.url, env={"TAMLO_API_KEY": KEY})
    texts = [c["result"]["content"][0]["text"] for c in report["calls"]]
    assert all(c["result"]["isError"] for c in report["calls"])
    assert texts[:4] == ['invalid arguments: "texts" must be an array of 1 to 64 strings',
                         'invalid arguments: "texts" must be an array of 1 to 64 strings',
                         'invalid arguments: unknown argument "api_key"',
                         'invalid arguments: "mode" must be one of "vectors", "answer"']
    # Rows are held to the rules of a .json rows file, and fail with the same line.
    (cli.cwd / "rows.json").write_text(json.dumps(bad_rows))
    printed = cli.run("quality", "score", "--file", "rows.json", "--target", fake_http.url,
                      env={"TAMLO_API_KEY": KEY})
    assert printed.returncode == 1 and texts[4] == printed.stderr.decode().rstrip("\n")
    assert fake_http.requests == []


@pytest.fixture(scope="module")
def emulator_endpoints():
    proc = subprocess.Popen(["/usr/bin/python3", "-m", "tamlo_emulator", "--port", "0", "--key", EMULATOR_KEY],
                            cwd=HERE.parents[1] / "emulator", stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    fields = dict(f.split("=", 1) for f in line.split()[1:])
    yield "http://" + fields["http"], fields["grpc"]
    proc.terminate()
    proc.wait(timeout=10)


def test_every_tool_against_the_emulator(cli, emulator_endpoints):
    http, grpc_address = emulator_endpoints
    env = {"TAMLO_API_KEY": EMULATOR_KEY}
    embed = {"name": "embed", "arguments": {"texts": ["refunds take five days"], "model": "pro", "dim": 256}}
    over_http = sdk_session(cli, [
        embed,
        {"name": "corpus_ingest", "arguments": {"corpus": "mcp-e2e", "text": "Refunds take five days to arrive.",
                                                "name": "refunds.md"}},
        {"name": "corpus_query", "arguments": {"corpus": "mcp-e2e", "query": "how long do refunds take?",
                                               "top_k": 1}},
        {"name": "quality_score", "arguments": {"rows": ROWS, "k": 2}},
    ], "--target", http, env=env)
    embedded, ingested, queried, scored = (structured(c) for c in over_http["calls"])
    assert embedded["dim"] == 256 and len(embedded["embeddings"][0]) == 256
    assert "refunds.md" in json.dumps(ingested)
    assert "Refunds take five days" in json.dumps(queried)
    assert 0 <= scored["mean_ndcg_at_k"] <= 1

    over_grpc = sdk_session(cli, [embed], "--target", grpc_address, env=env)
    same = structured(over_grpc["calls"][0])
    assert len(same["embeddings"][0]) == 256
    assert max(abs(a - b) for a, b in zip(same["embeddings"][0], embedded["embeddings"][0])) < 1e-6


def _slow_for(text, answer):
    """An answer that keeps a call with `text` waiting far longer than any test runs."""
    def slowly(request_text, *args):
        if request_text == text:
            time.sleep(8)
        return answer(*args)
    return slowly


@pytest.mark.parametrize("service", ["grpc", "http"])
def test_a_cancelled_call_stops_waiting(cli, fake_http, fake_grpc, service):
    if service == "grpc":
        reply = _slow_for("slow", lambda req: embed_response([[float(len(req.texts))]], dim=1))
        fake_grpc.answer_with(lambda req: reply(req.texts[0], req))
        target = fake_grpc.address
    else:
        reply = _slow_for("slow", lambda: (200, {"embeddings": [[1.0]]}, {}))
        fake_http.route("POST", "/v1/embed", handler=lambda req: reply(json.loads(req.body)["texts"][0]))
        target = fake_http.url
    report = sdk_session(cli, [{"name": "embed", "arguments": {"texts": ["slow"]}, "cancelAfterMs": 500},
                               {"name": "embed", "arguments": {"texts": ["quick"]}}],
                         "--target", target, env={"TAMLO_API_KEY": KEY})
    cancelled, after = report["calls"]
    assert "cancelled by the test" in cancelled["error"] and cancelled["waitedMs"] < 5000
    assert structured(after)["embeddings"] == [[1.0]]


def test_raw_lines_get_the_json_rpc_error_codes(cli):
    lines = [
        "{not json",
        '[{"jsonrpc":"2.0","id":1,"method":"ping"}]',
        '{"jsonrpc":"2.0","id":2}',
        '{"id":3,"method":"ping"}',
        '{"jsonrpc":"2.0","id":4,"method":"no/such"}',
        '{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}}',
        '{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"no_such_tool"}}',
        '{"jsonrpc":"2.0","id":7,"method":"initialize","params":{"capabilities":{}}}',
        '{"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2025-06-18",'
        '"capabilities":{},"clientInfo":{"name":"raw","version":"0"}}}',
        '{"jsonrpc":"2.0","method":"notifications/initialized"}',
        '{"jsonrpc":"2.0","id":"p","method":"ping"}',
    ]
    messages, r = raw_session(cli, lines, "--quiet")
    assert r.returncode == 0 and r.stderr == b""
    errors = [(m["id"], m["error"]["code"]) for m in messages if "error" in m]
    assert errors == [(None, -32700), (None, -32600), (2, -32600), (3, -32600), (4, -32601), (5, -32602),
                      (6, -32602), (7, -32602)]
    results = {m["id"]: m["result"] for m in messages if "result" in m}
    assert results["p"] == {} and results[8]["protocolVersion"] == "2025-06-18"


def test_a_cancelled_call_gets_no_answer_and_the_end_of_input_ends_the_session(cli, fake_grpc):
    reply = _slow_for("slow", lambda req: embed_response([[2.0]], dim=1))
    fake_grpc.answer_with(lambda req: reply(req.texts[0], req))
    call = '{"jsonrpc":"2.0","id":"%s","method":"tools/call","params":{"name":"embed","arguments":{"texts":["%s"]}}}\n'
    proc = cli.popen("mcp", "--target", fake_grpc.address, "--quiet", env={"TAMLO_API_KEY": KEY},
                     stdin=subprocess.PIPE)
    proc.stdin.write((call % ("first", "slow")).encode())
    proc.stdin.flush()
    deadline = time.monotonic() + 30
    while not fake_grpc.calls and time.monotonic() < deadline:
        time.sleep(0.02)
    assert fake_grpc.calls, "the call never reached the service"
    proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"first"}}\n')
    proc.stdin.write((call % ("next", "quick")).encode())
    out, err = proc.communicate(timeout=20)
    assert proc.returncode == 0, err
    messages = [json.loads(line) for line in out.decode().splitlines()]
    assert [m["id"] for m in messages] == ["next"]
    assert messages[0]["result"]["structuredContent"]["embeddings"] == [[2.0]]


def test_help_and_flags(cli):
    r = cli.run("mcp", "--help")
    assert r.returncode == 0 and r.stderr == b""
    assert r.stdout.startswith(b"tamlo-cli mcp ") and b"SYNOPSIS" in r.stdout and b"mcpServers" in r.stdout
    r = cli.run("mcp", "--nosuch", input=b"")
    assert r.returncode == 2 and r.stdout == b""
    assert r.stderr.startswith(b"flag provided but not defined: -nosuch\n")


CONFORMANCE = HERE / "node_modules" / "@modelcontextprotocol" / "conformance" / "dist" / "index.js"
# The suite's server scenarios that apply to a stdio tools server. The others call the reference server's own
# test tools (test_simple_text, test_error_handling, ...), or need prompts, resources, logging, completion,
# sampling, elicitation or an HTTP transport of the server's own.
SCENARIOS = ["server-initialize", "ping", "tools-list"]


@pytest.fixture
def bridge(cli):
    """The server behind an HTTP endpoint on 127.0.0.1, for a suite that reaches servers by URL only."""
    proc = subprocess.Popen(["node", str(HERE / "mcp" / "stdio_bridge.mjs"), str(BINARY), "mcp", "--quiet"],
                            cwd=cli.cwd, env=cli.env, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    assert line.startswith("listening http://127.0.0.1:"), line
    yield line.split()[1]
    proc.terminate()
    proc.wait(timeout=10)


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_conformance_scenario(cli, bridge, scenario):
    r = subprocess.run(["node", str(CONFORMANCE), "server", "--url", bridge, "--scenario", scenario, "--verbose"],
                       cwd=cli.cwd, env=cli.env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert '"status": "SUCCESS"' in r.stdout and '"status": "FAILURE"' not in r.stdout, r.stdout


def test_a_call_asking_for_progress_is_kept_alive_by_notifications(cli, fake_http):
    def slowly(req):
        time.sleep(2.75)
        return 200, {"dim": 1, "embeddings": [[1.0], [2.0]], "tokens": 2}, {}
    fake_http.route("POST", "/v1/embed", handler=slowly)
    report = sdk_session(cli, [{"name": "embed", "arguments": {"texts": ["a", "b"]}, "progressTimeoutMs": 1500}],
                         "--target", fake_http.url, env={"TAMLO_API_KEY": KEY})
    (call,) = report["calls"]
    assert structured(call)["embeddings"] == [[1.0], [2.0]]
    progress = call["progress"]
    values = [p["progress"] for p in progress]
    assert len(progress) >= 3 and values == sorted(set(values))
    # Two texts in one request: the count creeps toward the first without claiming it.
    assert all(p["total"] == 2 and p["progress"] < 1 for p in progress)
    gaps = [b["atMs"] - a["atMs"] for a, b in zip(progress, progress[1:])]
    assert progress[0]["atMs"] < 1000 and max(gaps, default=0) < 1000


@pytest.mark.parametrize("arguments,text", [
    ({"rows": [{"query": "q", "passage": "p"}]}, 'invalid arguments: "rows[0].relevance" is required'),
    ({"rows": ROWS + [{"query": "q", "relevance": 1}]}, 'invalid arguments: "rows[2].passage" is required'),
])
def test_nested_arguments_are_held_to_the_schema(cli, fake_http, arguments, text):
    result = only_result(sdk_session(cli, [{"name": "quality_score", "arguments": arguments}],
                                     "--target", fake_http.url, env={"TAMLO_API_KEY": KEY}))
    assert result["isError"] is True and result["content"] == [{"type": "text", "text": text}]
    assert fake_http.requests == []


@pytest.mark.parametrize("path,body,work,why", [
    ("/v1/embed", {"vectors": [[1.0]]}, EMBED, '"embeddings" is required'),
    ("/v1/embed", {"embeddings": [["x"]]}, EMBED, '"embeddings[0][0]" must be a number'),
    ("/v1/embed", "[1, 2]", EMBED, None),
    ("/v1/quality/ndcg", {"mean_ndcg_at_k": 1.0}, SCORE, '"queries" is required'),
])
def test_an_answer_outside_the_output_schema_is_a_tool_error(cli, fake_http, path, body, work, why):
    fake_http.route("POST", path, body=body)
    result = only_result(sdk_session(cli, [work[1]], "--target", fake_http.url, env={"TAMLO_API_KEY": KEY}))
    assert result["isError"] is True and "structuredContent" not in result
    (content,) = result["content"]
    tool = work[1]["name"]
    if why:
        assert content["text"] == f"error: the service's answer does not fit the {tool} tool's output schema: {why}"
    else:
        assert content["text"] == f"error: the service's answer is not a JSON object, as the {tool} tool's result must be"


def test_end_of_input_does_not_wait_for_a_cancelled_http_call(cli, fake_http):
    arrived = []

    def answer(req):
        text = json.loads(req.body)["texts"][0]
        arrived.append(text)
        if text == "slow":
            time.sleep(15)
        return 200, {"embeddings": [[2.0]]}, {}
    fake_http.route("POST", "/v1/embed", handler=answer)
    call = '{"jsonrpc":"2.0","id":"%s","method":"tools/call","params":{"name":"embed","arguments":{"texts":["%s"]}}}\n'
    proc = cli.popen("mcp", "--target", fake_http.url, "--quiet", env={"TAMLO_API_KEY": KEY}, stdin=subprocess.PIPE)
    proc.stdin.write((call % ("first", "slow")).encode())
    proc.stdin.flush()
    deadline = time.monotonic() + 30
    while not arrived and time.monotonic() < deadline:
        time.sleep(0.02)
    assert arrived, "the call never reached the service"
    proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"first"}}\n')
    proc.stdin.write((call % ("next", "quick")).encode())
    closed = time.monotonic()
    out, err = proc.communicate(timeout=30)
    # The slow answer is still 15 seconds away: the process did not wait for it.
    assert time.monotonic() - closed < 8
    assert proc.returncode == 0, err
    messages = [json.loads(line) for line in out.decode().splitlines()]
    assert [m["id"] for m in messages] == ["next"]


# The Inspector's command-line mode, run by its own entry point: the package's launcher would resolve the
# copy of its argument parser that another test package hoists, which is too old for it.
INSPECTOR = HERE / "node_modules" / "@modelcontextprotocol" / "inspector-cli" / "build" / "index.js"


def inspector(cli, *args, env=None):
    """One request through the MCP Inspector's command-line client; gives its printed JSON."""
    full_env = dict(cli.env)
    full_env.update(env or {})
    r = subprocess.run(["node", str(INSPECTOR), str(BINARY), "mcp", "--quiet", *args], cwd=cli.cwd, env=full_env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    return json.loads(r.stdout)


def test_the_inspector_client_calls_every_tool(cli, fake_http):
    fake_http.route("POST", "/v1/embed", body={"dim": 2, "embeddings": [[0.5, -1]], "tokens": 1})
    fake_http.route("POST", "/v1/wield/docs/query", body={"hits": [{"text": "refunds", "score": 0.9}]})
    fake_http.route("POST", "/v1/wield/docs/documents", body={"id": "doc-1", "chunks": 2})
    fake_http.route("POST", "/v1/quality/ndcg", body=SCORED)
    target = ["--target", fake_http.url]
    env = {"TAMLO_API_KEY": KEY}
    listed = inspector(cli, *target, "--method", "tools/list", env=env)
    assert [t["name"] for t in listed["tools"]] == TOOLS

    def call(tool, *pairs):
        args = [a for p in pairs for a in ("--tool-arg", p)]
        return inspector(cli, *target, "--method", "tools/call", "--tool-name", tool, *args, env=env)

    calls = [
        call("embed", 'texts=["hello"]', "dim=2", "input_type=query"),
        call("corpus_query", "corpus=docs", "query=refunds?", "top_k=3", "add_query_instruction=false"),
        call("corpus_ingest", "corpus=docs", "text=Refunds take 5 days.", "name=a.md"),
        call("quality_score", "rows=" + json.dumps(ROWS), "k=5"),
    ]
    docs = [c["structuredContent"] for c in calls]
    assert not any(c.get("isError") for c in calls)
    assert docs == [{"dim": 2, "embeddings": [[0.5, -1]], "tokens": 1},
                    {"hits": [{"text": "refunds", "score": 0.9}]}, {"id": "doc-1", "chunks": 2},
                    dict(SCORED, model="turbo")]
    bodies = [json.loads(q.body) for q in fake_http.requests]
    assert bodies[0]["texts"] == ["hello"] and bodies[0]["dim"] == 2
    assert bodies[1]["top_k"] == 3 and bodies[3]["k"] == 5

    # The same client is refused arguments outside the schema, nested ones included.
    bad = call("quality_score", 'rows=[{"query": "q", "passage": "p"}]')
    assert bad["isError"] is True
    assert bad["content"] == [{"type": "text", "text": 'invalid arguments: "rows[0].relevance" is required'}]
    assert len(fake_http.requests) == 4
