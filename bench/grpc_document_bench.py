#!/usr/bin/python3
"""CPU time of one large gRPC embedding call, end to end: tamlo-cli against a Python grpcio client.

Both call the same fake EmbedService on 127.0.0.1 (tests/e2e/fakes/grpc_fake.py), which answers with
64 vectors of 4096 dimensions, and both print the result document to standard output: the program its
own document, the peer the same members through json.dumps, into a file. Each run is a fresh process,
start-up included, as a user or an agent would run it; the CPU time (user + system) comes from wait4.

    /usr/bin/python3 bench/grpc_document_bench.py [--bin build/tamlo-cli] [--runs 15]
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
TEXTS, DIMS = 64, 4096

PEER = r'''
import json, sys, time
sys.path.insert(0, sys.argv[1])
import grpc
import embed_pb2 as pb

channel = grpc.insecure_channel(sys.argv[2], options=[("grpc.max_receive_message_length", 64 << 20)])
embed = channel.unary_unary("/tamlo.v1.EmbedService/Embed", request_serializer=pb.EmbedRequest.SerializeToString,
                            response_deserializer=pb.EmbedResponse.FromString)
request = pb.EmbedRequest(texts=["text %d" % i for i in range(64)], model="ultra", request_id="%x" % time.time_ns())
started = time.monotonic()
response = embed(request, metadata=[("authorization", "Bearer bench-key")])
total_ms = int((time.monotonic() - started) * 1000)
document = {
    "dim": response.dim,
    "embeddings": [list(e.values) for e in response.embeddings],
    "latency_ms": total_ms,
    "model": "ultra",
    "tokens": response.total_tokens,
}
sys.stdout.write(json.dumps(document, separators=(",", ":")) + "\n")
channel.close()
'''


def measure_usage(argv, env, out_path, err_path):
    """(resource usage, wall seconds, exit status) of one run; wait4 gives the child's own usage."""
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        started = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, out.fileno(), 1), (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - started
    return usage, wall, os.waitstatus_to_exitcode(status)


def measure(argv, env, out_path, err_path):
    """(cpu seconds, wall seconds, exit status) of one run."""
    usage, wall, code = measure_usage(argv, env, out_path, err_path)
    return usage.ru_utime + usage.ru_stime, wall, code


def compile_protos(folder):
    """Generates embed_pb2 into `folder`, where the peer script imports it from."""
    subprocess.run(["protoc", f"-I{ROOT / 'api' / 'proto' / 'tamlo' / 'v1'}", f"--python_out={folder}",
                    "embed.proto"], check=True)


def start_fake():
    """The fake EmbedService on 127.0.0.1 answering every call with the same 64 x 4096 document."""
    sys.path.insert(0, str(ROOT / "tests" / "e2e"))
    from fakes.grpc_fake import FakeGrpc, embed_response

    rng = random.Random(42)
    vectors = [[rng.gauss(0.0, 1.0 / 64) for _ in range(DIMS)] for _ in range(TEXTS)]
    fake = FakeGrpc()
    fake.respond(embed_response(vectors, dim=DIMS, tokens=TEXTS * 3, latency_ms=1, model="tamlo-ultra-v1"))
    return fake


def commands(binary, pb_dir, address):
    """(program argv, peer argv) of the large call; the peer script lands in `pb_dir` next to embed_pb2."""
    peer_file = Path(pb_dir) / "document_peer.py"
    peer_file.write_text(PEER)
    texts = '{"texts":[%s]}' % ",".join('"text %d"' % i for i in range(TEXTS))
    program = [binary, "embed", "--json", texts, "--model", "ultra", "--target", address, "--quiet"]
    return program, ["/usr/bin/python3", str(peer_file), str(pb_dir), address]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()

    fake = start_fake()
    pb_dir = tempfile.TemporaryDirectory(prefix="bench-pb-")
    compile_protos(pb_dir.name)

    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env["TAMLO_API_KEY"] = "bench-key"
    env["HOME"] = pb_dir.name  # no configuration file of the developer's
    program, peer = commands(args.bin, pb_dir.name, fake.address)

    # The last two rows are the start-up floors of each side, for reading the first two.
    runs = {
        "tamlo-cli": program,
        "python grpcio + json.dumps": peer,
        "  tamlo-cli version": [args.bin, "version"],
        "  python3 -c 'import grpc'": ["/usr/bin/python3", "-c", "import grpc, json"],
    }
    results = {name: ([], []) for name in runs}
    sizes = {}
    out_path, err_path = Path(pb_dir.name) / "stdout", Path(pb_dir.name) / "stderr"
    try:
        for _ in range(args.runs):
            for name, argv in runs.items():
                cpu, wall, code = measure(argv, env, out_path, err_path)
                if code != 0:
                    sys.exit(f"{name} failed ({code}): {err_path.read_text(errors='replace')}")
                results[name][0].append(cpu)
                results[name][1].append(wall)
                sizes[name] = out_path.stat().st_size
    finally:
        fake.close()
        pb_dir.cleanup()

    print(f"{TEXTS} texts x {DIMS} dims ({TEXTS * DIMS} floats), {args.runs} runs each, medians:")
    print(f"{'client':30s} {'CPU ms':>8s} {'wall ms':>8s} {'stdout bytes':>13s}")
    for name, (cpu, wall) in results.items():
        print(f"{name:30s} {statistics.median(cpu) * 1000:8.1f} {statistics.median(wall) * 1000:8.1f} "
              f"{sizes[name]:13d}")
    ratio = statistics.median(results["python grpcio + json.dumps"][0]) / statistics.median(results["tamlo-cli"][0])
    print(f"tamlo-cli uses {ratio:.1f}x less CPU")


if __name__ == "__main__":
    main()
