"""answers --ingest-dir against a service that limits its callers: Retry-After in both forms, and the pause
that one refusal imposes on every worker of the run. The waits are real but short (a few seconds)."""
import email.utils
import json
import re
import threading
import time

import pytest

BATCH = "/v1/wield/c/batch"
DIM, RESET = "\x1b[2m", "\x1b[0m"


def ingest(cli, fake, *args):
    return cli.run("answers", "c", "--ingest-dir", *args, "--target", fake.url, env={"TAMLO_API_KEY": "k-1"})


def name_of(request):
    (doc,) = json.loads(request.body)["documents"]
    return doc["name"]


class LimitedService:
    """Answers each batch after `delay`; the requests whose number is in `refuse` get 429 with the given
    headers, at once or, with `refuse_once_arrived`, once that many requests have arrived (so that the others
    are surely in flight when the refusal reaches the client). Records when each request arrived and what
    became of it, and when the last refusal was answered."""

    def __init__(self, refuse, headers, delay=0.0, refuse_once_arrived=0):
        self.refuse, self.headers, self.delay = refuse, headers, delay
        self.refuse_once_arrived = refuse_once_arrived
        self.lock = threading.Condition()
        self.log = []  # (arrival, name, refused)
        self.refusal_answered = None

    def __call__(self, request):
        with self.lock:
            number = len(self.log)
            refused = number in self.refuse
            self.log.append((time.monotonic(), name_of(request), refused))
            self.lock.notify_all()
            if refused:
                self.lock.wait_for(lambda: len(self.log) >= self.refuse_once_arrived, timeout=10)
                self.refusal_answered = time.monotonic()
        if refused:
            headers = self.headers() if callable(self.headers) else self.headers
            return 429, {"error": "rate limit exceeded"}, headers
        time.sleep(self.delay)
        return 200, {"documents": [{"name": name_of(request)}]}, {}


def write_docs(root, count):
    root.mkdir()
    for i in range(count):
        (root / f"d{i}.txt").write_text(f"document {i}")


@pytest.mark.parametrize("form", ["seconds", "date"])
def test_a_refused_document_waits_as_long_as_retry_after_says(cli, fake_http, form):
    write_docs(cli.cwd / "docs", 1)
    if form == "seconds":
        headers = {"Retry-After": "3"}
    else:
        headers = lambda: {"Retry-After": email.utils.formatdate(time.time() + 4, usegmt=True)}  # noqa: E731
    service = LimitedService({0}, headers)
    fake_http.route("POST", BATCH, handler=service)
    r = ingest(cli, fake_http, "docs")
    assert r.returncode == 0, r.stderr
    assert r.stdout == b'{"name":"docs/d0.txt"}\n'
    line = r.stderr.decode().splitlines()[0]
    shown = re.fullmatch(re.escape(f"{DIM}  retry 1/5: batch post err=<nil> status=429, waiting ") +
                         r"(\d+(?:\.\d+)?)(ms|s)" + re.escape(RESET), line)
    assert shown, line
    wait = float(shown[1]) / (1000 if shown[2] == "ms" else 1)
    # Longer than the ladder's 2 s: the service's word wins, and the line shows the wait really kept.
    if form == "seconds":
        assert shown.groups() == ("3", "s")
    else:
        assert 2.0 < wait <= 4.0
    (first, _, _), (second, name, refused) = service.log
    assert (name, refused) == ("docs/d0.txt", False)
    assert second - first >= wait


def test_one_refusal_holds_every_worker_until_the_service_time(cli, fake_http):
    write_docs(cli.cwd / "docs", 12)
    # The first request is refused for 3 s while three others are in flight; they are answered, and then no
    # worker may send anything until the 3 s are over.
    service = LimitedService({0}, {"Retry-After": "3"}, delay=0.3, refuse_once_arrived=4)
    fake_http.route("POST", BATCH, handler=service)
    r = ingest(cli, fake_http, "docs", "--jobs", "4", "--quiet")
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    answered = service.refusal_answered
    in_flight = [entry for entry in service.log[1:] if entry[0] < answered]
    later = [entry for entry in service.log[1:] if entry[0] >= answered]
    assert len(in_flight) == 3, service.log
    assert min(arrival for arrival, _, _ in later) >= answered + 3.0
    # Every document was accepted once; the refused one was posted again and kept its place.
    accepted = sorted(name for _, name, refused in service.log if not refused)
    assert accepted == sorted(f"docs/d{i}.txt" for i in range(12))
    assert sorted(json.loads(line)["name"] for line in r.stdout.decode().splitlines()) == accepted


def test_jobs_auto_posts_every_document_once_and_honours_a_refusal(cli, fake_http):
    write_docs(cli.cwd / "docs", 40)
    service = LimitedService({5}, {"Retry-After": "1"}, delay=0.02)
    fake_http.route("POST", BATCH, handler=service)
    r = ingest(cli, fake_http, "docs", "--jobs", "auto", "--quiet")
    assert (r.returncode, r.stderr) == (0, b"")
    accepted = sorted(name for _, name, refused in service.log if not refused)
    assert accepted == sorted(f"docs/d{i}.txt" for i in range(40))
    refused_at = service.log[5][0]
    # Requests sent after the refusal came back waited out its second.
    assert all(arrival >= refused_at + 1.0 or arrival < refused_at + 0.5 for arrival, _, _ in service.log)
