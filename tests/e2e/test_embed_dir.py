"""embed --dir: which files are sent, the JSON Lines and progress bytes, the progress block, resume, the
token cap, failures, and interrupts that must never lose or spoil a line."""
import hashlib
import json
import os
import random
import re
import signal
import time
from pathlib import Path

import grpc
import pytest
from fakes.grpc_fake import embed_response

PROGRESS = ".tamlo-embed-progress.json"
BAR = "━" * 21
MIB10 = 10 * 1024 * 1024
INTERRUPTED = "\n\033[33minterrupted — progress saved to .tamlo-embed-progress.json (use --resume)\033[0m\n".encode()


def embed_dir(cli, fake, *args, key="k-1", cwd=None):
    env = {"TAMLO_API_KEY": key} if key else {}
    return cli.run("embed", "--target", fake.address, "--dir", *args, env=env, cwd=cwd)


def fingerprint(path, cwd):
    st = os.stat(Path(cwd) / path)
    return hashlib.sha256(f"{path}:{st.st_size}:{st.st_mtime_ns}".encode()).hexdigest()[:16]


def progress_bytes(entries):
    if not entries:
        return b'{\n  "completed": {}\n}'
    body = ",\n".join(f'    {json.dumps(k)}: "{v}"' for k, v in sorted(entries.items()))
    return ('{\n  "completed": {\n' + body + "\n  }\n}").encode()


def lines_of(path):
    return [json.loads(line) for line in Path(path).read_bytes().splitlines()]


def write_files(root, files):
    for name, content in files.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())


def by_length(request):
    """An answer that ties each line to its file: the vector and token count are the text's length."""
    n = len(request.texts[0].encode())
    return embed_response([[float(n), 0.5]], dim=2, tokens=n)


def status_folder(n, total, percent, model="turbo", dir_="corpus"):
    filled = min(int(percent / 100 * 20), 20)
    return (f"\r\033[K\033[1m⚡ tamlo embed {model}  {dir_}  {n}/{total} files\n"
            f"\r\033[K  ┃{'█' * filled}{'░' * (20 - filled)}┃  {percent:.1f}%  │  N tok/s  │  key ✓\033[0m\n")


def normalised(stderr):
    """Standard error with the figures that depend on the clock replaced: rates, call times, duration."""
    text = stderr.decode()
    text = re.sub(r"│  \d+ tok/s", "│  N tok/s", text)
    text = re.sub(r"  \d+ms  │", "  Nms  │", text)
    return re.sub(r"tokens, (\d+ms|\d+(\.\d{1,3})?s) →", "tokens, D →", text)


def test_selection_through_the_cli(cli, fake_grpc):
    fake_grpc.answer_with(by_length)
    write_files(cli.cwd / "corpus", {
        "Makefile": "all:", "a.txt": "alpha", ".hidden.txt": "h", ".git/config.txt": "g", "PHOTO.JPG": "j",
        "archive.tar.gz": "z", "notes.": "n", "report.pdf": "p", "sub/b.md": "bee",
        "exact.txt": b"e" * MIB10, "over.txt": b"o" * (MIB10 + 1)})
    os.symlink("a.txt", cli.cwd / "corpus" / "link.txt")
    sub = cli.cwd / "corpus" / "sub"

    r = embed_dir(cli, fake_grpc, "corpus", "--output", cli.cwd / "all.jsonl")
    assert r.returncode == 0, r.stderr
    assert [line["file"] for line in lines_of(cli.cwd / "all.jsonl")] == [
        "corpus/Makefile", "corpus/a.txt", "corpus/exact.txt", "corpus/link.txt", "corpus/notes.", "corpus/sub/b.md"]
    assert ("\033[2m  skip: corpus/report.pdf (PDF support not yet implemented (file: corpus/report.pdf))"
            "\033[0m\n").encode() in r.stderr
    # One call per file, the whole text in it: the 10 MiB file too.
    assert [len(c.request.texts[0]) for c in fake_grpc.calls] == [4, 5, MIB10, 5, 1, 3]

    rows = [
        ("./corpus//sub/", cli.cwd, ["corpus/sub/b.md"]),
        ("corpus/a.txt", cli.cwd, ["corpus/a.txt"]),
        ("corpus/PHOTO.JPG", cli.cwd, None),
        ("corpus/.git", cli.cwd, None),
        (".", sub, ["b.md"]),
        ("..", sub, None),
    ]
    for dir_, cwd, want in rows:
        out = cli.cwd / "row.jsonl"
        out.unlink(missing_ok=True)
        r = embed_dir(cli, fake_grpc, dir_, "--output", out, "--quiet", cwd=cwd)
        assert r.returncode == 0, (dir_, r.stderr)
        if want is None:
            assert (r.stderr, out.exists()) == (b"no files found\n", False), dir_
        else:
            assert (r.stderr, [line["file"] for line in lines_of(out)]) == (b"", want), dir_


