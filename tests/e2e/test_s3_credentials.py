"""Where the S3 source finds its account when AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not both set:
a session token, the shared credentials and config files with their profiles, and web identity through STS,
renewed before it expires. Every request reaches the recording store, which checks each signature (and
session token) with botocore; the STS fake checks the parameters of each call."""
import json
from pathlib import Path

import pytest

from fakes.s3_fake import FakeS3
from test_s3_source import CREDENTIALS_MISSING, probe

TOKEN = "FwoGZXIvYXdzEenv//token+/="


def authorizations(store):
    """(access key, region) of the scope of every request the store saw."""
    return [tuple(r.headers["authorization"].split("Credential=")[1].split("/")[0:3:2]) for r in store.requests]


@pytest.mark.parametrize("sent,status", [(TOKEN, 0), ("FwoG-another-token", 1), (None, 1)],
                         ids=["its-token", "another-token", "no-token"])
def test_a_session_token_from_the_environment_is_sent_and_signed(cli, sent, status):
    store = FakeS3(access_key="ASIAENVTEMP", session_token=TOKEN)
    try:
        store.put("docs", "a.txt", "alpha")
        code, items, err = probe(cli, "s3://docs", env=store.env(AWS_SESSION_TOKEN=sent), fetch=True)
        assert code == status, err
        assert [r.headers.get("x-amz-security-token") for r in store.requests] == [sent] * len(store.requests)
        if status == 0:
            assert items == [{"id": "a.txt", "name": "a.txt", "change_tag": items[0]["change_tag"], "bytes": 5,
                              "sha256": items[0]["sha256"], "text": "alpha"}]
            assert len(store.requests) == 2 and store.rejected == []
        else:
            assert err.startswith("error: list s3://docs: list docs/: HTTP 403: ")
    finally:
        store.close()


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


ACCOUNT = "[{section}]\naws_access_key_id = {key}\naws_secret_access_key = {secret}\n"


@pytest.mark.parametrize("case", [
    # (credentials file, config file, environment); "{key}" "{secret}" "{token}" are the store's account,
    # "@" the test's HOME.
    dict(name="default profile with a session token, region from the config file",
         credentials=ACCOUNT.format(section="default", key="{key}", secret="{secret}") + "aws_session_token = {token}\n",
         config="[default]\nregion = eu-west-1\n", env={}),
    dict(name="AWS_PROFILE picks [dev] and [profile dev]",
         credentials=ACCOUNT.format(section="default", key="WRONG", secret="wrong") +
         ACCOUNT.format(section="dev", key="{key}", secret="{secret}") + "aws_session_token={token}\n",
         config="[default]\nregion = us-east-1\n[profile dev]\nregion = eu-west-1\n", env={"AWS_PROFILE": "dev"}),
    dict(name="keys in the config file named by AWS_CONFIG_FILE",
         credentials="", config=ACCOUNT.format(section="profile ci", key="{key}", secret="{secret}") +
         "aws_session_token = {token}\nregion = eu-west-1\n",
         env={"AWS_PROFILE": "ci", "AWS_CONFIG_FILE": "@/elsewhere/config"}),
    dict(name="AWS_SHARED_CREDENTIALS_FILE, and AWS_DEFAULT_REGION over the profile's region",
         credentials=ACCOUNT.format(section="default", key="{key}", secret="{secret}") +
         "aws_session_token = {token}\nregion = us-west-2\n",
         config="", env={"AWS_SHARED_CREDENTIALS_FILE": "@/elsewhere/credentials", "AWS_DEFAULT_REGION": "eu-west-1"}),
], ids=lambda c: c["name"])
def test_credentials_and_region_from_the_shared_files(cli, case):
    store = FakeS3(access_key="ASIAPROFILE", secret_key="profile/Secret+", region="eu-west-1",
                   session_token="FwoGprofile/token=")
    try:
        store.put("docs", "p/a.txt", "alpha")
        fill = {"key": store.access_key, "secret": store.secret_key, "token": store.session_token}
        env = {name: value.replace("@", str(cli.home)) for name, value in case["env"].items()}
        credentials = env.get("AWS_SHARED_CREDENTIALS_FILE", str(cli.home / ".aws" / "credentials"))
        config = env.get("AWS_CONFIG_FILE", str(cli.home / ".aws" / "config"))
        if case["credentials"]:
            write(Path(credentials), case["credentials"].format(**fill))
        if case["config"]:
            write(Path(config), case["config"].format(**fill))

        code, items, err = probe(cli, "s3://docs/p/", env={"AWS_ENDPOINT_URL": store.url, **env}, fetch=True)

        assert (code, err) == (0, "")
        assert [item["text"] for item in items] == ["alpha"]
        assert store.rejected == []
        assert authorizations(store) == [("ASIAPROFILE", "eu-west-1")] * 2
    finally:
        store.close()


