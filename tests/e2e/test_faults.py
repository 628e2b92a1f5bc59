"""Faults a user's machine produces: a full disk, a file-size limit, a standard output that cannot be
written, concurrent configuration writers, a planted symbolic link and key bytes no header can carry.
Each run must lose nothing and claim nothing false."""
import json
import os
import resource
import stat
import subprocess
import time
from pathlib import Path

import pytest
from conftest import BINARY
from fakes.grpc_fake import embed_response

EMBED_PROGRESS = ".tamlo-embed-progress.json"
ANSWERS_PROGRESS = ".tamlo-answers-progress.json"
BATCH = "/v1/wield/c/batch"
NO_SPACE = "no space left on device"


def run_limited(cli, *args, fsize=None, stdout=subprocess.PIPE, close_stdout=False, env=None, cwd=None):
    """Runs the program with a file-size limit (ulimit -f, in bytes) and/or standard output closed."""
    def setup():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if close_stdout:
            os.close(1)

    full_env = dict(cli.env)
    full_env.update(env or {})
    return subprocess.run([str(BINARY), *map(str, args)], cwd=str(cwd or cli.cwd), env=full_env,
                          stdout=stdout, stderr=subprocess.PIPE, preexec_fn=setup, timeout=60)


class SmallDisk:
    """A 256 KiB tmpfs that a test fills up and frees again."""

    def __init__(self, path):
        self.path = path
        self._filler = path / ".filler"

    def fill(self):
        with open(self._filler, "ab", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass

    def free(self):
        self._filler.unlink(missing_ok=True)


@pytest.fixture
def small_disk(tmp_path):
    path = tmp_path / "small"
    path.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(path)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
    yield SmallDisk(path)
    subprocess.run(["umount", "-l", str(path)], check=True)


def write_files(root, names):
    for name in names:
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(name)


def by_length(request):
    n = len(request.texts[0].encode())
    return embed_response([[float(n), 0.5]], dim=2, tokens=n)


def jsonl_files(path):
    return [json.loads(line)["file"] for line in Path(path).read_bytes().splitlines()]


def sent_names(fake):
    return [json.loads(r.body)["documents"][0]["name"] for r in fake.requests if r.method == "POST"]


def echo(request):
    (doc,) = json.loads(request.body)["documents"]
    return 200, {"documents": [{"doc_id": "d-" + doc["name"]}]}, {}


# ---- bad key bytes -------------------------------------------------------------------------------------------


@pytest.mark.parametrize("key", ["abc\ndef", "abc\x01def", "abc\x7fdef", "abcédef"])
@pytest.mark.parametrize("mode", ["text", "dir"])
def test_a_key_grpc_cannot_carry_is_refused_before_dialling(cli, fake_grpc, key, mode):
    write_files(cli.cwd, ["corpus/a.txt"])
    args = ["--text", "hi"] if mode == "text" else ["--dir", "corpus"]
    r = cli.run("embed", "--target", fake_grpc.address, *args, env={"TAMLO_API_KEY": key})
    where = f"connect to {fake_grpc.address}" if mode == "text" else "connect"
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.decode().endswith(f'error: {where}: invalid header field value for "authorization"\n')
    assert fake_grpc.calls == []


def test_a_key_with_a_line_break_is_refused_on_http_too(cli, fake_http):
    fake_http.route("POST", "/v1/embed", body={"dim": 1})
    r = cli.run("embed", "--text", "hi", "--target", fake_http.url, env={"TAMLO_API_KEY": "abc\ndef"})
    assert (r.returncode, r.stdout) == (1, b"")
    assert b'invalid header field value for "Authorization"' in r.stderr
    assert fake_http.requests == []


# ---- disk full -------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("stop", ["cap", "failed call"])
def test_embed_dir_on_a_full_disk_reports_the_lost_save_and_resume_repeats_nothing(cli, fake_grpc, small_disk,
                                                                                    tmp_path, stop):
    corpus = tmp_path / "corpus"
    write_files(corpus, ["a.txt", "b.txt", "c.txt", "d.txt"])
    output = tmp_path / "out.jsonl"
    output.write_text('{"file":"earlier"}\n')

    def failing_on_c(request):
        if request.texts[0] == "c.txt":
            raise RuntimeError("engine fault")
        return by_length(request)

    fake_grpc.answer_with(by_length if stop == "cap" else failing_on_c)
    extra = ["--max-tokens", "10"] if stop == "cap" else []
    small_disk.fill()
    r = cli.run("embed", "--target", fake_grpc.address, "--dir", corpus, "--output", output, "--quiet", *extra,
                env={"TAMLO_API_KEY": "k"}, cwd=small_disk.path)
    assert r.returncode == 1
    assert f"warning: save progress: write {EMBED_PROGRESS}: {NO_SPACE}".encode() in r.stderr
    assert b"lines were taken back out of " + str(output).encode() in r.stderr
    assert jsonl_files(output) == ["earlier"]  # the output agrees with the progress file: this run left nothing
    assert not (small_disk.path / EMBED_PROGRESS).exists()

    small_disk.free()
    fake_grpc.answer_with(by_length)
    r = cli.run("embed", "--target", fake_grpc.address, "--dir", corpus, "--output", output, "--quiet", "--resume",
                env={"TAMLO_API_KEY": "k"}, cwd=small_disk.path)
    assert r.returncode == 0, r.stderr
    assert jsonl_files(output) == ["earlier"] + [str(corpus / n) for n in ("a.txt", "b.txt", "c.txt", "d.txt")]


@pytest.mark.parametrize("full_from", ["start", "first post"])
def test_bulk_ingest_on_a_full_disk_stops_and_resume_reposts_nothing_it_recorded(cli, fake_http, small_disk,
                                                                                 tmp_path, full_from):
    docs = tmp_path / "docs"
    write_files(docs, ["a.txt", "b.txt", "c.txt"])

    filled = []

    def filling(request):
        if not filled:  # the disk fills while the first post is answered
            small_disk.fill()
            filled.append(True)
            time.sleep(0.05)  # a post that takes a while, so the progress save after it is due
        return echo(request)

    if full_from == "start":
        small_disk.fill()
    fake_http.route("POST", BATCH, handler=filling if full_from == "first post" else echo)
    r = cli.run("answers", "c", "--ingest-dir", docs, "--target", fake_http.url, env={"TAMLO_API_KEY": "k"},
                cwd=small_disk.path)
    assert r.returncode == 1
    assert r.stderr.decode().endswith(f"error: save progress: write {ANSWERS_PROGRESS}: {NO_SPACE}\n")
    assert b"progress kept" not in r.stderr and b"Done:" not in r.stderr
    first = sent_names(fake_http)
    assert first == ([] if full_from == "start" else [str(docs / "a.txt")])

    small_disk.free()
    del fake_http.requests[:]
    r = cli.run("answers", "c", "--ingest-dir", docs, "--target", fake_http.url, "--resume",
                env={"TAMLO_API_KEY": "k"}, cwd=small_disk.path)
    assert r.returncode == 0, r.stderr
    # The answer that came as the disk filled still found room in the marks file, so nothing is posted twice.
    due = ["a.txt", "b.txt", "c.txt"] if full_from == "start" else ["b.txt", "c.txt"]
    assert sent_names(fake_http) == [str(docs / n) for n in due]
    assert len(r.stdout.splitlines()) == len(due)


def test_a_skipped_list_that_cannot_be_written_is_not_claimed(cli, fake_http):
    write_files(cli.cwd, ["docs/big.txt", "docs/s.txt"])
    (cli.cwd / "docs" / "big.txt").write_text("b" * 100)
    (cli.cwd / "skipped-large.txt").mkdir()  # the file cannot replace a folder
    fake_http.route("POST", BATCH, handler=echo)
    r = cli.run("answers", "c", "--ingest-dir", "docs", "--target", fake_http.url, "--max-doc-bytes", "50",
                env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 1
    err = r.stderr.decode()
    assert "warning: rename skipped-large.txt: is a directory" in err
    assert "were skipped (skipped-large.txt not written)" in err and "listed in" not in err


# ---- the file-size limit --------------------------------------------------------------------------------------


def test_embed_dir_past_the_file_size_limit_ends_on_whole_lines_with_progress_saved(cli, fake_grpc):
    names = [f"corpus/{c}.txt" for c in "abcd"]
    write_files(cli.cwd, names)
    fake_grpc.answer_with(by_length)
    r = run_limited(cli, "embed", "--target", fake_grpc.address, "--dir", "corpus", "--quiet", fsize=200,
                    env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 1, r.stderr
    assert r.stderr.decode().endswith("error: write output: write embeddings.jsonl: file too large\n")
    written = jsonl_files(cli.cwd / "embeddings.jsonl")
    assert written == names[:len(written)] and written
    assert sorted(json.loads((cli.cwd / EMBED_PROGRESS).read_text())["completed"]) == written

    r = cli.run("embed", "--target", fake_grpc.address, "--dir", "corpus", "--quiet", "--resume",
                env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 0, r.stderr
    assert jsonl_files(cli.cwd / "embeddings.jsonl") == names


def test_config_set_past_the_file_size_limit_leaves_no_temporary_file(cli):
    assert cli.run("config", "set", "default.model", "pro").returncode == 0
    before = cli.config_file.read_bytes()
    r = run_limited(cli, "config", "set", "default.target", "edge", fsize=0)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.decode() == f"error: write config: write {cli.config_file}: file too large\n"
    assert cli.config_file.read_bytes() == before
    assert sorted(p.name for p in cli.config_file.parent.iterdir()) == ["config.toml"]


def test_auth_init_that_cannot_write_every_file_keeps_the_earlier_set(cli, fake_http, cert_issuer):
    folder = cli.home / ".tamlo"
    folder.mkdir(mode=0o700)
    for name in ("client.key", "client.crt", "istrel-ca.crt"):
        (folder / name).write_text(f"old {name}")
        (folder / name).chmod(0o600)
    # Room for the key, not for the certificate.
    r = run_limited(cli, "auth", "init", "--control-url", fake_http.url, "--api-key", "k-1", fsize=300)
    assert r.returncode == 1
    assert b"file too large" in r.stderr
    assert {p.name: p.read_text() for p in folder.iterdir()} == {
        name: f"old {name}" for name in ("client.key", "client.crt", "istrel-ca.crt")}


# ---- concurrent configuration writers ------------------------------------------------------------------------


def test_concurrent_config_writers_lose_no_update(cli):
    writers = [["config", "appliance", "--url", "http://box:8080", "--key", "k-box", "--no-default"],
               ["config", "set", "default.model", "ultra"],
               ["config", "set", "default.target", "edge"]]
    for _ in range(10):
        cli.config_file.unlink(missing_ok=True)
        procs = [cli.popen(*writers[i % len(writers)]) for i in range(20)]
        assert [p.wait(timeout=60) for p in procs] == [0] * 20
        text = cli.config_file.read_text()
        for expected in ('"http://box:8080"', '"k-box"', 'model = "ultra"', 'target = "edge"'):
            assert expected in text, text
        for p in procs:
            p.stdout.close()
            p.stderr.close()


# ---- standard output that cannot be written --------------------------------------------------------------------


@pytest.fixture
def services(fake_http, fake_grpc):
    fake_http.route("POST", "/v1/embed", body={"dim": 2, "model": "x"})
    fake_http.route("POST", "/v1/wield/c/query", body={"chunks": []})
    fake_http.route("POST", "/v1/quality/ndcg", body={"queries": [], "mean_ndcg_at_k": 0.5})
    fake_grpc.answer_with(by_length)
    return fake_http, fake_grpc


@pytest.mark.parametrize("command", [
    ["version"],
    ["help"],
    ["config", "show"],
    ["embed", "--text", "hi", "--target", "{http}"],
    ["embed", "--text", "hi", "--target", "{grpc}"],
    ["answers", "c", "--query", "q", "--target", "{http}"],
    ["quality", "score", "--file", "rows.tsv", "--target", "{http}"],
])
@pytest.mark.parametrize("output", ["/dev/full", "closed"])
def test_a_failed_write_to_stdout_fails_the_command(cli, services, command, output):
    http, grpc_ = services
    (cli.cwd / "rows.tsv").write_text("Query\tPassage\tRelevance\nq\tp\t1\n")
    args = [a.format(http=http.url, grpc=grpc_.address) for a in command]
    if output == "closed":
        r = run_limited(cli, *args, close_stdout=True, env={"TAMLO_API_KEY": "k"})
        reason = "bad file descriptor"
    else:
        with open("/dev/full", "wb") as full:
            r = run_limited(cli, *args, stdout=full, env={"TAMLO_API_KEY": "k"})
        reason = NO_SPACE
    assert r.returncode == 1
    assert r.stderr.decode().endswith(f"error: write stdout: {reason}\n")


def test_bulk_ingest_with_stdout_closed_stops_and_resume_prints_every_line(cli, fake_http):
    write_files(cli.cwd, ["docs/a.txt", "docs/b.txt"])
    fake_http.route("POST", BATCH, handler=echo)
    r = run_limited(cli, "answers", "c", "--ingest-dir", "docs", "--target", fake_http.url, "--quiet",
                    close_stdout=True, env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 1
    assert r.stderr.decode() == "error: write stdout: bad file descriptor\n"
    assert sent_names(fake_http) == ["docs/a.txt"]

    r = cli.run("answers", "c", "--ingest-dir", "docs", "--target", fake_http.url, "--quiet", "--resume",
                env={"TAMLO_API_KEY": "k"})
    assert r.returncode == 0, r.stderr
    # The document whose line was lost is posted again, so that its line reaches the caller.
    assert [json.loads(line)["doc_id"] for line in r.stdout.splitlines()] == ["d-docs/a.txt", "d-docs/b.txt"]


# ---- a planted symbolic link ---------------------------------------------------------------------------------


def embed_capped(cli, fake_http, fake_grpc):
    fake_grpc.answer_with(by_length)
    return cli.run("embed", "--target", fake_grpc.address, "--dir", "corpus", "--max-tokens", "1", "--quiet",
                   env={"TAMLO_API_KEY": "k"})


def ingest_capped(cli, fake_http, fake_grpc):
    fake_http.route("POST", BATCH, handler=echo)
    return cli.run("answers", "c", "--ingest-dir", "corpus", "--target", fake_http.url, "--max-docs", "1",
                   "--quiet", env={"TAMLO_API_KEY": "k"})


def ingest_skipping(cli, fake_http, fake_grpc):
    fake_http.route("POST", BATCH, handler=echo)
    return cli.run("answers", "c", "--ingest-dir", "corpus", "--target", fake_http.url, "--max-doc-bytes", "1",
                   "--quiet", env={"TAMLO_API_KEY": "k"})


@pytest.mark.parametrize("planted,run", [
    (EMBED_PROGRESS, embed_capped),
    ("embeddings.jsonl", embed_capped),
    (ANSWERS_PROGRESS, ingest_capped),
    ("skipped-large.txt", ingest_skipping),
])
def test_a_planted_link_is_replaced_never_written_through(cli, fake_http, fake_grpc, tmp_path, planted, run):
    write_files(cli.cwd, ["corpus/a.txt", "corpus/b.txt"])
    victim = tmp_path / "victim"
    victim.write_text("precious")
    victim.chmod(0o600)
    os.symlink(victim, cli.cwd / planted)

    r = run(cli, fake_http, fake_grpc)
    assert r.returncode == 0, r.stderr
    assert victim.read_text() == "precious"
    assert stat.S_ISREG(os.lstat(cli.cwd / planted).st_mode)
    assert (cli.cwd / planted).read_text() != ""


def test_the_config_file_keeps_following_its_link(cli, tmp_path):
    real = tmp_path / "dotfiles" / "config.toml"
    real.parent.mkdir()
    real.write_text("")
    (cli.home / ".tamlo").mkdir()
    os.symlink(real, cli.config_file)
    assert cli.run("config", "set", "default.model", "pro").returncode == 0
    assert os.path.islink(cli.config_file)
    assert 'model = "pro"' in real.read_text()
