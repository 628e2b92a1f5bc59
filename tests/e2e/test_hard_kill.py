"""Both long-running modes under SIGKILL, which no handler sees: after a kill at a chosen moment and a
--resume, embed --dir holds exactly one line per file, and bulk ingest posts again only documents whose
answer had arrived but was not yet recorded (at most one per job), whatever the moment."""
import json
import os
import resource
import signal
import subprocess
import time
from pathlib import Path

import pytest

from fakes.grpc_fake import embed_response
from conftest import BINARY

BATCH = "/v1/wield/c/batch"
PROGRESS = {"embed": ".tamlo-embed-progress.json", "ingest": ".tamlo-answers-progress.json"}
MARKS = {"embed": ".tamlo-embed-progress.marks", "ingest": ".tamlo-answers-progress.marks"}
FILES = 24


def write_corpus(root):
    names = [f"corpus/{i:02d}.txt" for i in range(FILES)]
    for i, name in enumerate(names):
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f"text of file {i}")
    return names


def by_text(width=2):
    """An Embed answer tied to the file: its vector starts with the text's length."""
    def answer(request):
        return embed_response([[float(len(request.texts[0]))] + [0.5] * (width - 1)], dim=width, tokens=1)
    return answer


def echo(request):
    (doc,) = json.loads(request.body)["documents"]
    return 200, {"documents": [{"doc_id": "d", "name": doc["name"]}]}, {}


def command(mode, service, jobs):
    if mode == "embed":
        return ["embed", "--target", service.address, "--dir", "corpus", "--output", "out.jsonl", "--quiet",
                "--jobs", str(jobs)]
    return ["answers", "c", "--ingest-dir", "corpus", "--target", service.url, "--quiet", "--jobs", str(jobs)]


def calls(mode, service):
    if mode == "embed":
        return [c.request.texts[0] for c in service.calls]
    return [json.loads(r.body)["documents"][0]["name"] for r in service.requests if r.method == "POST"]


def output_lines(cwd):
    data = (Path(cwd) / "out.jsonl").read_bytes() if (Path(cwd) / "out.jsonl").exists() else b""
    assert data == b"" or data.endswith(b"\n"), "a line cut short is left in the output"
    return [json.loads(line)["file"] for line in data.splitlines()]


@pytest.fixture
def service(request, fake_grpc, fake_http):
    mode = request.param
    if mode == "embed":
        fake_grpc.answer_with(by_text(), delay=0.01)
        return mode, fake_grpc
    fake_http.route("POST", BATCH, handler=echo, delay=0.01)
    return mode, fake_http


def run_killed(cli, mode, service, jobs, after_calls, resume):
    """Starts a run and kills it with SIGKILL once the service has seen `after_calls` more calls."""
    seen = len(calls(mode, service))
    args = command(mode, service, jobs) + (["--resume"] if resume else [])
    proc = cli.popen(*args, env={"TAMLO_API_KEY": "k"})
    deadline = time.monotonic() + 20
    while len(calls(mode, service)) < seen + after_calls and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.002)
    proc.kill()
    out, _ = proc.communicate(timeout=20)
    return proc.returncode, [json.loads(line)["name"] for line in out.splitlines()]


@pytest.mark.parametrize("service", ["embed", "ingest"], indirect=True)
@pytest.mark.parametrize("jobs", [1, 4])
def test_kills_at_chosen_moments_then_resume_leave_every_record_once(cli, service, jobs):
    mode, fake = service
    names = write_corpus(cli.cwd)
    printed = []
    resume = False
    for after in (1, 3, 6, 2):  # calls into each run: the first, mid-list, and one right after a resume
        before = set(printed)
        status, lines = run_killed(cli, mode, fake, jobs, after, resume)
        assert status == -signal.SIGKILL
        if mode == "ingest":
            # A line printed twice belongs to a document whose answer came but was not yet recorded.
            assert len(set(lines) & before) <= jobs, (lines, before)
        printed += lines
        resume = True
    final = cli.run(*command(mode, fake, jobs), "--resume", env={"TAMLO_API_KEY": "k"}, timeout=60)
    assert final.returncode == 0, final.stderr
    if mode == "embed":
        assert sorted(output_lines(cli.cwd)) == sorted(names)
    else:
        printed += [json.loads(line)["name"] for line in final.stdout.splitlines()]
        assert set(printed) == set(names)
        assert len(printed) - len(names) <= 4 * jobs  # at most the documents in flight at each kill
    assert not (cli.cwd / PROGRESS[mode]).exists() and not (cli.cwd / MARKS[mode]).exists()


