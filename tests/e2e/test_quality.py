"""quality score: request bytes, table and JSON output, the CI gate, and every failure in its order."""
import json
import math
import socket
import sys
from pathlib import Path

import pytest

from test_emulator import KEY as EMULATOR_KEY, emulator  # noqa: F401  (the emulator fixture)

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "emulator"))
from tamlo_emulator import quality as emulated_quality  # noqa: E402

NO_KEY = "error: no API key — set TAMLO_API_KEY, [auth].api_key, or APPLIANCE_KEY_FILE\n".encode()
NO_FILE = (b"error: --file is required\n"
           b"\n  Example: tamlo-cli quality score --file eval_rows.tsv --min-ndcg 0.75\n"
           b"\n  Full help: tamlo-cli quality --help\n")
NO_SUBCOMMAND = ("error: missing subcommand — try `tamlo-cli quality score --file rows.tsv`\n"
                 "\n  Full help: tamlo-cli quality --help\n").encode()
HTTP_ONLY = " — POST /v1/quality/ndcg is HTTP-only, there is no gRPC path\n"

ROWS_TSV = "Query\tPassage\tRelevance\nhow do refunds work?\tRefunds take 5 days.\t2\n" \
           "how do refunds work?\tOur office is in Oslo.\t0\nréinitialiser\t\"Say \"\"reset\"\"\"\t1\n"
PAIRS = ('[{"query":"how do refunds work?","passage":"Refunds take 5 days.","relevance":2},'
         '{"query":"how do refunds work?","passage":"Our office is in Oslo.","relevance":0},'
         '{"query":"réinitialiser","passage":"Say \\"reset\\"","relevance":1}]')


def result(*queries, mean=0.5, tokens=42, **extra):
    doc = {"queries": [{"query": q, "ndcg_at_k": s, "ranked": []} for q, s in queries],
           "mean_ndcg_at_k": mean, "tokens_used": tokens}
    doc.update(extra)
    return doc


@pytest.fixture
def service(fake_http):
    fake_http.route("POST", "/v1/quality/ndcg",
                    body=result(("how do refunds work?", 0.91234), ("réinitialiser", 0.0625), mean=0.48742))
    return fake_http


@pytest.fixture
def rows(cli):
    path = cli.cwd / "rows.tsv"
    path.write_text(ROWS_TSV)
    return path.name


def score(cli, service, *args, key="k-1", env=None):
    full_env = {"TAMLO_API_KEY": key}
    full_env.update(env or {})
    return cli.run("quality", "score", "--target", service.url, *args, env=full_env)


def test_request_table_and_status_line(cli, service, rows):
    r = score(cli, service, "--file", rows)
    assert r.returncode == 0, r.stderr
    (req,) = service.requests
    assert (req.method, req.path) == ("POST", "/v1/quality/ndcg")
    assert req.body == ('{"k":0,"model":"turbo","pairs":' + PAIRS + "}").encode()
    assert req.headers["content-type"] == "application/json"
    assert req.headers["authorization"] == "Bearer k-1"
    assert r.stdout == ("QUERY                 NDCG@K\n"
                        "how do refunds work?  0.912\n"
                        "réinitialiser         0.062\n"
                        "\n"
                        "mean nDCG@k: 0.487\n").encode()
    assert r.stderr == f"✓ quality score  model=turbo  queries=2  tokens=42  [{service.url}]\n".encode()


def test_model_target_and_key_from_config_and_flags(cli, service, rows, tmp_path):
    cli.config_file.parent.mkdir()
    cli.config_file.write_text(f'[default]\ntarget = "lab"\nmodel = "pro"\n[targets.lab]\naddress = "{service.url}/"\n')
    keyfile = tmp_path / "key"
    keyfile.write_text(" from-file \n")
    env = {"TAMLO_API_KEY": None, "APPLIANCE_KEY_FILE": str(keyfile)}
    r = cli.run("quality", "score", "--file", rows, env=env)
    assert r.returncode == 0, r.stderr
    assert r.stderr == "✓ quality score  model=pro  queries=2  tokens=42  [lab]\n".encode()
    assert service.requests[-1].headers["authorization"] == "Bearer from-file"
    assert json.loads(service.requests[-1].body)["model"] == "pro"

    (cli.cwd / "rows.jsonl").write_text('{"query":"q","passage":"p","relevance":3}\n')
    r = cli.run("quality", "score", "--file", "rows.jsonl", "--k", "0x0a", "--model", "mega", "--target", "lab",
                env=env)
    assert r.returncode == 0, r.stderr
    assert service.requests[-1].body == \
        b'{"k":10,"model":"mega","pairs":[{"query":"q","passage":"p","relevance":3}]}'