def test_lines_requests_and_progress_block_bytes(cli, fake_grpc):
    write_files(cli.cwd / "corpus", {"a.txt": "alpha one", "b.txt": "<b>&"})
    (cli.cwd / "out.jsonl").write_bytes(b'{"earlier":"line"}\n')
    fake_grpc.respond(embed_response([[0.013, -0.24, 1e-7, 1e21, -0.0], [9.0]], dim=5, tokens=5, model="served"))
    fake_grpc.respond(embed_response([], dim=3, tokens=7))
    before = time.time_ns()
    r = embed_dir(cli, fake_grpc, "corpus", "--output", "out.jsonl", "--model", "pro", "--dim", "512",
                  "--input-type", "document")
    after = time.time_ns()
    assert r.returncode == 0, r.stderr
    assert r.stdout == b""

    for call, text in zip(fake_grpc.calls, ["alpha one", "<b>&"], strict=True):
        req = call.request
        assert (list(req.texts), req.model, req.dim, req.input_type) == ([text], "pro", 512, "document")
        assert before <= int(req.request_id, 16) <= after
        assert call.metadata["authorization"] == ["Bearer k-1"]

    output = (cli.cwd / "out.jsonl").read_bytes()
    assert re.sub(rb'"ms":\d+', b'"ms":N', output) == (
        b'{"earlier":"line"}\n'
        b'{"file":"corpus/a.txt","model":"pro","dimensions":5,"tokens":5,"ms":N,'
        b'"vector":[0.013,-0.24,1e-7,1e+21,-0]}\n'
        b'{"file":"corpus/b.txt","model":"pro","dimensions":3,"tokens":7,"ms":N,"vector":null}\n')

    assert normalised(r.stderr) == (
        "\033[2mestimate: ~4 tokens across 2 files\033[0m\n"
        + status_folder(1, 2, 50.0, model="pro") + "\r\033[K  last: a.txt  Nms  │  5d  │  5 tok\n"
        + "\033[3A" + status_folder(2, 2, 100.0, model="pro") + "\r\033[K  last: b.txt  Nms  │  3d  │  7 tok\n"
        + "\n\033[32mDone: 2 files, 12 tokens, D → out.jsonl\033[0m\n")
    assert not (cli.cwd / PROGRESS).exists()


