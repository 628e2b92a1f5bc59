"""The job-array scripts of deploy/slurm/ on a private one-node Slurm cluster (slurm_cluster.py).

Each script is submitted as a four-task array against a fake service that records every call: every document
must reach the service and the tasks' outputs exactly once, each in the task of its CRC-32 shard. The second
run of each script holds one document's call, sends that task SIGTERM through `scancel --signal=TERM` while
the call is in flight, requeues the task with `scontrol requeue` and checks the same once the task has run
again. The scripts' own checks run as plain bash, before any Slurm command.
"""
import json
import os
import subprocess
import threading
import zlib
from collections import Counter
from pathlib import Path

import pytest
from conftest import BINARY, ROOT
from fakes.grpc_fake import FakeGrpc, embed_response
from fakes.http_fake import FakeHttp
from slurm_cluster import FINISHED, SlurmCluster, log_tail, missing_programs

SCRIPTS = ROOT / "deploy" / "slurm"
SHARDS = 4
PER_SHARD = 3
VICTIM = 1  # the task that gets SIGTERM and is requeued


@pytest.fixture(scope="session")
def slurm(tmp_path_factory):
    missing = missing_programs()
    if missing:
        pytest.fail(f"Slurm is not installed ({', '.join(missing)} missing): scripts/install-deps.sh installs "
                    "the Debian packages slurm-wlm and munge")
    if os.geteuid() != 0:
        pytest.fail("the private Slurm cluster runs slurmd, which starts jobs as their user, and so needs root")
    cluster = SlurmCluster.start(tmp_path_factory.mktemp("slurm"))
    yield cluster
    cluster.stop()


class Gate:
    """Holds the call for one document until released, so that a signal can land while it is in flight."""

    def __init__(self, held=None):
        self.held = held
        self.arrived = threading.Event()
        self.release = threading.Event()

    def pass_through(self, name):
        if name == self.held and not self.arrived.is_set():
            self.arrived.set()
            self.release.wait(60)


class IngestService:
    """answers --ingest-dir against the programmable HTTP fake: each posted document is a batch call."""
    script = "ingest.sbatch"
    work_root = "tamlo-ingest-c"  # the script's default for corpus c, in the submission folder
    output = "results.jsonl"
    key = "name"
    progress = ".tamlo-answers-progress.json"  # a sharded run keeps it

    def __init__(self, gate):
        self.gate = gate
        self.fake = FakeHttp()
        self.fake.route("POST", "/v1/wield/c/batch", handler=self._answer)
        self.env = {"TAMLO_CORPUS": "c", "TAMLO_TARGET": self.fake.url}

    def _answer(self, request):
        (doc,) = json.loads(request.body)["documents"]
        self.gate.pass_through(doc["name"])
        return 200, {"documents": [{"doc_id": "d-" + doc["name"], "name": doc["name"]}]}, {}

    def posted(self):
        return [json.loads(r.body)["documents"][0]["name"] for r in self.fake.requests]

    def close(self):
        self.fake.close()


class EmbedService:
    """embed --dir against the gRPC fake: each file's text is its own path, so a call names its file."""
    script = "embed-dir.sbatch"
    work_root = "tamlo-embed"
    output = "embeddings.jsonl"
    key = "file"
    progress = None

    def __init__(self, gate):
        self.gate = gate
        self.fake = FakeGrpc()
        self.fake.answer_with(self._answer)
        self.env = {"TAMLO_TARGET": self.fake.address}

    def _answer(self, request):
        self.gate.pass_through(request.texts[0])
        return embed_response([[1.0, 0.5]], dim=2, tokens=1)

    def posted(self):
        return [call.request.texts[0] for call in self.fake.calls]

    def close(self):
        self.fake.close()


def documents(folder):
    """Writes files into `folder`, chosen so that each shard holds PER_SHARD of them; gives each shard's
    document names (the paths as the program names them) in walk order. A file's text is its name."""
    folder.mkdir()
    shards = {task: [] for task in range(SHARDS)}
    n = 0
    while any(len(names) < PER_SHARD for names in shards.values()):
        name = f"{folder}/doc-{n:03d}.txt"
        n += 1
        mine = shards[zlib.crc32(name.encode()) % SHARDS]
        if len(mine) < PER_SHARD:
            mine.append(name)
            Path(name).write_text(name)
    return shards


def task_logs(folder):
    return "\n".join(f"--- {log.name} ---\n{log_tail(log)}" for log in sorted(folder.glob("task-*.log")))


def lines(path):
    return [json.loads(line) for line in path.read_bytes().splitlines()] if path.exists() else []


def interrupt_and_requeue(slurm, job, gate, logs):
    """SIGTERM to the victim task while its held call is in flight; once it has ended, a requeue."""
    slurm.wait_for(lambda: gate.arrived.is_set() or slurm.finished(job, SHARDS),
                   f"task {VICTIM}'s held call", deadline=30)
    assert gate.arrived.is_set(), f"the tasks ended before the held call came: {slurm.states(job)}\n{logs()}"
    task = f"{job}_{VICTIM}"
    slurm.run("scancel", "--signal=TERM", task)
    slurm.wait_for(lambda: slurm.states(job)[VICTIM][0] in FINISHED, f"task {task} to end on SIGTERM", deadline=20)
    gate.release.set()
    slurm.run("scontrol", "requeue", task)


