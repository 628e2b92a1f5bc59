"""The S3 object source against a recording store that verifies every signature with botocore.

The test helper s3_probe prepares an s3:// source exactly as bulk ingest does and prints its items (and,
with --fetch, what each item's fetch returns), so listing, escaping, signing and the fetch rules are checked
here without the service in the way.
"""
import json
import subprocess

import pytest

from conftest import BINARY

PROBE = BINARY.parent / "s3_probe"
MiB = 1024 * 1024
SIZE_CAP = 64 * MiB


def probe(cli, uri, endpoint="", env=None, fetch=False):
    assert PROBE.exists(), f"build the test helper first: {PROBE} is missing"
    full_env = dict(cli.env)
    for name, value in (env or {}).items():
        if value is None:
            full_env.pop(name, None)
        else:
            full_env[name] = value
    args = [str(PROBE), uri, endpoint] + (["--fetch"] if fetch else [])
    done = subprocess.run(args, env=full_env, cwd=str(cli.cwd), capture_output=True, timeout=120)
    items = [json.loads(line) for line in done.stdout.decode().splitlines()]
    return done.returncode, items, done.stderr.decode()


def test_listing_of_2500_keys_takes_three_signed_pages(cli, fake_s3):
    keys = [f"bulk/doc-{i:04d}.txt" for i in range(2500)]
    for key in reversed(keys):
        fake_s3.put("docs", key, "x")
    fake_s3.put("docs", "other/outside.txt", "not under the prefix")

    status, items, err = probe(cli, "s3://docs/bulk/", env=fake_s3.env())

    assert (status, err) == (0, "")
    assert [item["id"] for item in items] == keys
    assert all(item["name"] == item["id"] for item in items)
    assert items[0]["change_tag"] == '"9dd4e461268c8034f5c8564e155c67a6"'  # the ETag as listed, quotes kept
    lists = fake_s3.lists()
    assert len(lists) == 3
    assert lists[0] == "/docs?list-type=2&max-keys=1000&prefix=bulk%2F"
    # Each later page carries the token of the page before, form-escaped ("+", "/" and "=" included).
    tokens = list(fake_s3._tokens)
    assert all(c in tokens[0] for c in "+/=")
    for token, target in zip(tokens, lists[1:]):
        escaped = token.replace("+", "%2B").replace("/", "%2F").replace("=", "%3D")
        assert target == f"/docs?continuation-token={escaped}&list-type=2&max-keys=1000&prefix=bulk%2F"
    assert fake_s3.rejected == []
    assert fake_s3.gets() == []  # nothing is fetched at listing time


def test_whole_bucket_listing_has_no_prefix_parameter(cli, fake_s3):
    fake_s3.put("docs", "a.txt", "a")
    status, items, _ = probe(cli, "r2://docs", env=fake_s3.env())
    assert status == 0 and [i["id"] for i in items] == ["a.txt"]
    assert fake_s3.lists() == ["/docs?list-type=2&max-keys=1000"]


