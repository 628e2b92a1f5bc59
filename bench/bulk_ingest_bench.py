#!/usr/bin/python3
"""The two long-running modes at scale: `answers --ingest-dir` and `embed --dir` against Python peers.

Every run is a fresh process in a fresh working directory (so no progress file of an earlier run is
read), with standard output thrown away. CPU time (user + system) comes from wait4 and includes the
children the run waited for; peak RSS comes from GNU time wrapped around the run, as in
folder_embed_bench.py. Documents are small text files (about 200 bytes) generated in a temporary folder,
1,000 to a subfolder (100 for sets under 10,000), named docs/dNNN/fNNNNNN.txt.

Servers, both on 127.0.0.1 and both C++ so that the clients, not the fakes, set the pace:
bench/fake_corpus_server answers every batch POST with one small result after a fixed delay and counts
the requests; bench/fake_embed_server answers every Embed call with one 1024-dimension vector after a
fixed delay. Both are built by `make bench` (-DTAMLO_BUILD_BENCH=ON) and found next to --bin.

1. Scale, against the corpus fake with no delay: bulk ingest of --docs-small and --docs-large documents
   (10,000 and 100,000 by default): documents per second, seconds per document, and the ratio of seconds
   per document large/small (the goal is at most 1.3: the cost of a document must not grow with the
   size of the run). A run that outlasts --time-limit is interrupted with SIGINT (the program saves its
   progress and exits 130) and reported over the documents posted until then, marked "cut"; its rate then
   flatters it, since a run that slows down as it grows would have slowed further.
2. Share of the run spent saving progress. The program has no switch to time its own saves, so a second
   run of the same size is made under `strace -f --seccomp-bpf -T -e trace=rename,renameat,renameat2,
   fsync,fdatasync` (the filter stops the program only on those calls, a few per save, so it is hardly
   slowed; the documents themselves cost no stop). A save is encoding the map, then writing a temporary
   file, fsync, rename and the folder's fsync, so in that run:
   - saves = the renames onto .tamlo-answers-progress.json;
   - their waiting = the time strace saw inside those renames and the fsyncs (the program syncs nothing
     else), measured in the run itself because a disk shared with other work gives an fsync no fixed cost;
   - their encoding = saves × encode(docs / 2), with encode(n) interpolated between the Google Benchmark
     BM_EncodeProgress of bench/progress_save_bench at 1k, 10k and 100k entries, assuming the saves are
     spread evenly over the run, so that a save holds on average half the final map. Its CPU time is
     used: its wall time depends on what else the shared cores run at that moment, and the program
     spends at least the CPU time on each encoding, so on a busy machine this part is an underestimate;
   share = (encoding + waiting) / wall time of that run. Writing the temporary file and opening and
   closing it are left out (a page-cache copy, small beside the encoding). BM_SaveProgress of the same
   Google Benchmark gives the whole cost of one save on its own.
3. Concurrency, against fakes with --delay-ms (20 ms): --jobs 1 against --jobs 8 for bulk ingest and for
   embed --dir over --docs-latency documents (1,000), and the ratio (goal at least 6x). The flag is used
   only when the program's help mentions it ("-jobs" in `answers --help` / `embed --help`); until then
   those rows read "n/a (no --jobs)". The program without the flag is measured either way.
4. Sharding, against the same delayed fakes: four processes at once with --shard i/4, each in its own
   working directory, against one process; wall time from the first start to the last exit, CPU summed.
   embed --dir is sharded only when its help mentions "-shard".
5. Peers: for bulk ingest, the loop a script would write with /usr/bin/python3's standard library: walk
   the folder in the same order, read each file, POST the same {"documents":[{"text","name"}]} body with
   the same bearer header over one keep-alive http.client.HTTPConnection, parse the answer and print the
   result line; it keeps no progress file. For embed, the grpcio loop of folder_embed_bench.py.

Exactly once: after every bulk run that was not cut, the corpus fake's request count must equal the
number of documents; a "warning" line is printed otherwise.

    /usr/bin/python3 bench/bulk_ingest_bench.py [--bin build/tamlo-cli] [--docs-small 10000]
        [--docs-large 100000] [--docs-latency 1000] [--delay-ms 20] [--runs 1] [--time-limit 60]
        [--no-save-share] [--bench-dir build-bench/bench]
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from folder_embed_bench import PEER as EMBED_PEER, CppServer, find_server_bin  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
CORPUS = "bench"
KEY = "bench-key"
PROGRESS_FILE = ".tamlo-answers-progress.json"
SHARDS = 4
JOBS = 8

BULK_PEER = r'''
import http.client, json, os, sys
folder, port, corpus, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
conn = http.client.HTTPConnection("127.0.0.1", port)
headers = {"Content-Type": "application/json", "Authorization": "Bearer " + key}
path = "/v1/wield/%s/batch?tier=precision" % corpus
out = sys.stdout
for top, dirs, files in os.walk(folder):
    dirs[:] = sorted(d for d in dirs if not d.startswith("."))
    for name in sorted(files):
        if name.startswith("."):
            continue
        file = os.path.join(top, name)
        with open(file, encoding="utf-8") as f:
            text = f.read()
        if not text.strip():
            continue
        conn.request("POST", path, json.dumps({"documents": [{"text": text, "name": file}]}), headers)
        response = conn.getresponse()
        body = response.read()
        if response.status // 100 != 2:
            sys.exit("%s: status %d: %r" % (file, response.status, body))
        documents = json.loads(body).get("documents") or [None]
        out.write(json.dumps(documents[0], sort_keys=True) + "\n")
conn.close()
'''

WORDS = ["alpha", "beta", "gamma", "delta", "refund", "policy", "engine", "vector", "query", "corpus",
         "invoice", "shipping", "warranty", "contract", "tenant", "ledger"]


def make_docs(folder, count):
    """`count` files of about 200 bytes under folder/dNNN/, each text distinct."""
    per_folder = 1000 if count >= 10000 else 100
    for i in range(count):
        sub = folder / f"d{i // per_folder:03d}"
        if i % per_folder == 0:
            sub.mkdir(parents=True, exist_ok=True)
        words = " ".join(WORDS[(i * 7 + j * 3) % len(WORDS)] for j in range(26))
        (sub / f"f{i:06d}.txt").write_text(f"document {i}: {words}"[:200])


class CorpusServer(CppServer):
    def __init__(self, binary, delay_ms):
        super().__init__(binary, ("--delay-ms", str(delay_ms)))
        self.port = int(self.address.rsplit(":", 1)[1])
        self.url = f"http://{self.address}"

    def count(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", "/count")
            return json.loads(conn.getresponse().read())["batch_requests"]
        finally:
            conn.close()


class Run:
    """One process under GNU time, in its own session so that SIGINT reaches it and not time."""

    def __init__(self, argv, cwd, env):
        cwd.mkdir(parents=True, exist_ok=True)
        self.cwd = cwd
        self.rss_file = cwd.parent / f".{cwd.name}.maxrss"
        self.err_file = cwd.parent / f".{cwd.name}.stderr"
        with open(os.devnull, "wb") as out, open(self.err_file, "wb") as err:
            self.proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(self.rss_file), *argv], cwd=cwd,
                                         env=env, stdout=out, stderr=err, start_new_session=True)
        self.status = None
        self.cpu = 0.0

    def poll(self):
        if self.status is None:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid != 0:
                self.status = os.waitstatus_to_exitcode(status)
                self.proc.returncode = self.status
                self.cpu = usage.ru_utime + usage.ru_stime
        return self.status is not None

    def interrupt(self):
        os.killpg(self.proc.pid, signal.SIGINT)

    def rss_kib(self):
        try:
            return int(self.rss_file.read_text().split()[-1])
        except (OSError, ValueError, IndexError):
            return 0

    def stderr(self):
        return self.err_file.read_text(errors="replace")


class Outcome:
    def __init__(self, docs, wall, cpu, rss_kib, cut, samples=()):
        self.docs, self.wall, self.cpu, self.rss_kib, self.cut = docs, wall, cpu, rss_kib, cut
        self.samples = list(samples)  # (seconds since the start, documents done), one a second

    def late_per_doc(self):
        """Seconds per document over the last fifth of the run, from the samples; None without enough."""
        late = [(t, d) for t, d in self.samples if t >= self.wall * 0.8]
        if len(late) < 2 or late[-1][1] == late[0][1]:
            return None
        return (late[-1][0] - late[0][0]) / (late[-1][1] - late[0][1])


def run_together(name, runs, limit, posted, expected):
    """Waits for every run; past `limit` seconds interrupts those still running. `posted` tells how many
    documents were done (called at the cut), `expected` how many a complete run does."""
    started = time.perf_counter()
    done_at = None
    cut_docs = None
    samples = []
    while not all(r.poll() for r in runs):
        now = time.perf_counter() - started
        if cut_docs is None and now > limit:
            cut_docs = posted()
            done_at = time.perf_counter()
            samples.append((done_at - started, cut_docs))
            for r in runs:
                if r.status is None:
                    r.interrupt()
        elif cut_docs is None and now >= len(samples) + 1:
            samples.append((now, posted()))
        time.sleep(0.005)
    wall = (done_at or time.perf_counter()) - started
    for r in runs:
        interrupted = cut_docs is not None and r.status == 130
        if r.status != 0 and not interrupted:
            sys.exit(f"{name} failed ({r.status}): {r.stderr()[-2000:]}")
    return Outcome(expected if cut_docs is None else cut_docs, wall, sum(r.cpu for r in runs),
                   max(r.rss_kib() for r in runs), cut_docs is not None, samples)


def median_outcome(outcomes):
    if len(outcomes) == 1:
        return outcomes[0]
    middle = sorted(outcomes, key=lambda o: o.wall)[len(outcomes) // 2]
    return Outcome(statistics.median(o.docs for o in outcomes), statistics.median(o.wall for o in outcomes),
                   statistics.median(o.cpu for o in outcomes), max(o.rss_kib for o in outcomes),
                   any(o.cut for o in outcomes), middle.samples)


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.binary = str(Path(args.bin).resolve())
        self.env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        self.env["TAMLO_API_KEY"] = KEY
        self.env["HOME"] = str(work)  # no configuration file of the developer's
        self.warnings = []
        self.serial = 0

    def fresh_dir(self, base):
        self.serial += 1
        return base / f"run{self.serial:03d}"

    def bulk(self, name, corpus, docs_dir, count, extra=(), shards=0):
        """Median outcome of --runs bulk-ingest runs of the program (one process, or `shards` at once)."""
        outcomes = []
        for _ in range(self.args.runs):
            before = corpus.count()
            base = self.fresh_dir(docs_dir.parent)

            def argv(cwd, *more):
                return [self.binary, "answers", CORPUS, "--ingest-dir", os.path.relpath(docs_dir, cwd), "--target",
                        corpus.url, "--quiet", *extra, *more]

            if shards:
                runs = [Run(argv(base / f"shard{i}", "--shard", f"{i}/{shards}"), base / f"shard{i}", self.env)
                        for i in range(shards)]
            else:
                runs = [Run(argv(base), base, self.env)]
            outcome = run_together(name, runs, self.args.time_limit, lambda: corpus.count() - before, count)
            self.check_once(name, outcome, corpus.count() - before, count)
            outcomes.append(outcome)
            shutil.rmtree(base)
        return median_outcome(outcomes)

    def bulk_peer(self, name, corpus, docs_dir, count):
        script = self.work / "bulk_peer.py"
        script.write_text(BULK_PEER)
        outcomes = []
        for _ in range(self.args.runs):
            before = corpus.count()
            base = self.fresh_dir(docs_dir.parent)
            run = Run(["/usr/bin/python3", str(script), "../docs", str(corpus.port), CORPUS, KEY], base, self.env)
            outcome = run_together(name, [run], self.args.time_limit, lambda: corpus.count() - before, count)
            self.check_once(name, outcome, corpus.count() - before, count)
            outcomes.append(outcome)
            shutil.rmtree(base)
        return median_outcome(outcomes)

    def check_once(self, name, outcome, posted, count):
        if not outcome.cut and posted != count:
            self.warnings.append(f"warning: {name}: the corpus fake got {posted} batch requests for {count} documents")

    def embed(self, name, server, docs_dir, count, extra=(), shards=0, peer=False):
        """Median outcome of --runs embed --dir runs; each must write one line per file."""
        outcomes = []
        for _ in range(self.args.runs):
            base = self.fresh_dir(docs_dir.parent)
            if peer:
                script = self.work / "embed_peer.py"
                script.write_text(EMBED_PEER)
                runs = [Run(["/usr/bin/python3", str(script), str(ROOT / "emulator"), "../docs", server.address,
                             "out.jsonl"], base, self.env)]
            else:
                def argv(cwd, *more):
                    return [self.binary, "embed", "--dir", os.path.relpath(docs_dir, cwd), "--target", server.address,
                            "--output", "out.jsonl", "--quiet", *extra, *more]

                if shards:
                    runs = [Run(argv(base / f"shard{i}", "--shard", f"{i}/{shards}"), base / f"shard{i}", self.env)
                            for i in range(shards)]
                else:
                    runs = [Run(argv(base), base, self.env)]
            outcome = run_together(name, runs, self.args.time_limit, lambda: sum(lines(r.cwd) for r in runs), count)
            written = sum(lines(r.cwd) for r in runs)
            if not outcome.cut and written != count:
                self.warnings.append(f"warning: {name}: {written} output lines for {count} files")
            outcomes.append(outcome)
            shutil.rmtree(base)
        return median_outcome(outcomes)

    def trace_saves(self, corpus, docs_dir, count):
        """A bulk run under strace: (renames onto the progress file, seconds inside those renames and all
        fsyncs, documents posted, the run's outcome)."""
        before = corpus.count()
        base = self.fresh_dir(docs_dir.parent)
        trace = docs_dir.parent / "saves.trace"
        argv = ["strace", "-f", "--seccomp-bpf", "-qq", "-T", "-e", "trace=rename,renameat,renameat2,fsync,fdatasync",
                "-o", str(trace), self.binary, "answers", CORPUS, "--ingest-dir", os.path.relpath(docs_dir, base),
                "--target", corpus.url, "--quiet"]
        outcome = run_together("strace run", [Run(argv, base, self.env)], self.args.time_limit,
                               lambda: corpus.count() - before, count)
        posted = corpus.count() - before
        # A call cut in two by another thread's line ends in "<... NAME resumed> ... = 0 <SECONDS>".
        call = re.compile(r"^\d+\s+(?:<\.\.\. )?(\w+)")
        onto = re.compile(r'"(?:[^"]*/)?' + re.escape(PROGRESS_FILE) + r'"')
        spent = re.compile(r"<(\d+\.\d+)>$")
        renames, waiting = 0, 0.0
        with open(trace, errors="replace") as f:
            for line in f:
                name, took = call.match(line), spent.search(line.rstrip())
                if not name or not took:
                    continue
                if name.group(1).startswith("rename"):
                    if not onto.search(line.split(",", 1)[-1]):
                        continue
                    renames += 1
                waiting += float(took.group(1))
        trace.unlink()
        shutil.rmtree(base)
        return renames, waiting, posted, outcome


def encode_points(save_bench):
    """[(entries, CPU seconds)] of progress_save_bench's BM_EncodeProgress, by entries."""
    out = subprocess.run([save_bench, "--benchmark_filter=BM_EncodeProgress", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    points = []
    for b in json.loads(out)["benchmarks"]:
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        points.append((int(b["name"].split("/")[1]), b["cpu_time"] * scale))
    return sorted(points)


def encode_seconds(points, n):
    """Seconds to encode a map of n entries: linear between the measured sizes, proportional below the
    smallest, along the last segment above the largest (encoding grows a little faster than the map, as
    it outgrows the caches)."""
    if n <= points[0][0]:
        return points[0][1] * n / points[0][0]
    for (n0, t0), (n1, t1) in zip(points, points[1:]):
        if n <= n1 or (n1, t1) == points[-1]:
            return t0 + (t1 - t0) * (n - n0) / (n1 - n0)
    return points[0][1]


def lines(folder):
    try:
        return (folder / "out.jsonl").read_bytes().count(b"\n")
    except OSError:
        return 0


def help_mentions(binary, command, word):
    r = subprocess.run([binary, command, "--help"], capture_output=True, text=True)
    return word in r.stdout + r.stderr


def row(label, outcome, count, extra=""):
    if outcome is None:
        return f"{label:34s} {extra}"
    docs = outcome.docs
    rate = docs / outcome.wall if outcome.wall > 0 else 0.0
    cut = f"  cut at {outcome.wall:.0f} s: {docs}/{count} docs" if outcome.cut else ""
    per_doc = outcome.wall / docs * 1e6 if docs else float("nan")
    cpu_per_doc = outcome.cpu / docs * 1e6 if docs else float("nan")
    return (f"{label:34s} {count:>7d} {rate:9.0f} {per_doc:10.0f} {outcome.wall:8.2f} {outcome.cpu:7.2f} "
            f"{cpu_per_doc:11.0f} {outcome.rss_kib / 1024:8.1f}{extra}{cut}")


HEADER = (f"{'client':34s} {'docs':>7s} {'docs/s':>9s} {'µs/doc':>10s} {'wall s':>8s} {'CPU s':>7s} "
          f"{'CPU µs/doc':>11s} {'RSS MiB':>8s}")


def rate(outcome):
    return outcome.docs / outcome.wall if outcome and outcome.wall > 0 else None


def ratio_text(numerator, denominator, goal=""):
    if numerator is None or denominator is None:
        return "n/a"
    return f"{numerator / denominator:.2f}x{goal}"


def concurrency_rows(program, peer, peer_label, n, has_jobs, has_shard):
    """The rows of one mode against a delayed fake: the program without a flag, with --jobs 1 and --jobs
    JOBS, as SHARDS processes, and the peer; then the ratios. `program(name, extra, shards)` and `peer()`
    run and measure."""
    print(HEADER)
    default = program("no flag")
    print(row("tamlo-cli (no flag)", default, n))
    one = many = sharded = None
    if has_jobs:
        one = program("--jobs 1", ("--jobs", "1"))
        many = program(f"--jobs {JOBS}", ("--jobs", str(JOBS)))
    print(row("tamlo-cli --jobs 1", one, n, "" if has_jobs else "n/a (no --jobs)"))
    print(row(f"tamlo-cli --jobs {JOBS}", many, n, "" if has_jobs else "n/a (no --jobs)"))
    if has_shard:
        sharded = program(f"{SHARDS} shards", shards=SHARDS)
    print(row(f"tamlo-cli {SHARDS} x --shard i/{SHARDS}", sharded, n, "" if has_shard else "n/a (no --shard)"))
    theirs = peer()
    print(row(peer_label, theirs, n))
    print(f"--jobs {JOBS} / --jobs 1: {ratio_text(rate(many), rate(one), ' (goal >= 6x)')}; "
          f"{SHARDS} shards / one process: {ratio_text(rate(sharded), rate(default))}; "
          f"no flag / python: {ratio_text(rate(default), rate(theirs))}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--bench-dir", help="folder of the bench binaries (default: found next to --bin)")
    parser.add_argument("--docs-small", type=int, default=10000)
    parser.add_argument("--docs-large", type=int, default=100000)
    parser.add_argument("--docs-latency", type=int, default=1000, help="documents of the delayed rows")
    parser.add_argument("--delay-ms", type=int, default=20, help="answer delay of the fakes in the delayed rows")
    parser.add_argument("--runs", type=int, default=1, help="runs per row (medians)")
    parser.add_argument("--time-limit", type=float, default=60.0, help="seconds before a run is cut")
    parser.add_argument("--no-save-share", action="store_true", help="skip the progress-save share (no strace)")
    args = parser.parse_args()
    binary = str(Path(args.bin).resolve())

    def bench_bin(name):
        path = str(Path(args.bench_dir).resolve() / name) if args.bench_dir else find_server_bin(binary, name)
        if not path or not os.access(path, os.X_OK):
            sys.exit(f"no {name} (build it with `make bench`, or give --bench-dir)")
        return path

    corpus_bin, embed_bin = bench_bin("fake_corpus_server"), bench_bin("fake_embed_server")
    save_bench = None if args.no_save_share else bench_bin("progress_save_bench")
    jobs_ingest = help_mentions(binary, "answers", "-jobs")
    jobs_embed = help_mentions(binary, "embed", "-jobs")
    shard_embed = help_mentions(binary, "embed", "-shard")

    tmp = tempfile.TemporaryDirectory(prefix="bulk-bench-")
    work = Path(tmp.name)
    bench = Bench(args, work)
    servers = []
    try:
        sets = {}
        for count in sorted({args.docs_small, args.docs_large, args.docs_latency}):
            docs_dir = work / f"set{count}" / "docs"
            make_docs(docs_dir, count)
            sets[count] = docs_dir
        fast = CorpusServer(corpus_bin, 0)
        servers.append(fast)
        slow = CorpusServer(corpus_bin, args.delay_ms)
        servers.append(slow)
        embed_slow = CppServer(embed_bin, ("--dims", "1024", "--tokens", "48", "--delay-ms", str(args.delay_ms)))
        servers.append(embed_slow)

        load = os.getloadavg()
        print(f"machine: {os.cpu_count()} cores, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} at start; "
              f"{args.runs} run(s) per row, medians; runs cut after {args.time_limit:.0f} s")
        print()

        # 1-2. Scale against the fake without delay.
        scale = {}
        for count in (args.docs_small, args.docs_large):
            scale[("tamlo", count)] = bench.bulk(f"answers --ingest-dir {count}", fast, sets[count], count)
            scale[("peer", count)] = bench.bulk_peer(f"python peer {count}", fast, sets[count], count)
        shares = {}
        if save_bench:
            points = encode_points(save_bench)
            for count in (args.docs_small, args.docs_large):
                renames, waiting, posted, traced = bench.trace_saves(fast, sets[count], count)
                encoding = renames * encode_seconds(points, posted / 2)
                shares[count] = ((encoding + waiting) / traced.wall, renames, posted, encoding, waiting, traced)
        print("bulk ingest, corpus fake answering at once (per size: the program, then the peer)")
        print(HEADER + f" {'save share':>11s}")
        for count in (args.docs_small, args.docs_large):
            share = f" {shares[count][0] * 100:10.1f}%" if count in shares else f" {'-':>11s}"
            print(row("tamlo-cli answers --ingest-dir", scale[("tamlo", count)], count, share))
            print(row("python http.client loop", scale[("peer", count)], count, f" {'-':>11s}"))

        def per_doc(key):
            o = scale[key]
            return o.wall / o.docs if o.docs else None

        small, large = args.docs_small, args.docs_large

        def growth(who):
            # Two runs cut at the same time limit cover about the same documents: their ratio would say nothing.
            if scale[(who, small)].cut:
                return "n/a (the small run was cut: raise --time-limit)"
            bound = " (a lower bound: the large run was cut)" if scale[(who, large)].cut else ""
            return ratio_text(per_doc((who, large)), per_doc((who, small))) + bound

        print(f"s/doc {large}/{small} (goal <= 1.3): tamlo-cli {growth('tamlo')}; python {growth('peer')}")
        for who, label in (("tamlo", "tamlo-cli"), ("peer", "python")):
            cut, whole = scale[(who, large)], scale[(who, small)]
            if cut.cut and not whole.cut and cut.late_per_doc():
                print(f"  {label} at the cut of the {large} run: {cut.late_per_doc() * 1e6:.0f} µs/doc over its last "
                      f"fifth = {ratio_text(cut.late_per_doc(), per_doc((who, small)))} the {small} run's average")
        print(f"docs/s tamlo-cli / python: {small}: "
              f"{ratio_text(rate(scale[('tamlo', small)]), rate(scale[('peer', small)]))}, {large}: "
              f"{ratio_text(rate(scale[('tamlo', large)]), rate(scale[('peer', large)]))}")
        if shares:
            print("save share, in a second run under strace: (saves x encode(docs/2) + time in their renames and "
                  "fsyncs) / wall;")
            print("  encode(n) between BM_EncodeProgress's CPU times, "
                  + ", ".join(f"{n} entries {t * 1e3:.2f} ms" for n, t in points))
            for count, (share, renames, posted, encoding, waiting, traced) in shares.items():
                cut = ", cut" if traced.cut else ""
                print(f"  {count}: {renames} saves for {posted} documents in {traced.wall:.1f} s{cut}: encoding "
                      f"{encoding:.1f} s + renames and fsyncs {waiting:.1f} s = {share * 100:.1f}%")
        print()

        # 3-5. Concurrency against the delayed fakes.
        n = args.docs_latency
        docs_dir = sets[n]
        print(f"bulk ingest of {n} documents, corpus fake answering after {args.delay_ms} ms")
        concurrency_rows(lambda name, extra=(), shards=0:
                         bench.bulk(f"answers {name}", slow, docs_dir, n, extra, shards),
                         lambda: bench.bulk_peer("python peer (delayed)", slow, docs_dir, n),
                         "python http.client loop", n, jobs_ingest, True)
        print()
        print(f"embed --dir of {n} files, fake EmbedService answering after {args.delay_ms} ms")
        concurrency_rows(lambda name, extra=(), shards=0:
                         bench.embed(f"embed --dir {name}", embed_slow, docs_dir, n, extra, shards),
                         lambda: bench.embed("python grpcio peer", embed_slow, docs_dir, n, peer=True),
                         "python grpcio loop", n, jobs_embed, shard_embed)

        for warning in bench.warnings:
            print(warning)
    finally:
        for server in servers:
            server.close()
        tmp.cleanup()


if __name__ == "__main__":
    main()