def test_every_row_goes_in_one_call(cli, service):
    (cli.cwd / "big.csv").write_text("".join(f"q{i % 7},passage {i},{i % 3}\n" for i in range(250)))
    r = score(cli, service, "--file", "big.csv", "--quiet")
    assert r.returncode == 0, r.stderr
    (req,) = service.requests
    assert len(json.loads(req.body)["pairs"]) == 250


def test_quiet_prints_the_response_with_the_requested_model(cli, fake_http, rows):
    # Without a model member the body is passed through as it came, with a line feed only when it lacks one.
    verbatim = (b'{"queries":[], "mean_ndcg_at_k":0.9}', b'{"mean_ndcg_at_k":0.9}\n')
    for body in (b'{"tokens_used":3, "queries":[{"query":"a<b","ndcg_at_k":1.0,"ranked":[]}],'
                 b'"model":"tamlo-ultra-v1","mean_ndcg_at_k":1.0}', *verbatim):
        fake_http.route("POST", "/v1/quality/ndcg", body=body)

    r = score(cli, fake_http, "--file", rows, "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout == (b'{"mean_ndcg_at_k":1.0,"model":"turbo",'
                        b'"queries":[{"query":"a\\u003cb","ndcg_at_k":1.0,"ranked":[]}],"tokens_used":3}\n')
    for body in verbatim:
        r = score(cli, fake_http, "--file", rows, "--quiet")
        assert (r.returncode, r.stdout, r.stderr) == (0, body.rstrip(b"\n") + b"\n", b"")


@pytest.mark.parametrize("threshold,mean,quiet,gate_message", [
    ("0.75", 0.75, False, None),
    ("0.75", 0.7499, False, b"error: mean nDCG@k 0.750 is below --min-ndcg 0.750 (shortfall 0.000)\n"),
    ("0.9", 0.5, True, b"error: mean nDCG@k 0.500 is below --min-ndcg 0.900 (shortfall 0.400)\n"),
    ("0", 0.0, False, None),
    ("-0.5", 0.0, False, None),
    ("NaN", 0.0, False, None),
    ("1", 0.0, False, b"error: mean nDCG@k 0.000 is below --min-ndcg 1.000 (shortfall 1.000)\n"),
])
def test_gate(cli, fake_http, rows, threshold, mean, quiet, gate_message):
    fake_http.route("POST", "/v1/quality/ndcg", body=result(("q", mean), mean=mean, tokens=7))
    r = score(cli, fake_http, "--file", rows, "--min-ndcg", threshold, *(["--quiet"] if quiet else []))
    # The output comes first, whatever the gate says.
    if quiet:
        assert json.loads(r.stdout)["mean_ndcg_at_k"] == mean
        status_line = b""
    else:
        assert r.stdout.endswith(f"\nmean nDCG@k: {mean:.3f}\n".encode())
        status_line = f"✓ quality score  model=turbo  queries=1  tokens=7  [{fake_http.url}]\n".encode()
    assert r.stderr == status_line + (gate_message or b"")
    assert r.returncode == (1 if gate_message else 0)