def traced(cli, args, inject, path, limit=None):
    """Runs the program under strace, which kills it at the syscall `inject` names, counting only the calls
    that touch `path`."""
    env = dict(cli.env, TAMLO_API_KEY="k")

    def limits():
        if limit:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", str(path), "-e", "trace=" +
                           inject.split("=", 1)[1].split(":", 1)[0], "-e", inject, str(BINARY), *args],
                          cwd=cli.cwd, env=env, capture_output=True, timeout=60, preexec_fn=limits)


@pytest.mark.parametrize("service", ["embed", "ingest"], indirect=True)
@pytest.mark.parametrize("when", [3, 6])
def test_a_kill_at_a_write_of_the_marks_file(cli, service, when):
    """SIGKILL at the n-th write to the marks file: a mark, after the record it stands for was written, or
    the file's fresh start after a save. A record without its mark is cut from the output (embed) or its
    document is posted once more (ingest); nothing else is repeated."""
    mode, fake = service
    names = write_corpus(cli.cwd)
    (cli.cwd / MARKS[mode]).touch()  # strace follows the path it is given from the first call on
    killed = traced(cli, command(mode, fake, 1), f"inject=write:signal=KILL:when={when}", cli.cwd / MARKS[mode])
    assert killed.returncode == -signal.SIGKILL, killed.stderr
    first = calls(mode, fake)
    assert first, "the kill came before the first call"
    printed = [json.loads(line)["name"] for line in killed.stdout.splitlines()]
    answered = set(printed)

    resumed = cli.run(*command(mode, fake, 1), "--resume", env={"TAMLO_API_KEY": "k"})
    assert resumed.returncode == 0, resumed.stderr
    again = calls(mode, fake)[len(first):]
    repeated = set(first) & set(again)
    assert len(repeated) <= 1, repeated
    if mode == "embed":
        assert sorted(output_lines(cli.cwd)) == sorted(names)
    else:
        printed += [json.loads(line)["name"] for line in resumed.stdout.splitlines()]
        assert sorted(set(printed)) == sorted(names) and len(printed) - len(names) == len(repeated)
        # The one posted again is one whose answer had been printed before the kill.
        assert repeated <= answered


@pytest.mark.parametrize("service", ["embed"], indirect=True)
def test_a_line_torn_by_a_kill_is_cut_off_on_resume(cli, service):
    """The file size limit cuts the third line short, and the kill lands on the truncate that would take
    the piece back: the output ends in half a line. The resumed run removes it and writes the line whole."""
    _, fake = service
    fake.answer_with(by_text(width=1000))
    names = write_corpus(cli.cwd)
    (cli.cwd / "out.jsonl").touch()
    killed = traced(cli, command("embed", fake, 1), "inject=ftruncate:signal=KILL:when=1", cli.cwd / "out.jsonl",
                    limit=2 * 4200 + 1000)
    assert killed.returncode == -signal.SIGKILL, killed.stderr
    assert not (cli.cwd / "out.jsonl").read_bytes().endswith(b"\n")

    resumed = cli.run(*command("embed", fake, 1), "--resume", env={"TAMLO_API_KEY": "k"})
    assert resumed.returncode == 0, resumed.stderr
    assert sorted(output_lines(cli.cwd)) == sorted(names)


def test_marks_do_not_wait_for_a_slow_disk(cli, fake_http):
    """Every sync of the disk takes 50 ms, and the run is killed once ten documents were answered: each of
    them was recorded as its answer came, so the resumed run posts none of them again."""
    names = write_corpus(cli.cwd)
    fake_http.route("POST", BATCH, handler=echo)
    proc = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e",
                             "inject=fsync,fdatasync:delay_enter=50000", str(BINARY),
                             *command("ingest", fake_http, 1)],
                            cwd=cli.cwd, env=dict(cli.env, TAMLO_API_KEY="k"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while len(calls("ingest", fake_http)) < 11 and time.monotonic() < deadline:
        time.sleep(0.002)
    (program,) = Path(f"/proc/{proc.pid}/task/{proc.pid}/children").read_text().split()
    os.kill(int(program), signal.SIGKILL)
    out, err = proc.communicate(timeout=20)
    first = calls("ingest", fake_http)
    answered = [json.loads(line)["name"] for line in out.splitlines()]
    assert len(answered) >= 10, err

    resumed = cli.run(*command("ingest", fake_http, 1), "--resume", env={"TAMLO_API_KEY": "k"})
    assert resumed.returncode == 0, resumed.stderr
    again = calls("ingest", fake_http)[len(first):]
    # Only the document in flight at the kill may go out again.
    assert set(again) & set(first) <= {first[-1]}
    assert sorted(set(answered) | {json.loads(line)["name"] for line in resumed.stdout.splitlines()}) == names