def test_fetch_escapes_and_signs_keys_and_refuses_what_is_not_text(cli, fake_s3):
    texts = {
        "my folder/a b.txt": "space in the key",
        "my folder/c++ x=y.md": "plus and equals stay as they are",
        "my folder/résumé ü.txt": "naïve text, bytes unchanged",
        "my folder/empty.txt": "",
        "my folder/notes.txt/final": "no extension after the last slash",
        "my folder/x/../y.txt": "dot segments are part of the key, not a path to resolve",
        "my folder/./z.txt": "so is a lone dot",
    }
    for key, text in texts.items():
        fake_s3.put("docs", key, text)
    fake_s3.put("docs", "my folder/sub/", b"")  # a folder placeholder
    fake_s3.put("docs", "my folder/report.PDF", b"%PDF-1.4")
    fake_s3.put("docs", "my folder/archive.ZIP", b"PK\x03\x04")
    fake_s3.fail("docs", "my folder/gone.txt", 404)
    fake_s3.put("docs", "my folder/huge.txt", b"a" * (SIZE_CAP + 1))
    fake_s3.cut("docs", "my folder/cut.txt", b"b" * 100000)
    fake_s3.put("docs", "outside.txt", "not listed")

    status, items, err = probe(cli, "s3://docs/my folder/", env=fake_s3.env(), fetch=True)

    assert (status, err) == (0, "")
    by_id = {item["id"]: item for item in items}
    assert [item["id"] for item in items] == sorted(by_id, key=str.encode)
    assert "my folder/sub/" not in by_id
    for key, text in texts.items():
        assert by_id[key]["text"] == text, key
        assert "error" not in by_id[key]
    assert by_id["my folder/report.PDF"]["error"] == \
        "PDF support not yet implemented — pre-convert with pdftotext first"
    assert by_id["my folder/archive.ZIP"]["error"] == "binary file type, not ingestible as text"
    gone = by_id["my folder/gone.txt"]["error"]
    assert gone.startswith("get docs/my folder/gone.txt: HTTP 404: <?xml")
    assert gone.endswith("...") and len(gone) == len("get docs/my folder/gone.txt: HTTP 404: ") + 300 + 3
    assert by_id["my folder/huge.txt"]["error"] == "get docs/my folder/huge.txt: response exceeds 67108864 bytes"
    assert by_id["my folder/cut.txt"]["error"] == "get docs/my folder/cut.txt: unexpected EOF"

    assert fake_s3.lists() == ["/docs?list-type=2&max-keys=1000&prefix=my+folder%2F"]
    # Refused keys are never requested; the others go out escaped exactly so, and every signature held.
    assert sorted(fake_s3.gets()) == sorted([
        "/docs/my%20folder/a%20b.txt",
        "/docs/my%20folder/c++%20x=y.md",
        "/docs/my%20folder/r%C3%A9sum%C3%A9%20%C3%BC.txt",
        "/docs/my%20folder/empty.txt",
        "/docs/my%20folder/notes.txt/final",
        "/docs/my%20folder/x/../y.txt",
        "/docs/my%20folder/./z.txt",
        "/docs/my%20folder/gone.txt",
        "/docs/my%20folder/huge.txt",
        "/docs/my%20folder/cut.txt",
    ])
    assert fake_s3.rejected == []


def test_an_object_of_exactly_the_cap_is_fetched(cli, fake_s3):
    fake_s3.put("docs", "big.txt", b"c" * SIZE_CAP)
    status, items, _ = probe(cli, "s3://docs", env=fake_s3.env(), fetch=True)
    assert status == 0
    assert items[0]["bytes"] == SIZE_CAP and "error" not in items[0]


def test_the_region_goes_into_the_credential_scope(cli, fake_s3):
    fake_s3.region = "eu-central-1"
    fake_s3.put("docs", "a.txt", "a")
    assert probe(cli, "s3://docs", env=fake_s3.env())[0] == 0
    # Without AWS_REGION the client signs for "auto", which this store refuses.
    status, _, err = probe(cli, "s3://docs", env=fake_s3.env(AWS_REGION=None))
    assert status == 1
    assert err.startswith("error: list s3://docs: list docs/: HTTP 403: <?xml")
    assert [r.headers["authorization"].split("/")[2] for r in fake_s3.requests] == ["eu-central-1", "auto"]


