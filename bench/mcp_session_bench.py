#!/usr/bin/python3
"""One agent session against a process per call: 100 embed calls through one `tamlo-cli mcp` session beside
100 `tamlo-cli embed` processes, with the same texts and the same target.

Each side's CPU time is user + system of its processes from wait4 (the session is one process; the other
side adds up 100), and its wall time runs from the first start to the last exit. The session's calls go one
after another, as the processes do, so the difference is what a warm process and one connection save:
start-up, configuration, the TLS handshake and the connection. The fakes answer from this process on
127.0.0.1; their CPU is not counted. For the TLS rows the test CAs sit beside the system's roots in one hashed
directory that SSL_CERT_DIR names (commands_bench.hashed_roots).

    /usr/bin/python3 bench/mcp_session_bench.py [--bin build/tamlo-cli] [--calls 100]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from commands_bench import ANSWER, KEY, hashed_roots  # noqa: E402  (the small answer, key and trust setup)
from grpc_document_bench import measure  # noqa: E402  (one process's CPU and wall time)
from fakes.grpc_fake import FakeGrpc, embed_response  # noqa: E402
from fakes.http_fake import FakeHttp  # noqa: E402

TEXT = "hello world"
# The session must cost at least this many times less CPU than the processes over TLS.
TLS_GOAL = 10


def processes(binary, target, env, calls, work):
    cpu = wall = 0.0
    for _ in range(calls):
        used, took, code = measure([binary, "embed", "--text", TEXT, "--target", target, "--quiet"], env,
                                   work / "stdout", work / "stderr")
        if code != 0:
            sys.exit(f"embed --target {target} failed ({code}): {(work / 'stderr').read_text(errors='replace')}")
        cpu += used
        wall += took
    return cpu, wall


def session(binary, target, env, calls):
    started = time.perf_counter()
    proc = subprocess.Popen([binary, "mcp", "--target", target, "--quiet"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def ask(message):
        proc.stdin.write((json.dumps(message) + "\n").encode())
        proc.stdin.flush()
        if "id" not in message:
            return None
        answer = json.loads(proc.stdout.readline())
        if "error" in answer or answer["result"].get("isError"):
            sys.exit(f"mcp --target {target}: {answer}")
        return answer

    ask({"jsonrpc": "2.0", "id": 0, "method": "initialize",
         "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}})
    ask({"jsonrpc": "2.0", "method": "notifications/initialized"})
    for i in range(1, calls + 1):
        ask({"jsonrpc": "2.0", "id": i, "method": "tools/call",
             "params": {"name": "embed", "arguments": {"texts": [TEXT]}}})
    proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"mcp --target {target} exited {proc.returncode}: {proc.stderr.read().decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--calls", type=int, default=100)
    args = parser.parse_args()
    binary = str(Path(args.bin).resolve())

    tmp = tempfile.TemporaryDirectory(prefix="bench-mcp-")
    work = Path(tmp.name)
    http, https = FakeHttp(), FakeHttp(tls=True)
    grpc_plain, grpc_tls = FakeGrpc(), FakeGrpc(tls=True)
    fakes = [http, https, grpc_plain, grpc_tls]
    try:
        for fake in (http, https):
            fake.route("POST", "/v1/embed", body=ANSWER)
        for fake in (grpc_plain, grpc_tls):
            fake.respond(embed_response([[0.5, -1.0]], dim=2, tokens=1, latency_ms=1, model="tamlo-turbo-v1"))
        roots_dir = work / "certs"
        hashed_roots(roots_dir, [https.ca_file, grpc_tls.pki.ca])
        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
        env.update(TAMLO_API_KEY=KEY, HOME=str(work))  # HOME: no configuration file of the developer's
        tls_env = dict(env, SSL_CERT_DIR=str(roots_dir))
        rows = [
            ("HTTP", http.url, env, False),
            ("HTTPS", https.url, tls_env, True),
            ("gRPC", grpc_plain.address, env, False),
            ("gRPC TLS", grpc_tls.tls_address, tls_env, True),
        ]
        results = []
        for name, target, row_env, tls in rows:
            many = processes(binary, target, row_env, args.calls, work)
            one = session(binary, target, row_env, args.calls)
            results.append((name, many, one, tls))
    finally:
        for fake in fakes:
            fake.close()
        tmp.cleanup()

    print(f"{args.calls} embed calls: {args.calls} processes vs one mcp session (CPU = user + sys; ms)")
    print(f"{'target':10s} {'procs CPU':>10s} {'procs wall':>11s} {'mcp CPU':>9s} {'mcp wall':>9s} "
          f"{'CPU ratio':>10s} {'goal':>6s} {'met':>4s}")
    for name, (cpu_many, wall_many), (cpu_one, wall_one), tls in results:
        ratio = cpu_many / cpu_one if cpu_one > 0 else float("inf")
        goal, met = (f">={TLS_GOAL}x", "yes" if ratio >= TLS_GOAL else "no") if tls else ("-", "-")
        print(f"{name:10s} {cpu_many * 1000:10.0f} {wall_many * 1000:11.0f} {cpu_one * 1000:9.0f} "
              f"{wall_one * 1000:9.0f} {ratio:9.1f}x {goal:>6s} {met:>4s}")


if __name__ == "__main__":
    main()
