"""Bulk ingest on the emulated appliance: POST /v1/wield/<corpus>/batch and its asynchronous jobs.

A batch carries {"documents": [{"text", "name"}, ...]} and answers {"documents": [result, ...]}, one
result per document in order: the single-ingest document, or {"name", "error"} for a document the corpus
refuses. With ?async=1 the batch runs in the background and the answer is 202 {"job_id"}; GET
/v1/wield/<corpus>/jobs/<job_id> then reports {"status": "running"} until the job is "done", with
"result" (the batch answer) and "http_status". A synchronous batch takes documents up to 5,000,000 bytes,
a job up to 30,000,000, as the appliance in front of its edge proxy does.
"""
import json
import re
import threading
import urllib.parse
import uuid

from . import corpus

_BATCH = re.compile(r"/v1/wield/([^/]*)/batch")
_JOB = re.compile(r"/v1/wield/([^/]*)/jobs/([^/]+)")
SYNC_DOCUMENT_CAP = 5_000_000
ASYNC_DOCUMENT_CAP = 30_000_000


def match(method, path):
    """The handler method name for a batch or job path, or None."""
    if method == "POST" and _BATCH.fullmatch(path):
        return "corpus_batch"
    if method == "GET" and _JOB.fullmatch(path):
        return "corpus_job"
    return None


def _corpus_id(raw):
    # The same rule and message as the corpus's other operations.
    return corpus.corpus_id_from(f"/v1/wield/{raw}/documents")


def run_batch(store, corpus_id, payload, cap):
    """The batch answer for a decoded request body; raises CorpusError for a malformed request."""
    documents = payload.get("documents") if isinstance(payload, dict) else None
    if not isinstance(documents, list) or not documents:
        raise corpus.CorpusError(400, "documents must be a non-empty list")
    results = []
    for document in documents:
        name = document.get("name", "") if isinstance(document, dict) else ""
        text = document.get("text") if isinstance(document, dict) else None
        if isinstance(text, str) and len(text.encode("utf-8", "surrogatepass")) > cap:
            results.append({"name": name, "error": f"document exceeds {cap} bytes"})
            continue
        try:
            results.append(store.ingest(corpus_id, document))
        except corpus.CorpusError as e:
            results.append({"name": name, "error": str(e)})
    return {"documents": results}


class JobStore:
    """Asynchronous batch jobs of one emulator run, by id."""

    def __init__(self):
        self._lock = threading.Lock()
        self._jobs = {}  # job id -> (corpus id, status document)

    def start(self, store, corpus_id, payload):
        job_id = uuid.uuid4().hex
        with self._lock:
            self._jobs[job_id] = (corpus_id, {"status": "running"})

        def work():
            try:
                state = {"status": "done", "http_status": 200,
                         "result": run_batch(store, corpus_id, payload, ASYNC_DOCUMENT_CAP)}
            except corpus.CorpusError as e:
                state = {"status": "failed", "http_status": e.status, "result": {"error": str(e)}}
            with self._lock:
                self._jobs[job_id] = (corpus_id, state)

        threading.Thread(target=work, daemon=True).start()
        return job_id

    def status(self, corpus_id, job_id):
        with self._lock:
            owner, state = self._jobs.get(job_id, (None, None))
        return dict(state) if owner == corpus_id else None


class BatchEndpoints:
    """Handler methods for the batch routes; mixed into the API handler (needs _send, path and server)."""

    def corpus_batch(self, body):
        path, _, query = self.path.partition("?")
        asynchronous = urllib.parse.parse_qs(query).get("async", [""])[-1] == "1"
        try:
            corpus_id = _corpus_id(_BATCH.fullmatch(path).group(1))
            try:
                payload = json.loads(body)
            except ValueError as e:
                raise corpus.CorpusError(400, f"invalid JSON body: {e}")
            if asynchronous:
                if not isinstance(payload, dict):
                    raise corpus.CorpusError(400, "request body must be a JSON object")
                self._send(202, {"job_id": self.server.batch_jobs.start(self.server.corpora, corpus_id, payload)})
            else:
                self._send(200, run_batch(self.server.corpora, corpus_id, payload, SYNC_DOCUMENT_CAP))
        except corpus.CorpusError as e:
            self._send(e.status, {"error": str(e)})

    def corpus_job(self, _body):
        m = _JOB.fullmatch(self.path.split("?", 1)[0])
        try:
            corpus_id = _corpus_id(m.group(1))
        except corpus.CorpusError as e:
            self._send(e.status, {"error": str(e)})
            return
        state = self.server.batch_jobs.status(corpus_id, urllib.parse.unquote(m.group(2)))
        if state is None:
            self._send(404, {"error": "no such job"})
        else:
            self._send(200, state)