@pytest.mark.parametrize("setup,uri,env,expected", [
    # A wrong secret: the store's refusal, its body cut to 300 bytes.
    (None, "s3://docs/p/", {"AWS_SECRET_ACCESS_KEY": "wrong"},
     "error: list s3://docs/p/: list docs/p/: HTTP 403: <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<Error><Code>SignatureDoesNotMatch</Code>"),
    ("deny", "s3://docs/p", {}, "error: list s3://docs/p: list docs/p: HTTP 403: <?xml version=\"1.0\" "
     "encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Access Denied</Message><Padding>xxx"),
    (None, "s3://nosuch", {}, "error: list s3://nosuch: list nosuch/: HTTP 404: <?xml version=\"1.0\" "
     "encoding=\"UTF-8\"?>\n<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist"
     "</Message></Error>\n"),
])
def test_listing_failures_end_the_run(cli, fake_s3, setup, uri, env, expected):
    if setup == "deny":
        fake_s3.deny_listing("docs")
    fake_s3.put("docs", "p/a.txt", "a")
    status, items, err = probe(cli, uri, env=fake_s3.env(**env))
    assert (status, items) == (1, [])
    assert err.startswith(expected)
    if "Padding" in expected or "Signature" in expected:
        assert err.endswith("...\n") and "</Error>" not in err


def test_a_listing_that_is_not_xml_is_a_parse_error(cli, fake_http):
    fake_http.route("GET", "/docs?list-type=2&max-keys=1000", body="<html>oops</html>")
    env = {"AWS_ENDPOINT_URL": fake_http.url, "AWS_ACCESS_KEY_ID": "a", "AWS_SECRET_ACCESS_KEY": "b"}
    status, _, err = probe(cli, "s3://docs", env=env)
    assert status == 1
    assert err == ("error: list s3://docs: parse list response: expected element type <ListBucketResult> "
                   "but have <html>\n")


def test_a_transport_failure_is_a_listing_error(cli):
    env = {"AWS_ACCESS_KEY_ID": "a", "AWS_SECRET_ACCESS_KEY": "b"}
    status, _, err = probe(cli, "s3://docs/x", "http://127.0.0.1:1", env=env)
    assert status == 1
    assert err.startswith('error: list s3://docs/x: list docs/x: Get "http://127.0.0.1:1/docs?list-type=2&'
                          'max-keys=1000&prefix=x": dial tcp 127.0.0.1:1: connect: connection refused')


ENDPOINT_MISSING = ("error: --ingest-dir s3://... needs an endpoint: pass --s3-endpoint or set "
                    "$AWS_ENDPOINT_URL\n")
CREDENTIALS_MISSING = "error: --ingest-dir s3://... needs $AWS_ACCESS_KEY_ID and $AWS_SECRET_ACCESS_KEY\n"


@pytest.mark.parametrize("uri,endpoint,env,expected", [
    ("s3://", "http://127.0.0.1:1", {}, 'error: empty bucket in "s3://"\n'),
    ("s3:///docs", "", {}, 'error: empty bucket in "s3:///docs"\n'),  # the URI is checked first
    ("s3://docs", "", {"AWS_ENDPOINT_URL": ""}, ENDPOINT_MISSING),
    ("s3://docs", "", {"AWS_ENDPOINT_URL": "http://127.0.0.1:1"}, CREDENTIALS_MISSING),
    ("s3://docs", "http://127.0.0.1:1", {"AWS_ACCESS_KEY_ID": "a"}, CREDENTIALS_MISSING),
    ("s3://docs", "http://127.0.0.1:1", {"AWS_SECRET_ACCESS_KEY": "b"}, CREDENTIALS_MISSING),
    ("s3://docs", "http://127.0.0.1:1", {"AWS_ACCESS_KEY_ID": "", "AWS_SECRET_ACCESS_KEY": "b"},
     CREDENTIALS_MISSING),
])
def test_preparation_refusals_exit_2(cli, uri, endpoint, env, expected):
    status, items, err = probe(cli, uri, endpoint, env=env)
    assert (status, items, err) == (2, [], expected)


def test_the_endpoint_flag_wins_over_the_environment(cli, fake_s3):
    fake_s3.put("docs", "a.txt", "a")
    env = fake_s3.env(AWS_ENDPOINT_URL="http://127.0.0.1:1")
    status, items, _ = probe(cli, "s3://docs", fake_s3.url + "//", env=env)
    assert status == 0 and [i["id"] for i in items] == ["a.txt"]