def test_keys_in_the_environment_win_over_every_other_source(cli, fake_s3, fake_sts, tmp_path):
    write(cli.home / ".aws" / "credentials", ACCOUNT.format(section="default", key="WRONG", secret="wrong"))
    token_file = write(tmp_path / "token", fake_sts.token)
    env = fake_s3.env(AWS_WEB_IDENTITY_TOKEN_FILE=token_file, AWS_ROLE_ARN=fake_sts.role_arn,
                      AWS_ENDPOINT_URL_STS=fake_sts.url)
    fake_s3.put("docs", "a.txt", "a")
    code, _, err = probe(cli, "s3://docs", env=env)
    assert (code, err) == (0, "")
    assert fake_sts.calls == [] and fake_s3.rejected == []


@pytest.mark.parametrize("credentials,env", [
    ("", {"AWS_SESSION_TOKEN": TOKEN}),  # a token is no use without keys
    ("", {"AWS_ACCESS_KEY_ID": "AKID", "AWS_SESSION_TOKEN": TOKEN}),
    ("[default]\naws_access_key_id = AKID\n", {}),  # half a profile
    (ACCOUNT.format(section="dev", key="AKID", secret="s"), {}),  # not the profile in use
    (ACCOUNT.format(section="default", key="AKID", secret="s"), {"AWS_PROFILE": "nosuch"}),
    ("", {"AWS_ROLE_ARN": "arn:aws:iam::1:role/r"}),  # a role without a token file
])
def test_nothing_found_is_still_the_same_usage_error(cli, credentials, env):
    if credentials:
        write(cli.home / ".aws" / "credentials", credentials)
    code, items, err = probe(cli, "s3://docs", "http://127.0.0.1:1", env=env)
    assert (code, items, err) == (2, [], CREDENTIALS_MISSING)


def web_identity_env(fake_s3, fake_sts, token_file, how):
    if how == "environment":
        env = {"AWS_WEB_IDENTITY_TOKEN_FILE": token_file, "AWS_ROLE_ARN": fake_sts.role_arn,
               "AWS_ROLE_SESSION_NAME": "ingest-run-7"}
    else:
        env = {"AWS_PROFILE": "pod"}
    return {"AWS_ENDPOINT_URL": fake_s3.url, "AWS_REGION": fake_s3.region, "AWS_ENDPOINT_URL_STS": fake_sts.url,
            **env}


@pytest.mark.parametrize("how", ["environment", "profile"])
def test_web_identity_is_exchanged_at_sts_once(cli, fake_s3, fake_sts, tmp_path, how):
    fake_s3.region = "eu-central-1"
    fake_sts.issue_to(fake_s3)
    token_file = write(tmp_path / "token", fake_sts.token + "\n")
    write(cli.home / ".aws" / "config", f"[profile pod]\nrole_arn = {fake_sts.role_arn}\n"
          f"web_identity_token_file = {token_file}\nrole_session_name = ingest-run-7\n")
    for i in range(3):
        fake_s3.put("docs", f"d/{i}.txt", f"doc {i}")

    code, items, err = probe(cli, "s3://docs/d/", env=web_identity_env(fake_s3, fake_sts, token_file, how),
                             fetch=True)

    assert (code, err) == (0, "")
    assert [item["text"] for item in items] == ["doc 0", "doc 1", "doc 2"]
    assert [(c.method, c.params, c.status) for c in fake_sts.calls] == [("POST", {
        "Action": "AssumeRoleWithWebIdentity", "RoleArn": fake_sts.role_arn, "RoleSessionName": "ingest-run-7",
        "Version": "2011-06-15", "WebIdentityToken": fake_sts.token}, 200)]
    ((access, _, token),) = fake_sts.issued
    assert authorizations(fake_s3) == [(access, "eu-central-1")] * 4
    assert {r.headers["x-amz-security-token"] for r in fake_s3.requests} == {token}
    assert fake_s3.rejected == []


