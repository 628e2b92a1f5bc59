"""The S3 object source against a real S3-compatible store (s3rver): its own ListObjectsV2 XML, its own
continuation tokens, its own key decoding and ETags."""
import hashlib
import json
import subprocess

import pytest

from conftest import BINARY

PROBE = BINARY.parent / "s3_probe"
BULK = [f"bulk/{i:04d}.txt" for i in range(1003)]
SPECIAL = {
    "mixed/a b.txt": "space",
    "mixed/c+d=e.md": "plus and equals",
    "mixed/çà ñ/ü.txt": "non-ASCII letters",
    "mixed/empty.txt": "",
    "mixed/report.pdf": "%PDF-1.4",
    "mixed/sub/": "",
}


@pytest.fixture(scope="module")
def store(s3rver):
    s3rver.put_many("docs", {key: key for key in BULK})
    s3rver.put_many("docs", SPECIAL)
    return s3rver


def probe(cli, uri, env, fetch=False):
    assert PROBE.exists(), f"build the test helper first: {PROBE} is missing"
    args = [str(PROBE), uri, ""] + (["--fetch"] if fetch else [])
    done = subprocess.run(args, env={**cli.env, **env}, cwd=str(cli.cwd), capture_output=True, timeout=120)
    return done.returncode, [json.loads(line) for line in done.stdout.decode().splitlines()], done.stderr.decode()


def test_more_than_a_page_of_keys_through_real_continuation_tokens(cli, store):
    status, items, err = probe(cli, "s3://docs/bulk/", store.env())
    assert (status, err) == (0, "")
    assert [item["id"] for item in items] == BULK
    assert items[0]["change_tag"] == '"' + hashlib.md5(BULK[0].encode()).hexdigest() + '"'
    # The store really paged: its second request carried the token it handed out.
    assert "continuation-token=" in store.log()


def test_special_keys_are_fetched_and_signed_as_the_store_expects(cli, store):
    status, items, err = probe(cli, "s3://docs/mixed/", store.env(), fetch=True)
    assert (status, err) == (0, "")
    by_id = {item["id"]: item for item in items}
    assert sorted(by_id) == sorted(k for k in SPECIAL if k != "mixed/sub/")
    for key, text in SPECIAL.items():
        if key.endswith(".pdf") or key.endswith("/"):
            continue
        assert by_id[key].get("text") == text, by_id[key]
    assert by_id["mixed/report.pdf"]["error"] == "PDF support not yet implemented — pre-convert with pdftotext first"


def test_the_store_refuses_an_unknown_access_key(cli, store):
    # s3rver reads the credential of a SigV4 Authorization header but does not recompute the signature (the
    # recording fake store does that); an account it does not know is refused.
    status, items, err = probe(cli, "s3://docs/mixed/", store.env(AWS_ACCESS_KEY_ID="NOT-S3RVER"))
    assert (status, items) == (1, [])
    assert err.startswith("error: list s3://docs/mixed/: list docs/mixed/: HTTP 403: ")
    assert "<Code>InvalidAccessKeyId</Code>" in err


@pytest.mark.parametrize("profile,status", [("ingest", 0), (None, 1)])
def test_credentials_from_a_profile_file(cli, store, profile, status):
    # The store's account lives in the shared credentials file under [ingest]; [default] holds one the store
    # does not know, so only the profile that AWS_PROFILE names gets in.
    aws = cli.home / ".aws"
    aws.mkdir()
    (aws / "credentials").write_text(
        "[default]\naws_access_key_id = NOT-S3RVER\naws_secret_access_key = x\n\n"
        "[ingest]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n")
    (aws / "config").write_text("[profile ingest]\nregion = us-east-1\n")
    env = {"AWS_ENDPOINT_URL": store.url, "AWS_PROFILE": profile}
    code, items, err = probe(cli, "s3://docs/mixed/", {k: v for k, v in env.items() if v}, fetch=True)
    assert code == status, err
    if status == 0:
        assert err == ""
        assert {item["id"]: item.get("text") for item in items}["mixed/a b.txt"] == "space"
    else:
        assert "<Code>InvalidAccessKeyId</Code>" in err


def test_bulk_ingest_from_the_store(cli, store, fake_http):
    fake_http.route("POST", "/v1/wield/c/batch?tier=precision", body={"documents": [{"doc_id": "d"}]})
    done = cli.run("answers", "c", "--ingest-dir", "s3://docs/mixed/", "--target", fake_http.url, "--quiet",
                   env={"TAMLO_API_KEY": "k", **store.env()})
    assert done.returncode == 0, done.stderr.decode()
    posted = [json.loads(r.body)["documents"][0] for r in fake_http.requests]
    # Byte order of the keys; the empty object is done without a post, the PDF skipped quietly.
    assert [(d["name"], d["text"]) for d in posted] == [
        ("mixed/a b.txt", "space"), ("mixed/c+d=e.md", "plus and equals"),
        ("mixed/çà ñ/ü.txt", "non-ASCII letters")]
    assert done.stdout == b'{"doc_id":"d"}\n' * 3
