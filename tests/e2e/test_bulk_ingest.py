"""answers --ingest-dir: bulk ingest of a local folder against the programmable HTTP service.

Request and output bytes, progress and resume, shards, caps, retries (one test really sleeps through the
2-second back-off), asynchronous jobs polled every second, and Ctrl-C mid-run.
"""
import json
import os
import signal
import stat
import threading
import time
import zlib

import pytest

BATCH = "/v1/wield/c/batch"
PROGRESS = ".tamlo-answers-progress.json"
DIM, YELLOW, GREEN, RESET = "\x1b[2m", "\x1b[33m", "\x1b[32m", "\x1b[0m"
INTERRUPTED = f"\n{YELLOW}interrupted — progress saved to {PROGRESS} (use --resume){RESET}\n".encode()


def ingest(cli, fake, *args, cwd=None):
    return cli.run("answers", "c", "--ingest-dir", *args, "--target", fake.url,
                   env={"TAMLO_API_KEY": "k-1"}, cwd=cwd)


def ingest_process(cli, fake, *args):
    return cli.popen("answers", "c", "--ingest-dir", *args, "--target", fake.url, env={"TAMLO_API_KEY": "k-1"})


def sent_doc(request):
    (doc,) = json.loads(request.body)["documents"]
    return doc


def posted(fake):
    return [sent_doc(r)["name"] for r in fake.requests if r.method == "POST"]


def echo(request):
    """A batch answer naming the posted document."""
    return 200, {"documents": [{"doc_id": "d-" + sent_doc(request)["name"], "name": sent_doc(request)["name"]}]}, {}


def by_name(answers):
    """A batch handler answering per document name (the base name), echoing the rest."""
    def handler(request):
        base = sent_doc(request)["name"].rsplit("/", 1)[-1]
        return answers[base](request) if base in answers else echo(request)
    return handler


def files(root, contents):
    for name, data in contents.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else data.encode())


def progress(cwd):
    return json.loads((cwd / PROGRESS).read_text())["completed"]


def ok(done, queued):
    return f"{GREEN}✓ ingested batch of 1 — {done}/{queued} done{RESET}\n"


def done(n, corpus="c"):
    return f"\n{GREEN}Done: {n} documents ingested → corpus \"{corpus}\"{RESET}\n"


def not_done(n, total):
    return f"{YELLOW}{n} of {total} documents are not ingested yet; progress kept in {PROGRESS} (use --resume){RESET}\n"