@pytest.mark.parametrize("service_type,interrupted", [
    pytest.param(IngestService, False, id="ingest"),
    pytest.param(IngestService, True, id="ingest-sigterm-requeue"),
    pytest.param(EmbedService, False, id="embed"),
    pytest.param(EmbedService, True, id="embed-sigterm-requeue"),
])
def test_every_document_arrives_exactly_once(slurm, cli, tmp_path, service_type, interrupted):
    # A relative source and the default work root: the script resolves both from the submission folder.
    shards = documents(cli.cwd / "docs")
    victim = shards[VICTIM][1]  # the first document of that shard is done when the signal comes
    gate = Gate(victim if interrupted else None)
    service = service_type(gate)
    env = slurm.client_env({**cli.env, **service.env, "TAMLO_SOURCE": "docs", "TAMLO_CLI_BIN": str(BINARY),
                            "TAMLO_API_KEY": "k-1"})
    job = None
    try:
        job = slurm.sbatch(SCRIPTS / service.script, f"--array=0-{SHARDS - 1}",
                           f"--output={tmp_path}/task-%a.log", env=env, cwd=cli.cwd)
        if interrupted:
            interrupt_and_requeue(slurm, job, gate, lambda: task_logs(tmp_path))
        states = slurm.wait_done(job, SHARDS)
        records = slurm.tasks(job)
    finally:
        gate.release.set()
        if job is not None:
            slurm.run("scancel", job, check=False)
        service.close()

    logs = task_logs(tmp_path)
    assert states == {task: ("COMPLETED", "0:0") for task in range(SHARDS)}, logs
    assert {task: records[task]["Restarts"] for task in range(SHARDS)} == {
        task: "1" if interrupted and task == VICTIM else "0" for task in range(SHARDS)}
    work = cli.cwd / service.work_root
    outputs = {task: [line[service.key] for line in lines(work / f"shard-{task}-of-{SHARDS}" / service.output)]
               for task in range(SHARDS)}
    assert outputs == shards, logs
    # Every call reached the service once, but for the one cut off by the signal: that one twice.
    names = [name for names in shards.values() for name in names]
    assert Counter(service.posted()) == Counter(names + ([victim] if interrupted else [])), logs
    if service.progress:
        for task, mine in shards.items():
            saved = json.loads((work / f"shard-{task}-of-{SHARDS}" / service.progress).read_text())["completed"]
            assert sorted(saved) == mine
    if interrupted:
        victim_log = (tmp_path / f"task-{VICTIM}.log").read_text()
        assert "start 1\n" in victim_log and "start 2\n" in victim_log, victim_log


def run_script(script, env, cwd):
    base = {k: v for k, v in os.environ.items() if not k.startswith(("SLURM_", "TAMLO_"))}
    return subprocess.run(["bash", str(SCRIPTS / script)], env={**base, **env}, cwd=cwd, capture_output=True,
                          text=True, timeout=30)


ARRAY = {"SLURM_ARRAY_TASK_ID": "1", "SLURM_ARRAY_TASK_COUNT": "4", "SLURM_ARRAY_TASK_MIN": "0",
         "SLURM_ARRAY_TASK_MAX": "3", "TAMLO_CORPUS": "c", "TAMLO_SOURCE": "docs"}


@pytest.mark.parametrize("script", ["ingest.sbatch", "embed-dir.sbatch"])
@pytest.mark.parametrize("env,folders,message", [
    ({"TAMLO_SOURCE": None}, [], "TAMLO_SOURCE: set TAMLO_SOURCE to "),
    ({"SLURM_ARRAY_TASK_ID": None}, [], "SLURM_ARRAY_TASK_ID: submit this script as a job array, e.g. sbatch "
                                        "--array=0-3"),
    ({"SLURM_ARRAY_TASK_MIN": "1", "SLURM_ARRAY_TASK_MAX": "4"}, [],
     "error: the array must number its tasks 0 to N-1 (this one has 4 tasks numbered 1 to 4); to rerun some "
     "of them set TAMLO_SHARDS=N"),
    ({"SLURM_ARRAY_TASK_COUNT": "2", "SLURM_ARRAY_TASK_MIN": "1"}, [],
     "error: the array must number its tasks 0 to N-1 (this one has 2 tasks numbered 1 to 3)"),
    ({"TAMLO_WORK_ROOT": "root"}, ["root/shard-0-of-3"],
     "/root holds the progress of a 3-shard run and this run has 4 shards; start afresh with another "
     "TAMLO_WORK_ROOT (see docs/scale-out.md)"),
    ({"TAMLO_WORK_ROOT": "root", "TAMLO_SHARDS": "3", "TAMLO_CLI_BIN": "/no/such/tamlo-cli"},
     ["root/shard-0-of-3"], "error: /no/such/tamlo-cli not found (set TAMLO_CLI_BIN)"),
])
def test_a_task_refuses_to_start_on_a_wrong_setting(tmp_path, script, env, folders, message):
    for folder in folders:
        (tmp_path / folder).mkdir(parents=True)
    settings = {**ARRAY, **env}
    r = run_script(script, {k: v for k, v in settings.items() if v is not None}, tmp_path)
    assert r.returncode != 0 and message in r.stderr, r.stderr
    # Nothing was started, so no task folder of this run exists.
    assert sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("shard-*")) == folders
