#!/usr/bin/python3
"""Folder embedding throughput and memory: tamlo-cli embed --dir against a Python grpcio loop.

Throughput: 2,000 small text files, each embedded with its own call to a fake EmbedService on 127.0.0.1
(no artificial latency; one fixed 1024-dimension answer), and each answer appended to a JSON Lines file. The peer is the plain loop a script would write: walk, read,
call with grpcio, json.dumps the same record, append it with one write per line. Both run as fresh
processes; CPU time (user + system) and peak memory come from wait4, so the fake server's own work is
not counted for either side, although it runs on the same two cores.

Server: --server cpp runs bench/fake_embed_server (built with -DTAMLO_BUILD_BENCH=ON; `make bench`), a grpc++
server that costs far less per call than either client, so the clients set the pace. --server python uses
the fake of tests/e2e/fakes/grpc_fake.py in this process, which spends more CPU per call than tamlo-cli and
so bounds both loops. The default is cpp when the server binary is found (--server-bin, else
<build>/bench/fake_embed_server or <build>-bench/bench/fake_embed_server next to --bin), else python.

Memory: peak RSS of `embed --dir` over ten 10 MiB files, against the same run over ten small files.

    /usr/bin/python3 bench/folder_embed_bench.py [--bin build/tamlo-cli] [--files 2000] [--runs 3]
        [--server cpp|python] [--server-bin build-bench/bench/fake_embed_server]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DIMS = 1024
BIG = 10 * 1024 * 1024

PEER = r'''
import json, os, sys, time
sys.path.insert(0, sys.argv[1])
import grpc
from tamlo_emulator import wire
pb = wire.embed_pb2()

folder, address, output = sys.argv[2], sys.argv[3], sys.argv[4]
channel = grpc.insecure_channel(address, options=[("grpc.max_receive_message_length", 64 << 20)])
embed = channel.unary_unary("/tamlo.v1.EmbedService/Embed", request_serializer=pb.EmbedRequest.SerializeToString,
                            response_deserializer=pb.EmbedResponse.FromString)
paths = []
for top, dirs, files in os.walk(folder):
    dirs[:] = sorted(d for d in dirs if not d.startswith("."))
    paths += [os.path.join(top, f) for f in sorted(files) if not f.startswith(".")]
fd = os.open(output, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
for path in paths:
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.strip():
        continue
    started = time.monotonic()
    response = embed(pb.EmbedRequest(texts=[text], model="turbo", request_id="%x" % time.time_ns()),
                     metadata=[("authorization", "Bearer bench-key")])
    ms = int((time.monotonic() - started) * 1000)
    vector = list(response.embeddings[0].values) if response.embeddings else None
    line = json.dumps({"file": path, "model": "turbo", "dimensions": response.dim,
                       "tokens": response.total_tokens, "ms": ms, "vector": vector}, separators=(",", ":"))
    os.write(fd, (line + "\n").encode())
os.close(fd)
channel.close()
'''


def measure(argv, env, cwd, work):
    """(cpu seconds, wall seconds, max RSS in KiB, exit status) of one run. CPU comes from wait4; the peak
    RSS from GNU time, because a child forked from this (large) Python process would report the parent's
    pages as its own high-water mark, whereas one forked from time starts small."""
    rss_file = work / "maxrss"
    with open(os.devnull, "wb") as out, open(work / "stderr", "wb") as err:
        started = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(rss_file), *argv], cwd=cwd, env=env,
                                stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - started
        proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, wall, int(rss_file.read_text().split()[-1]), proc.returncode


class PythonServer:
    """The end-to-end tests' fake, serving from threads of this process."""

    def __init__(self, vector):
        sys.path.insert(0, str(ROOT / "tests" / "e2e"))
        from fakes.grpc_fake import FakeGrpc, embed_response

        self.fake = FakeGrpc()
        # Serialized once, so the server spends as little as it can per call.
        self.fake.respond(raw=embed_response([vector], dim=DIMS, tokens=48, latency_ms=1, model="tamlo-turbo-v1")
                          .SerializeToString())
        self.address = self.fake.address
        self.label = "python (tests/e2e/fakes/grpc_fake.py, in the benchmark's process)"

    def cpu(self):
        t = os.times()
        return t.user + t.system

    def reset(self):
        self.fake.calls.clear()

    def close(self):
        self.fake.close()