def test_cap_stops_cleanly_and_resume_finishes(cli, fake_grpc):
    write_files(cli.cwd / "corpus", {"a.txt": "a" * 100, "b.txt": "b" * 100, "c.txt": "c" * 100})
    fake_grpc.respond(embed_response([[1.0]], dim=1, tokens=60))
    r = embed_dir(cli, fake_grpc, "corpus", "--max-tokens", "100", "--quiet")
    assert (r.returncode, r.stdout) == (0, b"")
    assert r.stderr == ("\n\033[33mstopped: reached --max-tokens cap (120 tokens, 2/3 files). Resume with --resume, "
                        "or raise --max-tokens.\033[0m\n").encode()
    assert (cli.cwd / PROGRESS).read_bytes() == progress_bytes(
        {p: fingerprint(p, cli.cwd) for p in ("corpus/a.txt", "corpus/b.txt")})
    assert oct((cli.cwd / PROGRESS).stat().st_mode & 0o777) == "0o644"

    # The estimate covers skipped files too; the first block of a resumed run still moves up, since n > 1.
    r = embed_dir(cli, fake_grpc, "corpus", "--max-tokens", "100", "--resume")
    assert r.returncode == 0, r.stderr
    assert [c.request.texts[0][0] for c in fake_grpc.calls] == ["a", "b", "c"]
    assert normalised(r.stderr) == (
        "\033[2mestimate: ~112 tokens across 3 files\033[0m\n"
        "\033[33mnote: estimate exceeds --max-tokens (100) — the job will stop early at the cap\033[0m\n"
        + "\033[3A" + status_folder(3, 3, 100.0) + "\r\033[K  last: c.txt  Nms  │  1d  │  60 tok\n"
        + "\n\033[32mDone: 3 files, 60 tokens, D → embeddings.jsonl\033[0m\n")
    assert not (cli.cwd / PROGRESS).exists()
    assert [line["file"] for line in lines_of(cli.cwd / "embeddings.jsonl")] == [
        "corpus/a.txt", "corpus/b.txt", "corpus/c.txt"]


