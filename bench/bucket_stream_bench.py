#!/usr/bin/python3
"""Bulk ingest from a large bucket: how long until the first document is posted, beside how long the whole
listing takes (when a run waited for it before its first post).

The bucket is the recording store of tests/e2e/fakes/s3_fake.py (every request's signature checked with
botocore, as an S3-compatible server does), served from threads of this process, with --objects (100,000)
keys under docs/ listed 1,000 to a page, as S3 lists them: 100 pages. The rows are measured once for each
of --page-delays-ms (0 and 50 by default): each page is answered that much later, the first time at this
store's own speed on 127.0.0.1, the second standing in for a store across a network, whose pages of
1,000 keys take tens of milliseconds or more. The corpus service is a small Python server of this process
that notes when the first batch POST arrives and answers every POST with one result.

Rows, each the median of --runs runs, every run a fresh process in a fresh working folder:
- first post: from starting `tamlo-cli answers --ingest-dir s3://bench/docs/` (default flags: --jobs 1)
  to the first POST reaching the corpus service; the run is then interrupted (SIGINT: it saves its
  progress and exits 130). Also the pages listed by then. The goal: within 1 second.
- full listing: from starting the test helper s3_probe (beside --bin: `make build` makes it), which lists
  the same prefix through the program's own S3 client and source, page by page to the end, without
  fetching, to its exit. A run that listed everything before its first post could not post sooner.

    /usr/bin/python3 bench/bucket_stream_bench.py [--bin build/tamlo-cli] [--objects 100000]
        [--page-delays-ms 0,50] [--runs 3]
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from fakes.s3_fake import FakeS3  # noqa: E402
from fakes.serving import serve_in_background, stop  # noqa: E402

BUCKET = "bench"
PREFIX = "docs/"
CORPUS = "bench"
KEY = "bench-key"


class SlowStore(FakeS3):
    """The recording store, each listing page answered `delay` seconds later."""

    def __init__(self):
        super().__init__()
        self.delay = 0.0

    def list_page(self, bucket, query):
        if self.delay:
            time.sleep(self.delay)
        return super().list_page(bucket, query)


class CorpusService:
    """Answers every batch POST with one result; `first_post` is set when the first one arrives."""

    def __init__(self):
        self.first_post = threading.Event()
        self.first_post_at = None
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                if not service.first_post.is_set():
                    service.first_post_at = time.monotonic()
                    service.first_post.set()
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                body = json.dumps({"documents": [{"doc_id": "d1"}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, fmt, *args):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{serve_in_background(self._server)}"

    def close(self):
        stop(self._server)


def fill(store, objects):
    for i in range(objects):
        store.put(BUCKET, f"{PREFIX}d{i:06d}.txt", f"document {i}: refund policy for the engine, query {i}")


def first_post(binary, store, env):
    """(seconds from start to the first POST, pages listed by then)."""
    service = CorpusService()
    try:
        with tempfile.TemporaryDirectory(prefix="bucket-stream-") as work:
            store.timeline = timeline = []
            started = time.monotonic()
            proc = subprocess.Popen([binary, "answers", CORPUS, "--ingest-dir", f"s3://{BUCKET}/{PREFIX}",
                                     "--target", service.url], cwd=work, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                if not service.first_post.wait(timeout=600):
                    sys.exit("no document was posted within 600 s")
                pages = sum(1 for kind, _ in list(timeline) if kind == "list")
            finally:
                proc.send_signal(signal.SIGINT)
                proc.wait(timeout=60)
            store.timeline = None
            return service.first_post_at - started, pages
    finally:
        service.close()


def full_listing(probe, store, env, objects):
    """Seconds from starting the probe to its exit, having listed every page."""
    started = time.monotonic()
    done = subprocess.run([probe, f"s3://{BUCKET}/{PREFIX}", store.url], env=env, capture_output=True)
    elapsed = time.monotonic() - started
    listed = done.stdout.count(b"\n")
    if done.returncode != 0 or listed != objects:
        sys.exit(f"s3_probe listed {listed} of {objects}: {done.stderr.decode()[:300]}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--objects", type=int, default=100_000)
    parser.add_argument("--page-delays-ms", default="0,50")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = str(Path(args.bin).resolve())
    probe = Path(binary).with_name("s3_probe")

    store = SlowStore()
    pages = -(-args.objects // 1000)
    try:
        fill(store, args.objects)
        env = {**os.environ, "TAMLO_API_KEY": KEY, **store.env()}
        for name in ("AWS_REGION", "AWS_SESSION_TOKEN", "AWS_PROFILE"):
            env.pop(name, None)
        print(f"bucket of {args.objects:,} objects, {pages} pages of 1,000, median of {args.runs} runs")
        for delay in (float(ms) for ms in args.page_delays_ms.split(",")):
            store.delay = delay / 1000
            firsts = [first_post(binary, store, env) for _ in range(args.runs)]
            listings = [full_listing(str(probe), store, env, args.objects) for _ in range(args.runs)] \
                if os.access(probe, os.X_OK) else []
            report(delay, firsts, listings, pages, probe)
        if store.rejected:
            sys.exit(f"{len(store.rejected)} requests failed the signature check")
    finally:
        store.close()


def report(delay, firsts, listings, pages, probe):
    first = statistics.median(seconds for seconds, _ in firsts)
    listed = max(pages for _, pages in firsts)
    verdict = "ok" if first <= 1.0 else "MISSED"
    print(f"  page delay {delay:g} ms:")
    print(f"    first post (streamed listing):      {first:8.3f} s  ({listed} page(s) listed by then; "
          f"goal <= 1 s: {verdict})")
    if listings:
        print(f"    full listing (before a first post): {statistics.median(listings):8.3f} s  ({pages} pages, "
              f"s3_probe)")
    else:
        print(f"    full listing (before a first post):      n/a  ({probe} missing: make build)")


if __name__ == "__main__":
    main()