class CppServer:
    """A fake of bench/ (fake_embed_server unless told otherwise) as a child process, which prints
    "listening 127.0.0.1:PORT" first; stopped by closing its standard input."""

    def __init__(self, binary, args=("--dims", str(DIMS), "--tokens", "48")):
        self.proc = subprocess.Popen([binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().split()
        if len(line) != 2 or line[0] != "listening":
            self.close()
            sys.exit(f"{binary} did not start: {line}")
        self.address = line[1]
        self.label = f"cpp ({binary})"
        self.ticks = os.sysconf("SC_CLK_TCK")

    def cpu(self):
        # utime and stime: fields 14 and 15 of /proc/PID/stat, after the parenthesised command name.
        fields = Path(f"/proc/{self.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / self.ticks

    def reset(self):
        pass

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def find_server_bin(binary, name="fake_embed_server"):
    """bench/NAME of the bench build beside the program's: <build>/bench or <build>-bench/bench."""
    build = Path(binary).parent
    for candidate in (build / "bench" / name, build.with_name(build.name + "-bench") / "bench" / name):
        if os.access(candidate, os.X_OK):
            return str(candidate)
    return None


def make_files(folder, count, size, rng):
    words = ["alpha", "beta", "gamma", "delta", "refund", "policy", "engine", "vector", "query", "corpus"]
    for i in range(count):
        sub = folder / f"d{i // 100:02d}"
        sub.mkdir(parents=True, exist_ok=True)
        text = []
        length = 0
        while length < size:
            word = rng.choice(words)
            text.append(word)
            length += len(word) + 1
        (sub / f"f{i:05d}.txt").write_text(" ".join(text)[:size])


def run_series(name, argv, env, cwd, work, runs, files, server):
    """Medians of CPU and wall time, the largest peak RSS, and the median CPU the fake server spent
    meanwhile."""
    cpu, wall, rss, served = [], [], [], []
    for _ in range(runs):
        for stale in (work / "out.jsonl", work / ".tamlo-embed-progress.json"):
            stale.unlink(missing_ok=True)
        server.reset()
        before = server.cpu()
        c, w, m, code = measure(argv, env, cwd, work)
        served.append(server.cpu() - before)
        if code != 0:
            sys.exit(f"{name} failed ({code}): {(work / 'stderr').read_text(errors='replace')}")
        lines = (work / "out.jsonl").read_bytes().count(b"\n")
        if lines != files:
            sys.exit(f"{name} wrote {lines} lines for {files} files")
        cpu.append(c)
        wall.append(w)
        rss.append(m)
    return statistics.median(cpu), statistics.median(wall), max(rss), statistics.median(served)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--server", choices=("cpp", "python"),
                        help="fake EmbedService to run (default: cpp when its binary is found, else python)")
    parser.add_argument("--server-bin", help="path of fake_embed_server (default: found next to --bin)")
    args = parser.parse_args()
    binary = str(Path(args.bin).resolve())
    server_bin = str(Path(args.server_bin).resolve()) if args.server_bin else find_server_bin(binary)
    if args.server_bin and not os.access(server_bin, os.X_OK):
        sys.exit(f"no executable server at {server_bin}")
    kind = args.server or ("cpp" if server_bin else "python")
    if kind == "cpp" and not server_bin:
        sys.exit("no fake_embed_server next to --bin: build it with `make bench` or give --server-bin")

    rng = random.Random(7)
    vector = [rng.gauss(0.0, 1.0 / 32) for _ in range(DIMS)]
    fake = CppServer(server_bin) if kind == "cpp" else PythonServer(vector)

    tmp = tempfile.TemporaryDirectory(prefix="folder-bench-")
    work = Path(tmp.name)
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["TAMLO_API_KEY"] = "bench-key"
    env["HOME"] = str(work)  # no configuration file of the developer's
    try:
        make_files(work / "small", args.files, 200, rng)
        peer_file = work / "peer.py"
        peer_file.write_text(PEER)
        program = [binary, "embed", "--dir", "small", "--target", fake.address, "--output", "out.jsonl", "--quiet"]
        peer = ["/usr/bin/python3", str(peer_file), str(ROOT / "emulator"), "small", fake.address, "out.jsonl"]

        results = {}
        for name, argv in (("tamlo-cli embed --dir", program), ("python grpcio loop", peer)):
            results[name] = run_series(name, argv, env, work, work, args.runs, args.files, fake)
            fake.reset()

        print(f"server: {fake.label}")
        print(f"{args.files} files of 200 bytes, {DIMS}-dimension answers, {args.runs} runs each, medians:")
        print(f"{'client':24s} {'files/s':>9s} {'wall s':>8s} {'CPU s':>7s} {'CPU µs/file':>12s} "
              f"{'max RSS MiB':>12s} {'server CPU µs/file':>19s}")
        for name, (cpu, wall, rss, server) in results.items():
            print(f"{name:24s} {args.files / wall:9.0f} {wall:8.2f} {cpu:7.2f} {cpu / args.files * 1e6:12.0f} "
                  f"{rss / 1024:12.1f} {server / args.files * 1e6:19.0f}")
        ours, theirs = results["tamlo-cli embed --dir"], results["python grpcio loop"]
        print(f"throughput ratio {theirs[1] / ours[1]:.1f}x, CPU per file ratio {theirs[0] / ours[0]:.1f}x")

        # Peak memory: ten 10 MiB files against ten small ones (the idle baseline of the same command).
        for folder, size in (("tiny", 200), ("big", BIG)):
            make_files(work / folder, 10, size, rng)
        rss = {}
        for folder in ("tiny", "big"):
            argv = [binary, "embed", "--dir", folder, "--target", fake.address, "--output", "out.jsonl", "--quiet"]
            rss[folder] = run_series(folder, argv, env, work, work, 1, 10, fake)[2] / 1024
            fake.reset()
        above = rss["big"] - rss["tiny"]
        print(f"peak RSS: ten small files {rss['tiny']:.1f} MiB, ten 10 MiB files {rss['big']:.1f} MiB: "
              f"{above:.1f} MiB above the baseline = {above / (BIG / 1048576):.2f}x the largest file")
    finally:
        fake.close()
        tmp.cleanup()


if __name__ == "__main__":
    main()
