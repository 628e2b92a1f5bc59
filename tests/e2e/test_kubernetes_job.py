"""deploy/kubernetes/bulk-ingest-job.yaml run locally: every index's command line, environment and working
directory exactly as the manifest makes them (fakes/indexed_job.py stands in for the Job controller and
kubelet), the documents in a real S3-compatible store (s3rver), the corpus service the programmable fake.
"""
import json
import signal
import subprocess
import threading
import re
import time

import pytest

from conftest import BINARY, ROOT
from fakes.indexed_job import IndexedJob, exit_code
from fakes.sts_fake import FakeSTS

MANIFEST = ROOT / "deploy" / "kubernetes" / "bulk-ingest-job.yaml"
NAME = "tamlo-bulk-ingest"  # the ConfigMap and the Secret the manifest refers to
PROGRESS = ".tamlo-answers-progress.json"
API_KEY = "k-from-the-secret"
DOCS = {f"{i:02d}-policy.txt": f"policy number {i}" for i in range(40)}
DOCS.update({"sub/a b.md": "a name with a space", "sub/çà.txt": "a non-ASCII name"})


class Corpus:
    """The documents under a prefix of their own in the shared store, and the service's view of them."""

    def __init__(self, request, store, fake_http, delay=0.0):
        # Named after the test, not drawn at random: the prefix is part of every key, so it decides the shards.
        self.prefix = re.sub(r"[^A-Za-z0-9]+", "-", request.node.name) + "/"
        self.keys = sorted(self.prefix + name for name in DOCS)
        store.put_many("docs", {self.prefix + name: text for name, text in DOCS.items()})
        self.accepted = []
        self._refusals = {}  # key -> how many more posts of it to refuse
        self._delay = delay
        self._lock = threading.Lock()
        fake_http.route("POST", "/v1/wield/handbook/batch?tier=precision", handler=self._answer)

    def refuse(self, key, times):
        """Answers the next `times` posts of `key` with 401, which the program does not retry itself."""
        self._refusals[key] = times

    def _answer(self, request):
        (doc,) = json.loads(request.body)["documents"]
        time.sleep(self._delay)
        with self._lock:
            if self._refusals.get(doc["name"], 0) > 0:
                self._refusals[doc["name"]] -= 1
                return 401, "key revoked for a moment", {}
            self.accepted.append(doc["name"])
        return 200, {"documents": [{"doc_id": "d-" + doc["name"], "name": doc["name"]}]}, {}


@pytest.fixture
def make_job(cli, fake_http, s3rver, tmp_path):
    """An IndexedJob of the manifest whose ConfigMap points at the fake service and a corpus's prefix, and
    whose Secret holds the store's account and the API key."""
    secret = {key: value for key, value in s3rver.env().items() if key != "AWS_REGION"}
    secret["TAMLO_API_KEY"] = API_KEY

    def make(corpus, source=None):
        overrides = {"TAMLO_TARGET": fake_http.url, "CORPUS": "handbook",
                     "INGEST_SOURCE": source or f"s3://docs/{corpus.prefix}"}
        return IndexedJob.load(MANIFEST, BINARY, tmp_path / "volume", cli.home,
                               config_maps={NAME: overrides}, secrets={NAME: secret})
    return make


def progress(job, index):
    return json.loads((job.pod(index).cwd / PROGRESS).read_text())["completed"]


def saved_any(progress_file):
    try:
        return bool(json.loads(progress_file.read_text())["completed"])
    except (OSError, ValueError, KeyError):
        return False


def test_the_shard_count_is_the_number_of_completions():
    job = IndexedJob.load(MANIFEST, BINARY, "/nonexistent", "/nonexistent")
    shard_args = [a for a in job.container["args"] if a.startswith("--shard")]
    assert shard_args == ["--shard=auto"]
    counts = [e.get("value") for e in job.container["env"] if e["name"] == "TAMLO_SHARD_COUNT"]
    assert counts == [str(job.completions)]
    assert "--resume" in job.container["args"]
    assert 1 <= job.parallelism <= job.completions
    # A stop request must not kill a pod mid-document: one synchronous batch call may take 600 s.
    assert job.job["spec"]["template"]["spec"]["terminationGracePeriodSeconds"] > 600


def test_every_document_is_ingested_once_and_a_rerun_posts_nothing(request, make_job, fake_http, s3rver):
    corpus = Corpus(request, s3rver, fake_http)
    job = make_job(corpus)

    outcomes = job.run()
    assert {i: (o.succeeded, o.exit_codes) for i, o in outcomes.items()} == {
        i: (True, [0]) for i in range(job.completions)}, [o.outputs for o in outcomes.values()]
    assert sorted(corpus.accepted) == corpus.keys  # each once
    assert {r.headers["authorization"] for r in fake_http.requests} == {"Bearer " + API_KEY}
    # Each index kept its own progress file in its own folder of the volume: the shards split the corpus.
    shards = [sorted(progress(job, i)) for i in range(job.completions)]
    assert sorted(sum(shards, [])) == corpus.keys
    assert all(shards), "every index should have had documents"
    assert len({job.pod(i).cwd for i in range(job.completions)}) == job.completions

    # The same Job applied again over the same volume resumes every shard: nothing left to post.
    fake_http.requests.clear()
    outcomes = job.run()
    assert all(o.exit_codes == [0] for o in outcomes.values())
    assert fake_http.requests == []