def test_a_pass_posts_each_document_and_echoes_each_result(cli, fake_http):
    files(cli.cwd / "docs", {
        "a.txt": "alpha <1>",
        "blank.txt": " \t\n\u3000\n",  # white space only, an ideographic space included
        "img.png": "not selected",
        ".hidden.txt": "not selected",
        "nul.txt": b"x\x00y\x00",
        "report.pdf": "%PDF-1.4",
        "sub/c.md": "gamma",
    })
    # Spacing, member order and number spellings of the service are normalised on standard output.
    fake_http.route("POST", BATCH, handler=lambda req: (200, (
        '{ "documents" : [ { "name" : "%s", "chunk_count" : 2.0, "score" : 1e21, "tiny" : 0.0000001, '
        '"html" : "<b>&" } ], "ignored" : true }' % sent_doc(req)["name"]), {}))

    r = ingest(cli, fake_http, "docs")
    assert r.returncode == 0, r.stderr
    paths = {r.path for r in fake_http.requests}
    assert paths == {"/v1/wield/c/batch?tier=precision"}
    assert {(r.headers["authorization"], r.headers["content-type"]) for r in fake_http.requests} == {
        ("Bearer k-1", "application/json")}
    assert [r.body for r in fake_http.requests] == [
        b'{"documents":[{"name":"docs/a.txt","text":"alpha \\u003c1\\u003e"}]}',
        b'{"documents":[{"name":"docs/nul.txt","text":"xy"}]}',
        b'{"documents":[{"name":"docs/sub/c.md","text":"gamma"}]}',
    ]
    assert r.stdout.decode().splitlines() == [
        '{"chunk_count":2,"html":"\\u003cb\\u003e\\u0026","name":"%s","score":1e+21,"tiny":1e-7}' % name
        for name in ("docs/a.txt", "docs/nul.txt", "docs/sub/c.md")]
    assert r.stderr.decode() == (
        ok(1, 1)
        + f"{DIM}  skip: docs/report.pdf (PDF support not yet implemented (file: docs/report.pdf)){RESET}\n"
        + ok(2, 2) + ok(3, 3) + done(3)
        + f"{DIM}stripped NUL bytes from 1 documents (the server cannot store them){RESET}\n"
        + not_done(1, 5))
    # The blank file counts as done without being posted; the PDF stays due.
    saved = progress(cli.cwd)
    assert sorted(saved) == ["docs/a.txt", "docs/blank.txt", "docs/nul.txt", "docs/sub/c.md"]
    assert all(len(tag) == 16 for tag in saved.values())
    assert stat.S_IMODE((cli.cwd / PROGRESS).stat().st_mode) == 0o644

    # --resume skips what is unchanged and posts a touched file again.
    stamp = (cli.cwd / "docs/a.txt").stat().st_mtime_ns
    os.utime(cli.cwd / "docs/a.txt", ns=(stamp + 10**9, stamp + 10**9))
    del fake_http.requests[:]
    r = ingest(cli, fake_http, "docs", "--resume", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert posted(fake_http) == ["docs/a.txt"]
    assert progress(cli.cwd)["docs/a.txt"] != saved["docs/a.txt"]

    # Once nothing is left the progress file goes.
    (cli.cwd / "docs/report.pdf").unlink()
    del fake_http.requests[:]
    r = ingest(cli, fake_http, "docs", "--resume")
    assert (r.returncode, r.stdout, r.stderr.decode()) == (0, b"", done(0))
    assert fake_http.requests == []
    assert not (cli.cwd / PROGRESS).exists()


def test_a_run_without_resume_starts_from_nothing(cli, fake_http):
    files(cli.cwd / "docs", {"a.txt": "alpha"})
    (cli.cwd / PROGRESS).write_text(json.dumps({"completed": {"docs/a.txt": "whatever", "old": "x"}}))
    fake_http.route("POST", BATCH, handler=echo)
    r = ingest(cli, fake_http, "docs", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert posted(fake_http) == ["docs/a.txt"]
    assert not (cli.cwd / PROGRESS).exists()


def test_failed_documents_are_reported_and_stay_due(cli, fake_http):
    files(cli.cwd / "docs", {"a.txt": "a", "b.txt": "b", "c.txt": "c", "d.txt": "d"})
    fake_http.route("POST", BATCH, handler=by_name({
        "a.txt": lambda req: (200, {"documents": [{"error": "too short", "name": "docs/a.txt"}]}, {}),
        "b.txt": lambda req: (201, {"documents": []}, {}),
        "d.txt": lambda req: (200, {"documents": [{"error": "", "doc_id": "d4"}]}, {}),
    }))
    r = ingest(cli, fake_http, "docs")
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode().splitlines() == [
        '{"error":"too short","name":"docs/a.txt"}', "null",
        '{"doc_id":"d-docs/c.txt","name":"docs/c.txt"}', '{"doc_id":"d4","error":""}']
    assert r.stderr.decode() == (
        f"{YELLOW}  FAILED: docs/a.txt (too short) — not marked done, --resume will retry it{RESET}\n"
        f"{YELLOW}  batch of 1: 0 ingested, 1 failed — 0/1 done{RESET}\n"
        f"{YELLOW}  FAILED: docs/b.txt (no result returned) — not marked done, --resume will retry it{RESET}\n"
        f"{YELLOW}  batch of 1: 0 ingested, 1 failed — 0/2 done{RESET}\n"
        + ok(1, 3) + ok(2, 4) + done(2) + not_done(2, 4))
    assert sorted(progress(cli.cwd)) == ["docs/c.txt", "docs/d.txt"]

    del fake_http.requests[:]
    r = ingest(cli, fake_http, "docs", "--resume", "--quiet")
    assert posted(fake_http) == ["docs/a.txt", "docs/b.txt"]
    assert r.stdout.count(b"\n") == 2 and r.stderr == b""


def test_a_transient_answer_is_retried_after_a_real_two_second_wait(cli, fake_http):
    files(cli.cwd / "docs", {"a.txt": "alpha"})
    fake_http.route("POST", BATCH, status=503, body=" edge busy \n")
    fake_http.route("POST", BATCH, handler=echo)
    started = time.monotonic()
    r = ingest(cli, fake_http, "docs")
    assert time.monotonic() - started >= 2.0
    assert r.returncode == 0, r.stderr
    assert posted(fake_http) == ["docs/a.txt", "docs/a.txt"]
    assert r.stderr.decode() == (
        f"{DIM}  retry 1/5: batch post err=<nil> status=503, waiting 2s{RESET}\n" + ok(1, 1) + done(1))
    assert r.stdout == b'{"doc_id":"d-docs/a.txt","name":"docs/a.txt"}\n'


def test_a_refusal_ends_the_run_after_saving_progress(cli, fake_http):
    files(cli.cwd / "docs", {"a.txt": "a", "b.txt": "b", "c.txt": "c"})
    fake_http.route("POST", BATCH, handler=by_name({"b.txt": lambda req: (401, "  invalid API key \n", {})}))
    r = ingest(cli, fake_http, "docs", "--quiet")
    assert (r.returncode, r.stderr) == (1, b"error: appliance returned 401: invalid API key\n")
    assert r.stdout == b'{"doc_id":"d-docs/a.txt","name":"docs/a.txt"}\n'
    assert posted(fake_http) == ["docs/a.txt", "docs/b.txt"]  # a refusal is not retried
    assert list(progress(cli.cwd)) == ["docs/a.txt"]


def test_async_jobs_are_polled_and_a_lost_job_is_resubmitted(cli, fake_http):
    files(cli.cwd / "docs", {"a.txt": "alpha", "big.txt": "x" * 6_000_000})
    submit = BATCH + "?tier=precision&async=1"
    for job in ("j1", "j2", "j3"):
        fake_http.route("POST", submit, status=202, body={"job_id": job})
    fake_http.route("GET", "/v1/wield/c/jobs/j1?tier=precision", body={"status": "running"})
    fake_http.route("GET", "/v1/wield/c/jobs/j1?tier=precision", body={
        "status": "done", "http_status": 200, "result": {"documents": [{"name": "docs/a.txt", "chunks": 1.0}]}})
    fake_http.route("GET", "/v1/wield/c/jobs/j2?tier=precision", status=404, body={"error": "no such job"})
    fake_http.route("GET", "/v1/wield/c/jobs/j3?tier=precision", body={
        "status": "done", "http_status": 200.0, "result": {"documents": [{"name": "docs/big.txt"}]}})

    r = ingest(cli, fake_http, "docs", "--async", "--async-poll-seconds", "1")
    assert r.returncode == 0, r.stderr
    assert [(q.method, q.path) for q in fake_http.requests] == [
        ("POST", submit), ("GET", "/v1/wield/c/jobs/j1?tier=precision"), ("GET", "/v1/wield/c/jobs/j1?tier=precision"),
        ("POST", submit), ("GET", "/v1/wield/c/jobs/j2?tier=precision"),
        ("POST", submit), ("GET", "/v1/wield/c/jobs/j3?tier=precision")]
    status_get = fake_http.requests[1]
    assert status_get.body == b"" and status_get.headers["authorization"] == "Bearer k-1"
    assert "content-type" not in status_get.headers
    assert len(sent_doc(fake_http.requests[3])["text"]) == 6_000_000  # over the synchronous cap
    assert r.stdout == b'{"chunks":1,"name":"docs/a.txt"}\n{"name":"docs/big.txt"}\n'
    assert r.stderr.decode() == (
        ok(1, 1) + f"{DIM}  retry 1/5: batch post err=<nil> status=502, waiting 2s{RESET}\n" + ok(2, 2) + done(2))


def crc_shard(name, count):
    return zlib.crc32(name.encode()) % count


def test_two_shards_in_two_working_directories_cover_every_item_once(cli, fake_http, tmp_path):
    names = [f"f{i}.txt" for i in range(12)] + ["é.txt"]
    files(tmp_path / "docs", {name: name for name in names})
    fake_http.route("POST", BATCH, handler=echo)
    corpus_dir = str(tmp_path / "docs")
    ids = [f"{corpus_dir}/{name}" for name in sorted(names)]

    seen = []
    for index in (0, 1):
        work = tmp_path / f"shard{index}"
        work.mkdir()
        del fake_http.requests[:]
        r = ingest(cli, fake_http, corpus_dir, "--shard", f"{index}/2", "--quiet", cwd=work)
        assert (r.returncode, r.stderr) == (0, b"")
        mine = posted(fake_http)
        assert mine == [i for i in ids if crc_shard(i, 2) == index]
        # A shard keeps its progress file: the other shard's items look undone from here.
        assert sorted(progress(work)) == sorted(mine)
        seen += mine
    assert sorted(seen) == sorted(ids)
    assert 0 < len(seen) - len([i for i in ids if crc_shard(i, 2) == 0]) < len(ids)

    # One shard of one is no sharding at all.
    del fake_http.requests[:]
    r = ingest(cli, fake_http, corpus_dir, "--shard", "0/1", "--quiet")
    assert posted(fake_http) == ids
    assert not (cli.cwd / PROGRESS).exists()


@pytest.mark.parametrize("shard,message", [
    ("1", '--shard wants I/N, e.g. 0/2, got "1"'),
    ("2/2", '--shard wants I/N with 0 <= I < N, got "2/2"'),
    ("-1/3", '--shard wants I/N with 0 <= I < N, got "-1/3"'),
    ("1/0", '--shard wants I/N with 0 <= I < N, got "1/0"'),
])
def test_a_bad_shard_is_a_usage_error_before_listing(cli, fake_http, shard, message):
    files(cli.cwd / "docs", {"a.txt": "a"})
    r = ingest(cli, fake_http, "docs", "--shard", shard)
    assert (r.returncode, r.stdout, r.stderr) == (2, b"", f"error: {message}\n".encode())
    # The flags are checked before anything is listed, so a missing folder is not even looked at.
    r = ingest(cli, fake_http, "nosuch", "--shard", shard, "--quiet")
    assert (r.returncode, r.stderr) == (2, f"error: {message}\n".encode())
    r = ingest(cli, fake_http, "nosuch", "--quiet")
    assert (r.returncode, r.stderr) == (1, b"error: list nosuch: lstat nosuch: no such file or directory\n")
    assert fake_http.requests == []


def test_nothing_to_ingest(cli, fake_http):
    (cli.cwd / "empty").mkdir()
    (cli.cwd / PROGRESS).write_text("kept as it is")
    for extra in ([], ["--quiet", "--resume"]):
        r = ingest(cli, fake_http, "empty", *extra)
        assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"no files found\n")
    assert (cli.cwd / PROGRESS).read_text() == "kept as it is"
    assert fake_http.requests == []


def test_max_docs_stops_cleanly_and_resume_goes_on(cli, fake_http):
    files(cli.cwd / "docs", {f"{i}.txt": str(i) for i in range(5)})
    fake_http.route("POST", BATCH, handler=by_name({"1.txt": lambda req: (200, {"documents": [{"error": "no"}]}, {})}))
    r = ingest(cli, fake_http, "docs", "--max-docs", "3")
    assert r.returncode == 0, r.stderr
    # The failed document counts towards the cap.
    assert posted(fake_http) == ["docs/0.txt", "docs/1.txt", "docs/2.txt"]
    assert r.stderr.decode().endswith(
        ok(2, 3) + f"\n{YELLOW}stopped: reached --max-docs cap (3 docs, 2 ingested). "
        f"Resume with --resume, or raise --max-docs.{RESET}\n")
    assert sorted(progress(cli.cwd)) == ["docs/0.txt", "docs/2.txt"]

    del fake_http.requests[:]
    r = ingest(cli, fake_http, "docs", "--resume", "--max-docs", "3", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert posted(fake_http) == ["docs/1.txt", "docs/3.txt", "docs/4.txt"]


def test_byte_cap_lists_skipped_documents_and_they_stay_due(cli, fake_http):
    files(cli.cwd / "docs", {"big.txt": "b" * 2000, "huge.txt": "h" * 6_000_000, "small.txt": "s" * 1000})
    (cli.cwd / "skipped-large.txt").write_text("from an earlier run\n")
    (cli.cwd / "skipped-large.txt").chmod(0o600)
    fake_http.route("POST", BATCH, handler=echo)

    r = ingest(cli, fake_http, "docs", "--max-doc-bytes", "1000")
    assert r.returncode == 0, r.stderr
    assert posted(fake_http) == ["docs/small.txt"]  # exactly at the cap is not over it
    assert (cli.cwd / "skipped-large.txt").read_bytes() == b"docs/big.txt\t2000\ndocs/huge.txt\t6000000\n"
    assert r.stderr.decode() == (
        ok(1, 1) + done(1)
        + f"{YELLOW}2 documents over --max-doc-bytes 1000 were skipped (listed in skipped-large.txt){RESET}\n"
        + not_done(2, 3))
    assert list(progress(cli.cwd)) == ["docs/small.txt"]
    assert stat.S_IMODE((cli.cwd / "skipped-large.txt").stat().st_mode) == 0o600  # a replaced file keeps its mode

    # Fresh files get mode 0644; without the byte cap the next pass posts what fits the per-document cap.
    (cli.cwd / "skipped-large.txt").unlink()
    del fake_http.requests[:]
    r = ingest(cli, fake_http, "docs", "--resume")
    assert posted(fake_http) == ["docs/big.txt"]
    assert r.stderr.decode() == (
        f"{DIM}  skip: docs/huge.txt (6000000 bytes exceeds 5000000 byte per-document cap){RESET}\n"
        + ok(1, 1) + done(1) + not_done(1, 3))
    assert not (cli.cwd / "skipped-large.txt").exists()

    r = ingest(cli, fake_http, "docs", "--resume", "--max-doc-bytes", "5000", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert (cli.cwd / "skipped-large.txt").read_bytes() == b"docs/huge.txt\t6000000\n"
    assert stat.S_IMODE((cli.cwd / "skipped-large.txt").stat().st_mode) == 0o644


@pytest.mark.parametrize("stop_signal,jobs", [(signal.SIGINT, "1"), (signal.SIGTERM, "1"), (signal.SIGTERM, "3")])
def test_interrupt_saves_progress_and_resume_posts_the_rest(cli, fake_http, stop_signal, jobs):
    names = [f"docs/{i}.txt" for i in range(5)]
    files(cli.cwd, {name: name for name in names})
    delay = [0.4]
    fake_http.route("POST", BATCH, handler=lambda req: (time.sleep(delay[0]), echo(req))[1])

    proc = ingest_process(cli, fake_http, "docs", "--quiet", "--jobs", jobs)
    try:
        first = proc.stdout.readline()
        if jobs == "1":
            assert first == b'{"doc_id":"d-docs/0.txt","name":"docs/0.txt"}\n'
        time.sleep(0.2)  # the next document is on its way
        proc.send_signal(stop_signal)
        out, err = proc.communicate(timeout=20)
    finally:
        proc.kill()
    assert (proc.returncode, err) == (128 + stop_signal, INTERRUPTED)
    printed = sorted(json.loads(line)["name"] for line in (first + out).splitlines())
    saved = progress(cli.cwd)
    assert sorted(saved) == printed and len(printed) >= 1 and len(saved) < len(names)

    delay[0] = 0
    del fake_http.requests[:]
    r = ingest(cli, fake_http, "docs", "--resume", "--quiet")
    assert r.returncode == 0, r.stderr
    assert posted(fake_http) == [n for n in names if n not in saved]
    assert not (cli.cwd / PROGRESS).exists()


def test_against_the_emulator(cli, emulator_in_process):
    emulator = emulator_in_process
    files(cli.cwd / "kb", {"refunds.txt": "Refunds are paid back within five business days.\n",
                           "blank.md": "   \n", "shipping.txt": "Shipping is free for orders over fifty euros.\n"})
    run = lambda *args: cli.run("answers", "policies", "--target", emulator.url, *args,
                                env={"TAMLO_API_KEY": emulator.key})

    r = run("--ingest-dir", "kb")
    assert r.returncode == 0, r.stderr
    results = [json.loads(line) for line in r.stdout.splitlines()]
    assert [(d["name"], d["chunk_count"]) for d in results] == [("kb/refunds.txt", 1), ("kb/shipping.txt", 1)]
    assert r.stderr.decode() == ok(1, 1) + ok(2, 2) + done(2, "policies")

    files(cli.cwd / "more", {"returns.txt": "Returns are accepted for thirty days after delivery.\n"})
    r = run("--ingest-dir", "more", "--async", "--async-poll-seconds", "1", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert json.loads(r.stdout)["name"] == "more/returns.txt"

    r = run("--query", "how long are returns accepted", "--top-k", "1", "--quiet")
    assert json.loads(r.stdout)["chunks"][0]["text"] == "Returns are accepted for thirty days after delivery."


class Concurrency:
    """A batch handler that holds each post for `delay` seconds and records how many were in flight."""

    def __init__(self, delay, answer=echo):
        self.delay, self.answer = delay, answer
        self.lock = threading.Lock()
        self.now = self.most = 0

    def __call__(self, request):
        with self.lock:
            self.now += 1
            self.most = max(self.most, self.now)
        try:
            time.sleep(self.delay)
            return self.answer(request)
        finally:
            with self.lock:
                self.now -= 1


def test_jobs_post_several_documents_at_once_each_line_whole_and_once(cli, fake_http):
    names = [f"docs/{i:02d}.txt" for i in range(16)]
    files(cli.cwd, {name: f"text {i}" for i, name in enumerate(names)})
    handler = Concurrency(0.1)
    fake_http.route("POST", BATCH, handler=handler)
    r = ingest(cli, fake_http, "docs", "--jobs", "4")
    assert r.returncode == 0, r.stderr
    assert sorted(posted(fake_http)) == names and handler.most > 1
    assert sorted(json.loads(line)["name"] for line in r.stdout.splitlines()) == names
    assert r.stderr.decode().endswith(done(16, "c"))
    assert r.stderr.decode().count("✓ ingested batch of 1") == 16
    assert not (cli.cwd / PROGRESS).exists()


def test_jobs_stop_at_the_cap_and_on_a_fatal_answer_after_the_posts_in_flight(cli, fake_http):
    names = [f"docs/{i:02d}.txt" for i in range(12)]
    files(cli.cwd, {name: f"text {i}" for i, name in enumerate(names)})
    fake_http.route("POST", BATCH, handler=Concurrency(0.05))
    r = ingest(cli, fake_http, "docs", "--jobs", "3", "--max-docs", "5")
    assert r.returncode == 0, r.stderr
    assert len(posted(fake_http)) == 5 and len(r.stdout.splitlines()) == 5
    assert r.stderr.decode().endswith(
        f"\n{YELLOW}stopped: reached --max-docs cap (5 docs, 5 ingested). Resume with --resume, "
        f"or raise --max-docs.{RESET}\n")
    first = progress(cli.cwd)
    assert sorted(first) == sorted(posted(fake_http))

    refuse = lambda request: (401, {"error": "bad key"}, {}) if sent_doc(request)["name"] == "docs/08.txt" \
        else echo(request)
    fake_http.route("POST", BATCH, handler=Concurrency(0.05, refuse))
    del fake_http.requests[:]
    r = ingest(cli, fake_http, "docs", "--jobs", "3", "--resume")
    assert r.returncode == 1
    assert r.stderr.decode().count("error: appliance returned 401") == 1
    accepted = [json.loads(line)["name"] for line in r.stdout.splitlines()]
    # Every answer that was written is recorded, the refused document is not, and nothing was posted twice.
    assert len(accepted) == len(set(accepted)) and not set(accepted) & set(first)
    assert set(progress(cli.cwd)) == set(first) | set(accepted) and "docs/08.txt" not in accepted


@pytest.mark.parametrize("value", ["0", "65"])
def test_jobs_out_of_range_is_a_usage_error(cli, fake_http, value):
    files(cli.cwd, {"docs/a.txt": "a"})
    r = ingest(cli, fake_http, "docs", "--jobs", value)
    assert (r.returncode, r.stdout) == (2, b"")
    assert r.stderr == f"error: --jobs wants a number from 1 to 64, got {value}\n".encode()
    assert fake_http.requests == []


def test_runs_stopped_by_sigterm_at_random_moments_lose_and_repeat_no_result(cli, fake_http):
    """Twenty runs with --resume and several jobs, each sent SIGTERM at a random moment: across all of them
    every document's result line appears exactly once, and the progress file always lists exactly the
    documents whose line was written."""
    seed = int(time.time())
    rng = __import__("random").Random(seed)
    names = [f"docs/{i:03d}.txt" for i in range(500)]
    files(cli.cwd, {name: f"text {i}" for i, name in enumerate(names)})
    fake_http.route("POST", BATCH, handler=Concurrency(0.03))
    printed, stopped = [], 0
    for attempt in range(20):
        proc = ingest_process(cli, fake_http, "docs", "--resume", "--quiet", "--jobs", "4")
        time.sleep(rng.uniform(0.05, 0.3))
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=20)
        context = f"seed {seed}, run {attempt}, status {proc.returncode}: {err!r}"
        printed += [json.loads(line)["name"] for line in out.splitlines()]
        assert len(printed) == len(set(printed)), context
        if proc.returncode == 143:
            stopped += 1
            assert err == INTERRUPTED and set(progress(cli.cwd)) == set(printed), context
        elif proc.returncode == 0:
            break  # complete: the progress file is gone, and a further --resume would start over
        else:
            # Ended before the handler was installed: nothing was done.
            assert proc.returncode == -signal.SIGTERM and out == b"", context
    else:
        r = ingest(cli, fake_http, "docs", "--resume", "--quiet", "--jobs", "8")
        assert r.returncode == 0, r.stderr
        printed += [json.loads(line)["name"] for line in r.stdout.splitlines()]
    assert sorted(printed) == names
    assert stopped >= 15, stopped
    assert not (cli.cwd / PROGRESS).exists()
