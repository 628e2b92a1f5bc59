#!/usr/bin/python3
"""Folder embedding against a rate-limited gRPC service: how much of the limit a run uses and how often it is
refused.

The service is bench/fake_embed_server with --rate (default 50 calls/s), --burst 10 and --pushback-ms 1000: a
token bucket shared by every call, and beyond it RESOURCE_EXHAUSTED with the trailer
"grpc-retry-pushback-ms: 1000" at once; accepted calls answer after --delay-ms (20 ms). A fresh server serves
each run, so every run starts with a full bucket; it reports the calls it answered and refused as it stops.

Rows, each over --files (1,000) small files in a fresh working directory:
- tamlo-cli embed --dir --retry-throttled with --jobs 16, and with --jobs auto;
- a Python grpcio loop as a script would write it: 16 threads over one queue of files and one channel,
  each retrying its own refused call after the pushback (or 1, 2, 4 ... s without one), up to 8 times.

Printed per row: wall time, the share of the limit used (answered / (rate x wall time)), the share of calls
refused (refused / all calls), and whether every file was embedded exactly once (the server answered one
call per file and the output holds one line per file). With --runs above 1, each figure is the median, with
the range beside it.

    /usr/bin/python3 bench/grpc_throttle_bench.py [--bin build/tamlo-cli] [--bench-dir DIR] [--files 1000]
        [--rate 50] [--delay-ms 20] [--runs 1]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from folder_embed_bench import CppServer, find_server_bin, make_files  # noqa: E402
from throttle_bench import print_header, print_row  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
KEY = "bench-key"
PEER_THREADS = 16

PEER = r'''
import json, os, queue, sys, threading, time
sys.path.insert(0, sys.argv[1])
import grpc
from tamlo_emulator import wire
pb = wire.embed_pb2()

folder, address, output, threads = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
channel = grpc.insecure_channel(address)
embed = channel.unary_unary("/tamlo.v1.EmbedService/Embed", request_serializer=pb.EmbedRequest.SerializeToString,
                            response_deserializer=pb.EmbedResponse.FromString)
files = queue.Queue()
for top, dirs, names in os.walk(folder):
    dirs[:] = sorted(d for d in dirs if not d.startswith("."))
    for name in sorted(names):
        if not name.startswith("."):
            files.put(os.path.join(top, name))
fd = os.open(output, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
failed = []

def work():
    while True:
        try:
            path = files.get_nowait()
        except queue.Empty:
            return
        with open(path, encoding="utf-8") as f:
            text = f.read()
        response = None
        for attempt in range(8):
            started = time.monotonic()
            try:
                response = embed(pb.EmbedRequest(texts=[text], model="turbo", request_id="%x" % time.time_ns()),
                                 metadata=[("authorization", "Bearer bench-key")])
                break
            except grpc.RpcError as error:
                if error.code() != grpc.StatusCode.RESOURCE_EXHAUSTED:
                    break
                pushback = dict(error.trailing_metadata() or ()).get("grpc-retry-pushback-ms")
                time.sleep(int(pushback) / 1000 if pushback and pushback.isdigit() else 2 ** attempt)
        if response is None:
            failed.append(path)
            continue
        ms = int((time.monotonic() - started) * 1000)
        vector = list(response.embeddings[0].values) if response.embeddings else None
        line = json.dumps({"file": path, "model": "turbo", "dimensions": response.dim,
                           "tokens": response.total_tokens, "ms": ms, "vector": vector}, separators=(",", ":"))
        os.write(fd, (line + "\n").encode())

workers = [threading.Thread(target=work) for _ in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
os.close(fd)
sys.exit(1 if failed else 0)
'''


class LimitedServer(CppServer):
    def __init__(self, binary, rate, delay_ms):
        super().__init__(binary, ("--dims", "256", "--tokens", "48", "--rate", str(rate), "--burst", "10",
                                  "--pushback-ms", "1000", "--delay-ms", str(delay_ms)))

    def stop(self):
        """Stops the server; gives (answered, refused)."""
        self.close()
        words = self.proc.stdout.read().decode().split()
        if len(words) != 3 or words[0] != "served":
            sys.exit(f"the server did not report its counts: {words}")
        return int(words[1]), int(words[2])


def run_row(argv, cwd, env, server_bin, args):
    """One run against a fresh server; gives (wall, limit share, refused share, exactly once)."""
    cwd.mkdir(parents=True)
    server = LimitedServer(server_bin, args.rate, args.delay_ms)
    try:
        argv = [a.replace("{address}", server.address) for a in argv]
        start = time.monotonic()
        proc = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.monotonic() - start
    finally:
        answered, refused = server.stop()
    output = cwd / "out.jsonl"
    lines = output.read_bytes().count(b"\n") if output.exists() else 0
    exact = proc.returncode == 0 and answered == args.files and lines == args.files
    if not exact:
        print(f"warning: {' '.join(map(str, argv[:4]))}: status {proc.returncode}, {answered} answered, "
              f"{lines} lines for {args.files} files: {proc.stderr.decode(errors='replace')[-300:]}", file=sys.stderr)
    return wall, answered / (args.rate * wall), refused / max(1, answered + refused), exact


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--bench-dir", help="folder of the bench binaries (default: found next to --bin)")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--rate", type=int, default=50, help="the fake's limit, calls per second")
    parser.add_argument("--delay-ms", type=int, default=20, help="answer delay of an accepted call")
    parser.add_argument("--runs", type=int, default=1, help="runs per row (medians)")
    args = parser.parse_args()

    binary = str(Path(args.bin).resolve())
    server_bin = (str(Path(args.bench_dir) / "fake_embed_server") if args.bench_dir
                  else find_server_bin(binary))
    if not server_bin or not os.access(server_bin, os.X_OK):
        sys.exit("fake_embed_server not found: build with -DTAMLO_BUILD_BENCH=ON (make bench) or pass --bench-dir")

    with tempfile.TemporaryDirectory(prefix="grpc-throttle-bench-") as tmp:
        tmp = Path(tmp)
        corpus = tmp / "corpus"
        make_files(corpus, args.files, 200, random.Random(7))
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(HOME=str(tmp / "home"), TAMLO_API_KEY=KEY)
        (tmp / "home").mkdir()
        peer = tmp / "peer.py"
        peer.write_text(PEER)
        program = [binary, "embed", "--dir", str(corpus), "--target", "{address}", "--output", "out.jsonl",
                   "--retry-throttled", "--quiet", "--jobs"]
        rows = [
            ("tamlo-cli embed --dir --jobs 16", [*program, "16"]),
            ("tamlo-cli embed --dir --jobs auto", [*program, "auto"]),
            (f"python grpcio, {PEER_THREADS} threads, back-off per call",
             ["/usr/bin/python3", str(peer), str(ROOT / "emulator"), str(corpus), "{address}", "out.jsonl",
              str(PEER_THREADS)]),
        ]
        print(f"grpc throttle: {args.files} files against {args.rate} calls/s (burst 10, RESOURCE_EXHAUSTED with "
              f"grpc-retry-pushback-ms: 1000), {args.delay_ms} ms per accepted call; goal >= 90% of the limit, "
              f"<= 5% refused")
        print_header()
        for n, (label, argv) in enumerate(rows):
            results = [run_row(argv, tmp / f"run-{n}-{i}", env, server_bin, args) for i in range(args.runs)]
            print_row(label, results)


if __name__ == "__main__":
    main()