@pytest.mark.parametrize("lifetime", [3600, 60], ids=["long-lived", "expiring-within-the-margin"])
def test_web_identity_credentials_are_renewed_before_they_expire(cli, fake_s3, fake_sts, fake_http, tmp_path,
                                                                 lifetime):
    # Credentials closer to their expiration than the renewal margin (minutes) are renewed before the next
    # request: with a 60-second lifetime every request asks STS first, from whichever worker thread sends it.
    fake_sts.lifetime = lifetime
    fake_sts.issue_to(fake_s3)
    token_file = write(tmp_path / "token", fake_sts.token)
    docs = {f"d/{i:02d}.txt": f"doc {i}" for i in range(12)}
    for key, text in docs.items():
        fake_s3.put("docs", key, text)
    fake_http.route("POST", "/v1/wield/c/batch?tier=precision", body={"documents": [{"doc_id": "d"}]})
    env = {"TAMLO_API_KEY": "k", "AWS_ENDPOINT_URL": fake_s3.url, "AWS_WEB_IDENTITY_TOKEN_FILE": token_file,
           "AWS_ROLE_ARN": fake_sts.role_arn, "AWS_ENDPOINT_URL_STS": fake_sts.url}

    done = cli.run("answers", "c", "--ingest-dir", "s3://docs/d/", "--target", fake_http.url, "--quiet",
                   "--jobs", "4", env=env)

    assert done.returncode == 0, done.stderr.decode()
    assert sorted(json.loads(r.body)["documents"][0]["text"] for r in fake_http.requests) == sorted(docs.values())
    assert fake_s3.rejected == [] and len(fake_s3.requests) == 1 + len(docs)
    used = [access for access, _ in authorizations(fake_s3)]
    issued = [access for access, _, _ in fake_sts.issued]
    if lifetime == 3600:
        assert len(issued) == 1 and set(used) == set(issued)
    else:
        # One renewal per request, none shared: each request went out with the credentials fetched for it.
        assert len(issued) == len(fake_s3.requests) and sorted(used) == sorted(issued)
    # A generated session name, the same on every call of the run.
    assert len({c.params["RoleSessionName"] for c in fake_sts.calls}) == 1
    assert fake_sts.calls[0].params["RoleSessionName"].startswith("tamlo-cli-")


@pytest.mark.parametrize("problem,expected", [
    ("wrong-token", "assume role with web identity: HTTP 400: <ErrorResponse xmlns=\"https://sts.amazonaws.com/"
                    "doc/2011-06-15/\"><Error><Type>Sender</Type><Code>InvalidIdentityToken</Code>"),
    ("wrong-role", "assume role with web identity: HTTP 403: <ErrorResponse xmlns=\"https://sts.amazonaws.com/"
                   "doc/2011-06-15/\"><Error><Type>Sender</Type><Code>AccessDenied</Code>"),
    ("no-token-file", "assume role with web identity: open {token_file}.gone: no such file or directory\n"),
    ("no-sts", "assume role with web identity: Post \"http://127.0.0.1:1/\": dial tcp 127.0.0.1:1: connect: "
               "connection refused\n"),
])
def test_a_failed_exchange_is_a_listing_error_that_shows_no_secret(cli, fake_s3, fake_sts, tmp_path, problem,
                                                                    expected):
    token_file = write(tmp_path / "token", fake_sts.token)
    env = {"AWS_ENDPOINT_URL": fake_s3.url, "AWS_WEB_IDENTITY_TOKEN_FILE": token_file,
           "AWS_ROLE_ARN": fake_sts.role_arn, "AWS_ENDPOINT_URL_STS": fake_sts.url}
    if problem == "wrong-token":
        fake_sts.token = "another-token"
    elif problem == "wrong-role":
        fake_sts.role_arn = "arn:aws:iam::123456789012:role/other"
    elif problem == "no-token-file":
        env["AWS_WEB_IDENTITY_TOKEN_FILE"] = token_file + ".gone"
    else:
        env["AWS_ENDPOINT_URL_STS"] = "http://127.0.0.1:1"

    code, items, err = probe(cli, "s3://docs/p/", env=env)

    assert (code, items) == (1, [])
    assert err.startswith("error: list s3://docs/p/: list docs/p/: " + expected.format(token_file=token_file))
    assert "eyJ" not in err  # the web identity token
    assert fake_s3.requests == []