@pytest.mark.parametrize("quiet", [False, True])
def test_failed_call_saves_progress_and_resume_redoes_only_what_changed(cli, fake_grpc, quiet):
    write_files(cli.cwd / "corpus", {"a.txt": "alpha", "b.txt": "beta", "c.txt": "gamma"})
    fake_grpc.respond(embed_response([[1.0]], dim=1, tokens=2))
    fake_grpc.respond(embed_response([[2.0]], dim=1, tokens=2))
    fake_grpc.respond(code=grpc.StatusCode.UNAVAILABLE, details="engine down")
    r = embed_dir(cli, fake_grpc, "corpus", *(["--quiet"] if quiet else []))
    assert (r.returncode, r.stdout) == (1, b"")
    error = b"error on corpus/c.txt: rpc error: code = Unavailable desc = engine down\n"
    blocked = (f"\r\033[K\033[1m⚡ tamlo embed turbo {BAR} \033[31mBLOCKED\033[0m\n"
               f"\r\033[K\033[31m  0 rpc error: code = Unavailable desc = engine down\033[0m\n").encode()
    if quiet:
        assert r.stderr == error
    else:
        assert r.stderr.endswith(blocked + error)
    saved = {p: fingerprint(p, cli.cwd) for p in ("corpus/a.txt", "corpus/b.txt")}
    assert (cli.cwd / PROGRESS).read_bytes() == progress_bytes(saved)

    (cli.cwd / "corpus" / "a.txt").write_text("alpha, edited")
    fake_grpc.answer_with(by_length)
    r = embed_dir(cli, fake_grpc, "corpus", "--resume", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert [c.request.texts[0] for c in fake_grpc.calls[3:]] == ["alpha, edited", "gamma"]
    assert [(line["file"], line["vector"]) for line in lines_of(cli.cwd / "embeddings.jsonl")] == [
        ("corpus/a.txt", [1.0]), ("corpus/b.txt", [2.0]), ("corpus/a.txt", [13.0, 0.5]), ("corpus/c.txt", [5.0, 0.5])]
    assert not (cli.cwd / PROGRESS).exists()


def test_blank_files_count_but_are_not_sent(cli, fake_grpc):
    fake_grpc.answer_with(by_length)
    # No-break space, ideographic space, line separator, next line: white space. Zero-width space is not.
    write_files(cli.cwd / "corpus", {"a.txt": "x", "blank.txt": " \t\n\u00a0\u3000\u2028\u0085", "empty.txt": "",
                                     "zw.txt": "\u200b"})
    r = embed_dir(cli, fake_grpc, "corpus")
    assert r.returncode == 0, r.stderr
    assert [c.request.texts[0] for c in fake_grpc.calls] == ["x", "\u200b"]
    assert [line["file"] for line in lines_of(cli.cwd / "embeddings.jsonl")] == ["corpus/a.txt", "corpus/zw.txt"]
    text = normalised(r.stderr)
    assert status_folder(1, 4, 25.0) in text
    assert "\033[3A" + status_folder(4, 4, 100.0) in text
    assert text.endswith("\n\033[32mDone: 4 files, 4 tokens, D → embeddings.jsonl\033[0m\n")


def test_a_line_that_cannot_be_written_is_not_recorded(cli, fake_grpc):
    fake_grpc.answer_with(by_length)
    write_files(cli.cwd / "corpus", {"a.txt": "alpha", "b.txt": "beta"})
    done = {"corpus/a.txt": fingerprint("corpus/a.txt", cli.cwd)}
    (cli.cwd / PROGRESS).write_bytes(progress_bytes(done))
    r = embed_dir(cli, fake_grpc, "corpus", "--resume", "--output", "/dev/full", "--quiet")
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr == b"error: write output: write /dev/full: no space left on device\n"
    assert (cli.cwd / PROGRESS).read_bytes() == progress_bytes(done)


def test_failures_before_the_loop_leave_the_progress_file_alone(cli, fake_grpc):
    write_files(cli.cwd / "corpus", {"a.txt": "alpha"})
    (cli.cwd / "empty").mkdir()
    (cli.cwd / PROGRESS).write_bytes(b"not json")
    rows = [
        (["nosuch"], "k-1", 1, "error: walk directory: lstat nosuch: no such file or directory\n"),
        (["empty"], "k-1", 0, "no files found\n"),
        (["corpus"], None, 1, f"error: connect: no api_key configured for plaintext target {fake_grpc.address}\n"),
        (["corpus", "--output", "missing/out.jsonl"], "k-1", 1,
         "error: open output: open missing/out.jsonl: no such file or directory\n"),
    ]
    for args, key, status, stderr in rows:
        r = embed_dir(cli, fake_grpc, *args, "--quiet", "--resume", key=key)
        assert (r.returncode, r.stderr.decode(), r.stdout) == (status, stderr, b""), args
    assert fake_grpc.calls == []
    assert (cli.cwd / PROGRESS).read_bytes() == b"not json"
    assert not (cli.cwd / "embeddings.jsonl").exists()


def make_corpus(cwd, count):
    names = [f"corpus/f{i:02d}.txt" for i in range(count)]
    write_files(cwd, {name: "w" * (i + 1) for i, name in enumerate(names)})
    return names


def check_output(cwd):
    """Every line whole and tied to its file (the fake answers with the text's length); the files in order."""
    raw = (cwd / "embeddings.jsonl").read_bytes() if (cwd / "embeddings.jsonl").exists() else b""
    assert raw == b"" or raw.endswith(b"\n")
    files = []
    for line in raw.splitlines():
        record = json.loads(line)
        assert record["vector"][0] == (cwd / record["file"]).stat().st_size
        files.append(record["file"])
    return files


def load_progress(cwd):
    path = cwd / PROGRESS
    return json.loads(path.read_bytes())["completed"] if path.exists() else None


def wait_for_lines(path, count, proc, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and proc.poll() is None:
        if path.exists() and path.read_bytes().count(b"\n") >= count:
            return
        time.sleep(0.01)
    pytest.fail(f"fewer than {count} lines in {path}")


def test_interrupt_saves_progress_and_resume_completes(cli, fake_grpc):
    names = make_corpus(cli.cwd, 12)
    fake_grpc.answer_with(by_length, delay=0.1)
    proc = cli.popen("embed", "--target", fake_grpc.address, "--dir", "corpus", env={"TAMLO_API_KEY": "k-1"})
    wait_for_lines(cli.cwd / "embeddings.jsonl", 3, proc)
    proc.send_signal(signal.SIGINT)
    stdout, stderr = proc.communicate(timeout=20)
    assert proc.returncode == 130, stderr
    assert stdout == b""
    assert stderr.endswith(INTERRUPTED)

    first = check_output(cli.cwd)
    saved = load_progress(cli.cwd)
    assert set(saved) == set(first) and len(first) == len(set(first)) and 3 <= len(first) < 12
    assert saved == {name: fingerprint(name, cli.cwd) for name in saved}

    fake_grpc.answer_with(by_length)
    r = embed_dir(cli, fake_grpc, "corpus", "--resume", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert check_output(cli.cwd)[len(first):] == [n for n in names if n not in saved]
    assert not (cli.cwd / PROGRESS).exists()


@pytest.mark.parametrize("stop_signal,jobs", [(signal.SIGINT, "1"), (signal.SIGTERM, "4"), (signal.SIGHUP, "1")])
def test_repeated_interrupts_never_lose_or_spoil_a_line(cli, fake_grpc, stop_signal, jobs):
    """Runs with --resume stopped by a signal at random moments, before, during and after the loop: the
    output and the progress file must agree after every run, and each run must add exactly the lines of the
    files it newly recorded (or, when it completed, of every file not recorded before it)."""
    seed = random.randrange(1 << 30)
    rng = random.Random(seed)
    names = make_corpus(cli.cwd, 25)
    fake_grpc.answer_with(by_length, delay=0.03)
    started = time.monotonic()
    outcomes = []
    for attempt in range(20):
        before_lines = len(check_output(cli.cwd))
        before = load_progress(cli.cwd)
        proc = cli.popen("embed", "--target", fake_grpc.address, "--dir", "corpus", "--resume", "--quiet",
                         "--jobs", jobs, env={"TAMLO_API_KEY": "k-1"})
        time.sleep(rng.uniform(0.0, 0.7))
        proc.send_signal(stop_signal)
        _, stderr = proc.communicate(timeout=20)
        outcomes.append(proc.returncode)
        context = f"seed {seed}, run {attempt}, status {proc.returncode}: {stderr!r}"

        added = check_output(cli.cwd)[before_lines:]
        after = load_progress(cli.cwd)
        done_before = set(before or {})
        assert len(added) == len(set(added)), context
        if proc.returncode == 128 + stop_signal:
            assert stderr == INTERRUPTED, context
            assert after == {n: fingerprint(n, cli.cwd) for n in after}, context
            assert set(after) == done_before | set(added) and not done_before & set(added), context
        elif proc.returncode == 0:
            assert after is None, context
            # With several jobs, lines follow the order the calls complete.
            assert sorted(added) == [n for n in names if n not in done_before], context
        else:
            # Ended by the signal itself, outside the handler's watch: before the loop (nothing written or
            # saved) or, rarely, after a complete loop.
            assert proc.returncode == -stop_signal, context
            assert (after, sorted(added)) in ((before, []), (None, [n for n in names if n not in done_before])), context
        assert time.monotonic() - started < 120, context
    assert 128 + stop_signal in outcomes, outcomes

    r = embed_dir(cli, fake_grpc, "corpus", "--resume", "--quiet")
    assert r.returncode == 0, r.stderr
    assert set(check_output(cli.cwd)) == set(names)
    assert not (cli.cwd / PROGRESS).exists()


@pytest.mark.parametrize("args,message", [
    (["--jobs", "0"], "error: --jobs wants a number from 1 to 64, got 0\n"),
    (["--jobs", "many"], "error: --jobs wants a number from 1 to 64 or auto, got many\n"),
    (["--jobs", "65"], "error: --jobs wants a number from 1 to 64, got 65\n"),
    (["--shard", "2/2"], 'error: --shard wants I/N with 0 <= I < N, got "2/2"\n'),
    (["--shard", "1"], 'error: --shard wants I/N, e.g. 0/2, got "1"\n'),
])
def test_bad_jobs_or_shard_is_a_usage_error(cli, fake_grpc, args, message):
    make_corpus(cli.cwd, 2)
    r = embed_dir(cli, fake_grpc, "corpus", *args)
    assert (r.returncode, r.stdout, r.stderr) == (2, b"", message.encode())
    assert fake_grpc.calls == [] and not (cli.cwd / "embeddings.jsonl").exists()


def test_jobs_keep_several_calls_in_flight_and_write_each_line_once(cli, fake_grpc):
    names = make_corpus(cli.cwd, 16)
    fake_grpc.answer_with(by_length, delay=0.1)
    r = embed_dir(cli, fake_grpc, "corpus", "--jobs", "4")
    assert r.returncode == 0, r.stderr
    assert sorted(check_output(cli.cwd)) == names
    assert fake_grpc.max_in_flight > 1
    assert normalised(r.stderr).endswith("\n\033[32mDone: 16 files, 136 tokens, D → embeddings.jsonl\033[0m\n")
    assert not (cli.cwd / PROGRESS).exists()


def test_jobs_cap_and_failure_let_calls_in_flight_finish_and_be_recorded(cli, fake_grpc):
    """The cap and a failed call stop new work; the calls already in flight are written and recorded, so
    the output, the progress file and the closing line agree."""
    make_corpus(cli.cwd, 12)
    fake_grpc.answer_with(lambda req: embed_response([[float(len(req.texts[0])), 0.5]], dim=2, tokens=60),
                          delay=0.05)
    r = embed_dir(cli, fake_grpc, "corpus", "--jobs", "3", "--max-tokens", "100", "--quiet")
    assert r.returncode == 0, r.stderr
    written = check_output(cli.cwd)
    assert set(load_progress(cli.cwd)) == set(written) and len(written) == len(set(written)) >= 2
    assert r.stderr.decode() == (f"\n\033[33mstopped: reached --max-tokens cap ({60 * len(written)} tokens, "
                                 f"{len(written)}/12 files). Resume with --resume, or raise --max-tokens.\033[0m\n")

    def fail_one(req):
        if len(req.texts[0]) == 9:
            time.sleep(0.05)
            raise ValueError("boom")
        return by_length(req)
    fake_grpc.answer_with(fail_one, delay=0.02)
    r = embed_dir(cli, fake_grpc, "corpus", "--jobs", "3", "--resume", "--quiet")
    assert r.returncode == 1
    assert r.stderr.decode().count("error on ") == 1
    assert r.stderr.decode().startswith("error on corpus/f08.txt: rpc error: code = Unknown")
    added = check_output(cli.cwd)[len(written):]
    assert "corpus/f08.txt" not in added and len(added) == len(set(added))
    assert set(load_progress(cli.cwd)) == set(written) | set(added)


def retry_line(path, error, wait):
    return f"\033[2m  retry 1/5: embed {path} err={error}, waiting {wait}\033[0m\n"


def test_without_retry_throttled_a_refusal_stops_the_run_as_before(cli, fake_grpc):
    write_files(cli.cwd / "corpus", {"a.txt": "alpha", "b.txt": "beta", "c.txt": "gamma"})
    fake_grpc.answer_with(by_length)
    fake_grpc.refuse({1}, details="slow down", pushback_ms=300)
    r = embed_dir(cli, fake_grpc, "corpus")
    assert (r.returncode, r.stdout) == (1, b"")
    error = "rpc error: code = ResourceExhausted desc = slow down"
    assert normalised(r.stderr) == (
        "\033[2mestimate: ~5 tokens across 3 files\033[0m\n"
        + status_folder(1, 3, 100 / 3) + "\r\033[K  last: a.txt  Nms  │  2d  │  5 tok\n"
        + f"\r\033[K\033[1m⚡ tamlo embed turbo {BAR} \033[31mBLOCKED\033[0m\n"
        + f"\r\033[K\033[31m  0 {error}\033[0m\n"
        + f"error on corpus/b.txt: {error}\n")
    assert len(fake_grpc.calls) == 2
    assert (cli.cwd / PROGRESS).read_bytes() == progress_bytes({"corpus/a.txt": fingerprint("corpus/a.txt", cli.cwd)})


@pytest.mark.parametrize("code,pushback_ms,shown,holds", [
    # A refusal that names its wait holds every worker until then, longer than the ladder's first 2 s.
    (grpc.StatusCode.RESOURCE_EXHAUSTED, 2500, "2.5s", True),
    # An unavailable service that names no time: the file waits the ladder's step, the others go on.
    (grpc.StatusCode.UNAVAILABLE, None, "2s", False),
])
def test_retry_throttled_retries_a_refused_file_after_its_wait(cli, fake_grpc, code, pushback_ms, shown, holds):
    names = make_corpus(cli.cwd, 12)
    fake_grpc.answer_with(by_length, delay=0.3)
    fake_grpc.refuse({0}, code=code, details="not now", pushback_ms=pushback_ms)
    r = embed_dir(cli, fake_grpc, "corpus", "--jobs", "4", "--retry-throttled")
    assert r.returncode == 0, r.stderr

    first, *rest = fake_grpc.calls
    path = f"corpus/f{len(first.request.texts[0]) - 1:02d}.txt"  # file i holds i + 1 letters
    error = f"rpc error: code = {'ResourceExhausted' if holds else 'Unavailable'} desc = not now"
    line = retry_line(path, error, shown)
    assert normalised(r.stderr).count(line) == 1, r.stderr
    # The block after the retry line goes below it instead of over it.
    assert (line + "\r\033[K\033[1m⚡ tamlo embed turbo  corpus  ").encode() in r.stderr
    assert "retry " not in normalised(r.stderr).replace(line, "")
    wait = float(shown[:-1])
    (again,) = [c for c in rest if c.request.texts[0] == first.request.texts[0]]
    assert again.at - first.at >= wait and again.request.request_id != first.request.request_id
    # The calls in flight at the refusal take 0.3 s; whether their workers send anything else before the
    # wait is over is the shared pause.
    before_wait = [c for c in rest if first.at + 0.2 <= c.at < first.at + wait]
    assert (before_wait == []) == holds, [c.at - first.at for c in rest]
    # Every file embedded exactly once.
    assert sorted(check_output(cli.cwd)) == names
    assert normalised(r.stderr).endswith("\n\033[32mDone: 12 files, 78 tokens, D → embeddings.jsonl\033[0m\n")


@pytest.mark.parametrize("code,pushback_ms,name", [
    (grpc.StatusCode.INVALID_ARGUMENT, None, "InvalidArgument"),
    (grpc.StatusCode.RESOURCE_EXHAUSTED, -1, "ResourceExhausted"),  # the service says: do not retry
    (grpc.StatusCode.UNAVAILABLE, "never", "Unavailable"),
])
def test_retry_throttled_still_stops_at_once_on_what_it_may_not_retry(cli, fake_grpc, code, pushback_ms, name):
    write_files(cli.cwd / "corpus", {"a.txt": "alpha", "b.txt": "beta", "c.txt": "gamma"})
    fake_grpc.answer_with(by_length)
    fake_grpc.refuse({1}, code=code, details="no", pushback_ms=pushback_ms)
    started = time.monotonic()
    r = embed_dir(cli, fake_grpc, "corpus", "--retry-throttled", "--quiet")
    error = f"error on corpus/b.txt: rpc error: code = {name} desc = no\n"
    assert (r.returncode, r.stdout, r.stderr.decode()) == (1, b"", error)
    assert len(fake_grpc.calls) == 2 and time.monotonic() - started < 1.5
    assert (cli.cwd / PROGRESS).read_bytes() == progress_bytes({"corpus/a.txt": fingerprint("corpus/a.txt", cli.cwd)})


def test_jobs_auto_embeds_every_file_once_and_honours_a_refusal(cli, fake_grpc):
    names = make_corpus(cli.cwd, 40)
    fake_grpc.answer_with(by_length, delay=0.02)
    fake_grpc.refuse({5}, pushback_ms=1000)
    r = embed_dir(cli, fake_grpc, "corpus", "--jobs", "auto", "--retry-throttled", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert sorted(check_output(cli.cwd)) == names
    assert fake_grpc.max_in_flight > 1
    refused = fake_grpc.calls[5]
    assert refused.refused and sum(c.refused for c in fake_grpc.calls) == 1
    # Calls sent after the refusal came back waited out its second.
    assert all(c.at >= refused.at + 1.0 or c.at < refused.at + 0.5 for c in fake_grpc.calls), \
        [round(c.at - refused.at, 3) for c in fake_grpc.calls]
    assert not (cli.cwd / PROGRESS).exists()


@pytest.mark.parametrize("where", ["trailers", "initial_metadata"])
def test_an_answer_that_says_the_quota_is_spent_holds_the_next_call(cli, fake_grpc, where):
    """The rate-limit fields bulk ingest reads from HTTP headers, read from a gRPC answer's metadata: the
    quota is spent (remaining 0) until the reset, so the next call waits for it, with or without
    --retry-throttled."""
    write_files(cli.cwd / "corpus", {"a.txt": "alpha", "b.txt": "beta"})
    fake_grpc.respond(embed_response([[1.0]], dim=1, tokens=1),
                      **{where: [("ratelimit-remaining", "0"), ("ratelimit-reset", "1")]})
    fake_grpc.respond(embed_response([[2.0]], dim=1, tokens=1))
    r = embed_dir(cli, fake_grpc, "corpus", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    first, second = fake_grpc.calls
    assert second.at - first.at >= 1.0
    assert [line["vector"] for line in lines_of(cli.cwd / "embeddings.jsonl")] == [[1.0], [2.0]]


def test_a_failure_ends_the_wait_of_a_file_due_for_a_retry(cli, fake_grpc):
    """One file waits out its 2 s retry while the other fails for good: the run ends then, without the retry,
    and the waiting file is left for --resume."""
    write_files(cli.cwd / "corpus", {"a.txt": "alpha", "b.txt": "beta"})

    def fail(request):
        time.sleep(0.2)  # after the other file's refusal
        raise ValueError("boom")
    fake_grpc.answer_with(fail)
    fake_grpc.refuse({0}, code=grpc.StatusCode.UNAVAILABLE, details="not now")
    started = time.monotonic()
    r = embed_dir(cli, fake_grpc, "corpus", "--jobs", "2", "--retry-throttled", "--quiet")
    elapsed = time.monotonic() - started
    assert (r.returncode, r.stdout) == (1, b"")
    failed = fake_grpc.calls[1].request.texts[0]
    assert r.stderr.decode().startswith(f"error on corpus/{'a' if failed == 'alpha' else 'b'}.txt: rpc error: "
                                        "code = Unknown")
    assert r.stderr.count(b"\n") == 1 and len(fake_grpc.calls) == 2 and elapsed < 1.5, (elapsed, r.stderr)
    assert (cli.cwd / PROGRESS).read_bytes() == progress_bytes({})
    assert not (cli.cwd / "embeddings.jsonl").exists() or (cli.cwd / "embeddings.jsonl").read_bytes() == b""


def test_retry_throttled_rides_out_a_rate_limit(cli, fake_grpc):
    """A service that refuses beyond 10 calls a second (a burst of 3): every refusal holds every job for its
    pushback, the refused files are retried, and each file is embedded exactly once."""
    names = make_corpus(cli.cwd, 20)
    fake_grpc.answer_with(by_length, delay=0.01)
    fake_grpc.limit_rate(10, burst=3, pushback_ms=500)
    r = embed_dir(cli, fake_grpc, "corpus", "--jobs", "4", "--retry-throttled", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    assert sorted(check_output(cli.cwd)) == names
    refusals = [c.at for c in fake_grpc.calls if c.refused]
    assert refusals, "the limit was never met"
    for at in refusals:
        assert not [c for c in fake_grpc.calls if at + 0.15 <= c.at < at + 0.5], [c.at - at for c in fake_grpc.calls]
    assert not (cli.cwd / PROGRESS).exists()