def test_table_cuts_long_queries_and_counts_characters(cli, fake_http, rows):
    q60, q61 = "é" * 60, "x" * 61
    fake_http.route("POST", "/v1/quality/ndcg", body=result((q61, 0.5), (q60, 1), mean=0.75))
    fake_http.route("POST", "/v1/quality/ndcg", body={"tokens_used": 1})
    r = score(cli, fake_http, "--file", rows)
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode() == ("QUERY" + " " * 57 + "NDCG@K\n"
                                 + "x" * 59 + "…  0.500\n"
                                 + q60 + "  1.000\n\nmean nDCG@k: 0.750\n")

    r = score(cli, fake_http, "--file", rows)
    assert (r.returncode, r.stdout) == (0, b"QUERY  NDCG@K\n\nmean nDCG@k: 0.000\n")
    assert r.stderr == f"✓ quality score  model=turbo  queries=0  tokens=1  [{fake_http.url}]\n".encode()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_failures_in_their_order(cli, service, rows):
    (cli.cwd / "empty.tsv").write_text("query\tpassage\trelevance\n\n")
    (cli.cwd / "bad.csv").write_text("q,p,high\n")
    nowhere = ["--target", "nowhere"]
    cases = [
        (["quality"], {}, NO_SUBCOMMAND),
        (["quality", "list"], {}, NO_SUBCOMMAND),
        (["quality", "Score", "--file", rows], {}, NO_SUBCOMMAND),
        (["quality", "score"], {}, NO_FILE),
        (["quality", "score", "rows.tsv", "--file", rows], {}, NO_FILE),
        # The file is checked before the target and the key.
        (["quality", "score", "--file", "nope.tsv", *nowhere], {},
         b"error: read nope.tsv: open nope.tsv: no such file or directory\n"),
        (["quality", "score", "--file", "empty.tsv", *nowhere], {}, b"error: no rows parsed from empty.tsv\n"),
        (["quality", "score", "--file", "bad.csv", *nowhere], {},
         b'error: data row 1: relevance "high" is not an integer\n'),
        # The target before the key.
        (["quality", "score", "--file", rows, *nowhere], {}, b'error: unknown target "nowhere"\n'),
        (["quality", "score", "--file", rows, "--target", "10.0.0.5:9000"], {},
         b'error: quality score needs an HTTP target, got "10.0.0.5:9000" (10.0.0.5:9000)' + HTTP_ONLY.encode()),
        (["quality", "score", "--file", rows], {"TAMLO_TARGET": "edge"}, None),
        (["quality", "score", "--file", rows, "--target", service.url], {}, NO_KEY),
        (["quality", "score", "--file", rows, "--target", service.url], {"TAMLO_API_KEY": "   "}, NO_KEY),
    ]
    for args, env, message in cases:
        r = cli.run(*args, env=env)
        assert (r.returncode, r.stdout) == (1, b""), args
        if message is None:  # the edge address is a build setting
            assert r.stderr.startswith(b'error: quality score needs an HTTP target, got "edge" (')
            assert r.stderr.endswith(b":8443)" + HTTP_ONLY.encode())
        else:
            assert r.stderr == message, args
    assert service.requests == []

    # A literal https:// URL is an address too; nothing listens there, so the call itself fails.
    for quiet in ([], ["--quiet"]):
        r = cli.run("quality", "score", "--file", rows, "--target", f"http://127.0.0.1:{closed_port()}", *quiet,
                    env={"TAMLO_API_KEY": "k"})
        assert (r.returncode, r.stdout) == (1, b"")
        assert r.stderr.startswith(b"error: Post \"http://127.0.0.1:") and b"connection refused" in r.stderr


@pytest.mark.parametrize("status,body,message", [
    (500, {"error": "boom"}, b"error: 500 boom\n"),
    (401, {"error": "invalid key", "code": 7}, b"error: 401 invalid key\n"),
    (500, {"error": 5}, b'error: 500 {"error":5}\n'),
    (500, b"  oops\n", b"error: 500 oops\n"),
    (500, b"", b"error: 500 Internal Server Error\n"),
    (503, b" ", b"error: 503 Service Unavailable\n"),
    (204, b"", b"error: 204 No Content\n"),
    (201, result(("q", 1.0)), b"error: 201 " + json.dumps(result(("q", 1.0)), separators=(",", ":")).encode() + b"\n"),
    (200, b"", b"error: parse response: unexpected end of JSON input\n"),
    (200, {"queries": "x"}, b"error: parse response: json: cannot unmarshal string into field queries of type "
                            b"[]qualityQueryScore\n"),
    (200, {"tokens_used": 1.5}, b"error: parse response: json: cannot unmarshal number 1.5 into field tokens_used "
                                b"of type int64\n"),
])
def test_answers_that_fail(cli, fake_http, rows, status, body, message):
    fake_http.route("POST", "/v1/quality/ndcg", status=status, body=body)
    for quiet in ([], ["--quiet"]):
        r = score(cli, fake_http, "--file", rows, "--min-ndcg", "0.5", *quiet)
        assert (r.returncode, r.stdout, r.stderr) == (1, b"", message)


