#!/usr/bin/python3
"""Bulk ingest against a rate-limited service: how much of the limit a run uses and how often it is refused.

The service is bench/fake_corpus_server with --rate (default 50 requests/s), --burst 10 and
--retry-after 1: a token bucket shared by every connection, and beyond it 429 with "Retry-After: 1" at
once; accepted batches answer after --delay-ms (20 ms). It listens on 127.0.0.1 and counts the batches
it accepted and the requests it refused (GET /count).

Rows, each over --docs (1,000) small documents in a fresh working directory:
- tamlo-cli answers --ingest-dir with --jobs 16, and with --jobs auto (shown "n/a" while the program
  refuses that value);
- a Python loop as a script would write it with /usr/bin/python3's standard library: 16 threads over one
  queue of files, each with its own keep-alive connection, each retrying its own refused request after
  Retry-After (or 1, 2, 4 ... s without one), up to 8 times.

Printed per row: wall time, the share of the limit used (accepted / (rate × wall time)), the share of
requests refused (refused / all requests), and whether every document was accepted exactly once (the
fake's accepted count equals the number of documents and the run printed one result line per document).
The goal: at least 90% of the limit, at most 5% refused, every document exactly once. With --runs above 1,
each figure is the median, with the range beside it.

Then, against the same fake without a limit, --jobs auto against --jobs 64: documents per second, and
their ratio (the goal: --jobs auto reaches at least 80% of --jobs 64's throughput).

    /usr/bin/python3 bench/throttle_bench.py [--bin build/tamlo-cli] [--bench-dir DIR] [--docs 1000]
        [--rate 50] [--delay-ms 20] [--runs 1]
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bulk_ingest_bench import make_docs  # noqa: E402
from folder_embed_bench import CppServer, find_server_bin  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
CORPUS = "bench"
KEY = "bench-key"
PEER_THREADS = 16

PEER = r'''
import http.client, json, os, queue, sys, threading, time
folder, port, corpus, key, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
headers = {"Content-Type": "application/json", "Authorization": "Bearer " + key}
path = "/v1/wield/%s/batch?tier=precision" % corpus
files = queue.Queue()
for top, dirs, names in os.walk(folder):
    dirs[:] = sorted(d for d in dirs if not d.startswith("."))
    for name in sorted(names):
        if not name.startswith("."):
            files.put(os.path.join(top, name))
lock = threading.Lock()
failed = []

def work():
    conn = http.client.HTTPConnection("127.0.0.1", port)
    while True:
        try:
            file = files.get_nowait()
        except queue.Empty:
            break
        with open(file, encoding="utf-8") as f:
            body = json.dumps({"documents": [{"text": f.read(), "name": file}]})
        for attempt in range(8):
            conn.request("POST", path, body, headers)
            response = conn.getresponse()
            data = response.read()
            if response.status != 429:
                break
            wait = response.getheader("Retry-After")
            time.sleep(float(wait) if wait and wait.isdigit() else 2 ** attempt)
        if response.status // 100 != 2:
            failed.append(file)
            continue
        line = json.dumps((json.loads(data).get("documents") or [None])[0], sort_keys=True) + "\n"
        with lock:
            sys.stdout.write(line)
    conn.close()

workers = [threading.Thread(target=work) for _ in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
sys.exit(1 if failed else 0)
'''


class LimitedServer(CppServer):
    def __init__(self, binary, rate, delay_ms):
        # A rate of 0: no limit.
        super().__init__(binary, ("--rate", str(rate), "--burst", "10", "--retry-after", "1",
                                  "--delay-ms", str(delay_ms)))
        self.port = int(self.address.rsplit(":", 1)[1])
        self.url = f"http://{self.address}"

    def counts(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", "/count")
            doc = json.loads(conn.getresponse().read())
            return doc["batch_requests"], doc["refused"]
        finally:
            conn.close()


def run_row(argv, cwd, env, server, docs, rate):
    """One run; gives (wall, limit share, refused share, exactly once) or None when the program refuses."""
    cwd.mkdir(parents=True, exist_ok=True)
    time.sleep(1.0)  # the bucket fills up again between rows, as it would between two runs
    accepted0, refused0 = server.counts()
    start = time.monotonic()
    proc = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    if proc.returncode == 2:
        return None
    accepted1, refused1 = server.counts()
    accepted, refused = accepted1 - accepted0, refused1 - refused0
    lines = proc.stdout.count(b"\n")
    exact = proc.returncode == 0 and accepted == docs and lines == docs
    if not exact:
        print(f"warning: {' '.join(map(str, argv[:4]))}: status {proc.returncode}, {accepted} accepted, "
              f"{lines} lines for {docs} documents: {proc.stderr.decode(errors='replace')[-300:]}", file=sys.stderr)
    return wall, accepted / (rate * wall) if rate else accepted / wall, refused / max(1, accepted + refused), exact


def spread(values, form):
    """The median, and the range when there is more than one value."""
    values = sorted(values)
    text = form.format(statistics.median(values))
    if len(values) > 1:
        text += " (" + form.format(values[0]).strip() + "-" + form.format(values[-1]).strip() + ")"
    return text


def print_header():
    print(f"{'run':<44} {'wall':>8} {'limit used':>22} {'refused':>20}  exactly once")


def print_row(label, results):
    """A row over its runs' (wall, limit share, refused share, exactly once): medians with their ranges."""
    wall = statistics.median(r[0] for r in results)
    used = spread([r[1] for r in results], "{:.1%}")
    refused = spread([r[2] for r in results], "{:.1%}")
    exact = "yes" if all(r[3] for r in results) else "NO"
    print(f"{label:<44} {wall:>7.1f}s {used:>22} {refused:>20}  {exact}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--bench-dir", help="folder of the bench binaries (default: found next to --bin)")
    parser.add_argument("--docs", type=int, default=1000)
    parser.add_argument("--rate", type=int, default=50, help="the fake's limit, requests per second")
    parser.add_argument("--delay-ms", type=int, default=20, help="answer delay of an accepted batch")
    parser.add_argument("--runs", type=int, default=1, help="runs per row (medians)")
    args = parser.parse_args()

    binary = str(Path(args.bin).resolve())
    server_bin = (str(Path(args.bench_dir) / "fake_corpus_server") if args.bench_dir
                  else find_server_bin(binary, "fake_corpus_server"))
    if not server_bin or not os.access(server_bin, os.X_OK):
        sys.exit("fake_corpus_server not found: build with -DTAMLO_BUILD_BENCH=ON (make bench) or pass --bench-dir")

    with tempfile.TemporaryDirectory(prefix="throttle-bench-") as tmp:
        tmp = Path(tmp)
        docs = tmp / "docs"
        make_docs(docs, args.docs)
        server = LimitedServer(server_bin, args.rate, args.delay_ms)
        env = dict(os.environ, HOME=str(tmp / "home"), TAMLO_TARGET=server.url, TAMLO_API_KEY=KEY)
        (tmp / "home").mkdir()
        peer = tmp / "peer.py"
        peer.write_text(PEER)
        rows = [
            ("tamlo-cli --jobs 16", [binary, "answers", CORPUS, "--ingest-dir", str(docs), "--jobs", "16", "--quiet"]),
            ("tamlo-cli --jobs auto",
             [binary, "answers", CORPUS, "--ingest-dir", str(docs), "--jobs", "auto", "--quiet"]),
            (f"python, {PEER_THREADS} threads, back-off per request",
             ["/usr/bin/python3", str(peer), str(docs), str(server.port), CORPUS, KEY, str(PEER_THREADS)]),
        ]
        try:
            print(f"throttle: {args.docs} documents against {args.rate} requests/s (burst 10, 429 with "
                  f"Retry-After: 1), {args.delay_ms} ms per accepted batch; goal >= 90% of the limit, "
                  f"<= 5% refused")
            print_header()
            for label, argv in rows:
                results = []
                for i in range(args.runs):
                    result = run_row(argv, tmp / f"run-{len(results)}-{label.split()[1]}-{i}", env, server,
                                     args.docs, args.rate)
                    if result is None:
                        break
                    results.append(result)
                if not results:
                    print(f"{label:<44} {'n/a (value refused)':>30}")
                    continue
                print_row(label, results)
        finally:
            server.close()

        free = LimitedServer(server_bin, 0, args.delay_ms)
        try:
            print(f"no limit: {args.docs} documents, {args.delay_ms} ms per batch; goal: --jobs auto >= 80% of "
                  f"--jobs 64")
            rates = {}
            for jobs in ("64", "auto"):
                argv = [binary, "answers", CORPUS, "--ingest-dir", str(docs), "--jobs", jobs, "--quiet"]
                results = [run_row(argv, tmp / f"free-{jobs}-{i}", env | {"TAMLO_TARGET": free.url}, free,
                                   args.docs, 0) for i in range(args.runs)]
                rates[jobs] = [r[1] for r in results]
                exact = "yes" if all(r[3] for r in results) else "NO"
                print(f"{'tamlo-cli --jobs ' + jobs:<44} {spread(rates[jobs], '{:.0f}'):>22} docs/s  {exact}")
            ratios = [a / b for a, b in zip(rates["auto"], rates["64"])]
            print(f"{'--jobs auto / --jobs 64':<44} {spread(ratios, '{:.0%}'):>22}")
        finally:
            free.close()


if __name__ == "__main__":
    main()