@pytest.mark.parametrize("refusals", [1, 100], ids=["refused-once", "refused-always"])
def test_a_refused_document_costs_its_index_a_retry_that_resumes(request, make_job, fake_http, s3rver, refusals):
    corpus = Corpus(request, s3rver, fake_http)
    victim = corpus.keys[len(corpus.keys) // 2]
    corpus.refuse(victim, refusals)
    job = make_job(corpus)

    outcomes = job.run()
    (index,) = [i for i, o in outcomes.items() if o.exit_codes != [0]]
    assert outcomes[index].outputs[0][1].endswith(b"error: appliance returned 401: key revoked for a moment\n")
    if refusals == 1:
        assert (outcomes[index].succeeded, outcomes[index].exit_codes) == (True, [1, 0])
        assert sorted(corpus.accepted) == corpus.keys
    else:
        # The refused document stays first in line, so every retry ends on it, until the index fails.
        tries = 1 + job.backoff_limit_per_index
        assert (outcomes[index].succeeded, outcomes[index].exit_codes) == (False, [1] * tries)
        assert victim not in corpus.accepted
    assert all(outcomes[i].succeeded for i in outcomes if i != index)
    # Retries resumed: nothing was accepted twice, and the progress files hold exactly what was accepted.
    assert len(set(corpus.accepted)) == len(corpus.accepted)
    assert sorted(sum((list(progress(job, i)) for i in outcomes), [])) == sorted(corpus.accepted)


def test_a_usage_error_fails_each_index_without_retries(request, make_job, fake_http, s3rver):
    corpus = Corpus(request, s3rver, fake_http)
    job = make_job(corpus, source="s3:///no-bucket")

    outcomes = job.run()
    assert {i: (o.succeeded, o.exit_codes) for i, o in outcomes.items()} == {
        i: (False, [2]) for i in range(job.completions)}
    assert outcomes[0].outputs[0][1] == b'error: empty bucket in "s3:///no-bucket"\n'
    assert fake_http.requests == []


def test_a_pod_stopped_by_sigterm_is_replaced_and_the_replacement_resumes(request, make_job, fake_http, s3rver):
    corpus = Corpus(request, s3rver, fake_http, delay=0.3)
    job = make_job(corpus)
    pod = job.pod(0)
    progress_file = pod.cwd / PROGRESS

    # A drain or a deletion sends SIGTERM while a document is on its way.
    process = subprocess.Popen(pod.argv, cwd=str(pod.cwd), env=job.process_env(pod),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        # The progress file is written before the first post, so wait for a document recorded in it.
        while not saved_any(progress_file) and time.monotonic() < deadline:
            time.sleep(0.02)
        process.send_signal(signal.SIGTERM)
        _, stderr = process.communicate(timeout=30)
    finally:
        process.kill()
    # The program handles the signal itself: it saves its progress, says so and exits 143 (not killed by it).
    assert process.returncode == 143, stderr
    assert stderr.endswith(b"interrupted \xe2\x80\x94 progress saved to " + PROGRESS.encode() + b" (use --resume)\x1b[0m\n")
    code = exit_code(process.returncode)
    assert code == 143 and job.action_for(code) == "Ignore"
    saved = set(progress(job, 0))

    outcomes = job.run()
    assert all(o.exit_codes == [0] for o in outcomes.values())
    assert set(corpus.accepted) == set(corpus.keys)
    assert saved and saved < set(progress(job, 0))  # stopped part-way
    # The replacement skipped what the stopped pod had saved; at most the document in flight went twice.
    reposted = {json.loads(line)["name"] for line in outcomes[0].outputs[0][0].splitlines()}
    assert not saved & reposted
    assert len(corpus.accepted) - len(corpus.keys) <= 1


def test_the_pods_reach_the_bucket_by_web_identity(request, cli, fake_http, s3rver, tmp_path):
    # The manifest's documented way in: no keys in the Secret, the projected service-account token exchanged
    # at STS for the ConfigMap's role. The fake STS hands out the store's one account with a session token.
    sts = FakeSTS(role_arn="arn:aws:iam::123456789012:role/ingest-test", token="eyJ.projected-for-sts.sig",
                  fixed=("S3RVER", "S3RVER"))
    try:
        corpus = Corpus(request, s3rver, fake_http)
        overrides = {"TAMLO_TARGET": fake_http.url, "CORPUS": "handbook",
                     "INGEST_SOURCE": f"s3://docs/{corpus.prefix}", "AWS_REGION": "us-east-1",
                     "AWS_ROLE_ARN": sts.role_arn, "AWS_ENDPOINT_URL_STS": sts.url}
        secret = {"TAMLO_API_KEY": API_KEY, "AWS_ENDPOINT_URL": s3rver.url}
        job = IndexedJob.load(MANIFEST, BINARY, tmp_path / "volume", cli.home, config_maps={NAME: overrides},
                              secrets={NAME: secret}, tokens={"sts.amazonaws.com": sts.token})

        outcomes = job.run()

        assert all(o.exit_codes == [0] for o in outcomes.values()), [o.outputs for o in outcomes.values()]
        assert sorted(corpus.accepted) == corpus.keys
        # One exchange per pod, each index its own session, every one with the projected token.
        assert sorted(c.params["RoleSessionName"] for c in sts.calls) == [
            f"tamlo-bulk-ingest-{i}" for i in range(job.completions)]
        assert {(c.params["RoleArn"], c.params["WebIdentityToken"], c.status) for c in sts.calls} == {
            (sts.role_arn, sts.token, 200)}
    finally:
        sts.close()