def test_help_and_flag_errors(cli):
    runs = [cli.run(*args) for args in (["quality", "--help"], ["quality", "help", "x"], ["quality", "-h"],
                                        ["quality", "score", "help"], ["quality", "score", "--help"],
                                        ["quality", "score", "--file", "x", "-help"])]
    for r in runs:
        assert (r.returncode, r.stderr, r.stdout) == (0, b"", runs[0].stdout)
    text = runs[0].stdout.decode()
    assert text.startswith("tamlo-cli quality score — ") and text.endswith("\n") and not text.endswith("\n\n")
    for heading in ("SYNOPSIS", "WHAT IT DOES", "INPUT FILE", "FLAGS", "AUTHENTICATION", "OUTPUT", "CI GATE",
                    "EXIT CODES", "EXAMPLES"):
        assert f"\n{heading}" in text
    for flag in ("--file", "--k", "--model", "--min-ndcg", "--target", "--quiet"):
        assert flag + " " in text

    for args, diagnostic in ((["--nosuch"], b"flag provided but not defined: -nosuch\n"),
                             (["--k", "ten"], b'invalid value "ten" for flag -k: parse error\n'),
                             (["--min-ndcg", "high"], b'invalid value "high" for flag -min-ndcg: parse error\n'),
                             (["--file"], b"flag needs an argument: -file\n")):
        r = cli.run("quality", "score", *args)
        assert (r.returncode, r.stderr, r.stdout) == (2, diagnostic, runs[0].stdout), args


# --- against the local emulator -------------------------------------------------------------------------

def test_emulated_ndcg_matches_a_hand_computed_example():
    # Ranked grades 0, 2, 1: DCG = (2^0-1)/log2(2) + (2^2-1)/log2(3) + (2^1-1)/log2(4) = 3/log2(3) + 1/2;
    # the ideal order 2, 1, 0 gives 3/1 + 1/log2(3).
    assert emulated_quality.ndcg_at_k([0, 2, 1], 0) == pytest.approx(0.659002, abs=1e-6)
    assert emulated_quality.ndcg_at_k([0, 2, 1], 2) == pytest.approx(0.521296, abs=1e-6)
    assert emulated_quality.ndcg_at_k([0, 2, 1], 1) == 0.0
    assert emulated_quality.ndcg_at_k([3, 2, 0], 0) == 1.0
    assert emulated_quality.ndcg_at_k([0, 0], 0) == 0.0
    assert emulated_quality.ndcg_at_k([1, 0], 10) == 1.0


def test_score_against_the_emulator(cli, emulator):  # noqa: F811
    # "cat food" shares both words with itself, one with "cat" and none with "dog", so the emulator ranks
    # the passages in that order, which puts the grades in the order 0, 2, 1.
    (cli.cwd / "eval.csv").write_text("query,passage,relevance\n"
                                      "cat food,cat food,0\ncat food,dog,1\ncat food,cat,2\n"
                                      "dog,dog,3\ndog,cat,0\n")
    env = {"TAMLO_API_KEY": EMULATOR_KEY}
    want = (3 / math.log2(3) + 0.5) / (3 + 1 / math.log2(3))
    mean = (want + 1) / 2
    r = cli.run("quality", "score", "--file", "eval.csv", "--target", emulator, "--min-ndcg", "0.9", env=env)
    assert r.stdout == f"QUERY     NDCG@K\ncat food  {want:.3f}\ndog       1.000\n\nmean nDCG@k: {mean:.3f}\n".encode()
    assert r.stderr == (f"✓ quality score  model=turbo  queries=2  tokens=16  [{emulator}]\n"
                        f"error: mean nDCG@k {mean:.3f} is below --min-ndcg 0.900 (shortfall {0.9 - mean:.3f})\n"
                        ).encode()
    assert r.returncode == 1

    r = cli.run("quality", "score", "--file", "eval.csv", "--target", emulator, "--model", "pro", "--k", "2",
                "--quiet", env=env)
    assert (r.returncode, r.stderr) == (0, b"")
    doc = json.loads(r.stdout)
    assert list(doc) == sorted(doc) and doc["model"] == "pro" and doc["k"] == 2
    cat = doc["queries"][0]
    assert [p["passage"] for p in cat["ranked"]] == ["cat food", "cat", "dog"]
    assert [p["rank"] for p in cat["ranked"]] == [1, 2, 3]
    assert cat["ranked"][0]["cosine"] == pytest.approx(1.0)
    assert cat["ndcg_at_k"] == pytest.approx(3 / math.log2(3) / (3 + 1 / math.log2(3)))


def test_emulator_refuses_more_than_200_rows(cli, emulator):  # noqa: F811
    (cli.cwd / "big.tsv").write_text("".join(f"q{i % 5}\tpassage {i}\t{i % 2}\n" for i in range(201)))
    r = cli.run("quality", "score", "--file", "big.tsv", "--target", emulator, env={"TAMLO_API_KEY": EMULATOR_KEY})
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == b"error: 400 too many rows: 201 (at most 200 per call)\n"
