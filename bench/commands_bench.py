#!/usr/bin/python3
"""CPU per command: each of tamlo-cli's typical one-shot commands beside the tool a user would otherwise run.

Every run is a fresh process, start-up included, as a person, a script or an agent runs it; its CPU time is
user + system of the whole process from wait4, and each row reports the median of --runs runs, the program
and its peer interleaved so that a busy moment on the machine hits both. The fakes answer from this
process on 127.0.0.1; their CPU is not counted.

    row             tamlo-cli                                  peer
    start-up        tamlo-cli version                          dynamically linked C++ hello world (g++)
    HTTP embed      embed --text hi over plaintext HTTP        curl CLI, the same POST
    HTTPS embed     the same over HTTPS                        curl CLI --capath, the same POST
    gRPC embed      embed --text hi, plaintext                 Python grpcio, the same call
    gRPC TLS embed  embed --text hi over TLS (localhost)       Python grpcio over TLS, the same roots
    64x4096 doc     bench/grpc_document_bench.py's large call  Python grpcio + json.dumps
    version pages   minor page faults of tamlo-cli version     the C++ hello; an empty static C program

The CPU rows print the median CPU ms of each side and their ratio; the pages row prints the median minor
page faults (every page a process touches costs one, about 17 us on a sandboxed kernel), against an
absolute goal.

For the TLS rows the test CAs sit beside the system's roots in one hashed directory (`openssl rehash`),
which SSL_CERT_DIR names for tamlo-cli and --capath for curl; the Python peer gets the system bundle plus
the test CA as its root certificates. A peer that is not installed shows as n/a.

    /usr/bin/python3 bench/commands_bench.py [--bin build/tamlo-cli] [--runs 15]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import grpc_document_bench as document  # noqa: E402  (the large call's fake, peer and measurement)
from fakes.grpc_fake import FakeGrpc, embed_response  # noqa: E402
from fakes.http_fake import FakeHttp  # noqa: E402

KEY = "bench-key"
BODY = '{"model":"turbo","texts":["hi"]}'
ANSWER = b'{"model":"tamlo-turbo-v1","embeddings":[[0.5,-1]],"dim":2,"tokens":1}'
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")

HELLO = '#include <iostream>\nint main() { std::cout << "hello world\\n"; }\n'
EMPTY_C = "int main(void) { return 0; }\n"

SMALL_PEER = r'''
import sys, time
sys.path.insert(0, sys.argv[1])
import grpc
import embed_pb2 as pb

address, roots = sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None
if roots:
    with open(roots, "rb") as f:
        channel = grpc.secure_channel(address, grpc.ssl_channel_credentials(root_certificates=f.read()))
else:
    channel = grpc.insecure_channel(address)
embed = channel.unary_unary("/tamlo.v1.EmbedService/Embed", request_serializer=pb.EmbedRequest.SerializeToString,
                            response_deserializer=pb.EmbedResponse.FromString)
response = embed(pb.EmbedRequest(texts=["hi"], model="turbo", request_id="%x" % time.time_ns()),
                 metadata=[("authorization", "Bearer bench-key")])
print(list(response.embeddings[0].values))
channel.close()
'''

# (row, goal, the largest tamlo/peer ratio that meets it or None); the pages row's limit is absolute.
GOALS = {
    "start-up": ("<= 1.1x", 1.1),
    "HTTP embed": ("<= 0.4x", 0.4),
    "HTTPS embed": ("<= 0.35x", 0.35),
    "gRPC embed": ("-", None),
    "gRPC TLS embed": ("-", None),
    "gRPC TLS vs C++ hello": ("<= 4x", 4.0),
    "64x4096 document": (">= 20x less", 1 / 20),
}
PAGES_GOAL = 150


def hashed_roots(folder, extra_cas):
    """A hashed certificate directory: the system's roots (as the links /etc/ssl/certs holds) plus
    `extra_cas`, and a PEM bundle of the same set for clients that take one text."""
    folder.mkdir()
    for pem in sorted(Path("/etc/ssl/certs").glob("*.pem")):
        (folder / pem.name).symlink_to(pem.resolve())
    bundle = SYSTEM_BUNDLE.read_bytes() if SYSTEM_BUNDLE.exists() else b""
    for i, ca in enumerate(extra_cas):
        shutil.copy(ca, folder / f"bench-test-ca-{i}.pem")
        bundle += b"\n" + Path(ca).read_bytes()
    subprocess.run(["openssl", "rehash", str(folder)], check=True, stdout=subprocess.DEVNULL)
    bundle_file = folder.parent / "roots-bundle.pem"
    bundle_file.write_bytes(bundle)
    return bundle_file


def hello_world(work):
    """The start-up floor of a C++ program: a dynamically linked hello world, or None without g++."""
    if shutil.which("g++") is None:
        return None
    source, binary = work / "hello.cpp", work / "hello"
    source.write_text(HELLO)
    subprocess.run(["g++", "-O2", "-o", str(binary), str(source)], check=True)
    return [str(binary)]


def empty_static_c(work):
    """The floor of any process here: an empty statically linked C program, or None without gcc."""
    if shutil.which("gcc") is None:
        return None
    source, binary = work / "empty.c", work / "empty"
    source.write_text(EMPTY_C)
    built = subprocess.run(["gcc", "-O2", "-static", "-o", str(binary), str(source)], capture_output=True)
    return [str(binary)] if built.returncode == 0 else None


def curl_post(url, capath=None):
    curl = shutil.which("curl")
    if curl is None:
        return None
    argv = [curl, "-s", "-X", "POST", "-H", f"Authorization: Bearer {KEY}", "-H", "Content-Type: application/json",
            "--data", BODY]
    if capath is not None:
        argv += ["--capath", str(capath)]
    return argv + [url + "/v1/embed"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=str(ROOT / "build" / "tamlo-cli"))
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()
    binary = str(Path(args.bin).resolve())

    tmp = tempfile.TemporaryDirectory(prefix="bench-commands-")
    work = Path(tmp.name)
    fakes = []
    try:
        http = FakeHttp()
        https = FakeHttp(tls=True)
        small = embed_response([[0.5, -1.0]], dim=2, tokens=1, latency_ms=1, model="tamlo-turbo-v1")
        grpc_plain, grpc_tls = FakeGrpc(), FakeGrpc(tls=True)
        big = document.start_fake()
        fakes += [http, https, grpc_plain, grpc_tls, big]
        for fake in (http, https):
            fake.route("POST", "/v1/embed", body=ANSWER)
        for fake in (grpc_plain, grpc_tls):
            fake.respond(small)

        roots_dir = work / "certs"
        roots_bundle = hashed_roots(roots_dir, [https.ca_file, grpc_tls.pki.ca])
        document.compile_protos(work)
        small_peer = work / "small_peer.py"
        small_peer.write_text(SMALL_PEER)
        doc_program, doc_peer = document.commands(binary, work, big.address)
        hello = hello_world(work)
        empty = empty_static_c(work)

        env = {k: v for k, v in os.environ.items()
               if not k.lower().endswith("_proxy") and k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
        env.update(TAMLO_API_KEY=KEY, HOME=str(work))  # HOME: no configuration file of the developer's
        tls_env = dict(env, SSL_CERT_DIR=str(roots_dir))

        def embed(target):
            return [binary, "embed", "--text", "hi", "--target", target, "--quiet"]

        python = "/usr/bin/python3"
        # (row, tamlo-cli argv, peer name, peer argv or None, environment of both)
        rows = [
            ("start-up", [binary, "version"], "C++ hello (dynamic)", hello, env),
            ("HTTP embed", embed(http.url), "curl CLI", curl_post(http.url), env),
            ("HTTPS embed", embed(https.url), "curl CLI", curl_post(https.url, roots_dir), tls_env),
            ("gRPC embed", embed(grpc_plain.address), "Python grpcio",
             [python, str(small_peer), str(work), grpc_plain.address], env),
            ("gRPC TLS embed", embed(grpc_tls.tls_address), "Python grpcio",
             [python, str(small_peer), str(work), grpc_tls.tls_address, str(roots_bundle)], tls_env),
            ("64x4096 document", doc_program, "grpcio + json.dumps", doc_peer, env),
        ]

        samples = {}  # (row, side) -> CPU seconds of each run
        faults = {}  # (row, side) -> minor page faults of each run
        out_path, err_path = work / "stdout", work / "stderr"
        for _ in range(args.runs):
            for row, program, _, peer, row_env in rows:
                for side, argv in (("program", program), ("peer", peer)):
                    if argv is None:
                        continue
                    usage, _, code = document.measure_usage(argv, row_env, out_path, err_path)
                    if code != 0:
                        sys.exit(f"{row} ({side}: {argv[0]}) failed ({code}): "
                                 f"{err_path.read_text(errors='replace')}{out_path.read_text(errors='replace')}")
                    samples.setdefault((row, side), []).append(usage.ru_utime + usage.ru_stime)
                    faults.setdefault((row, side), []).append(usage.ru_minflt)
            if empty is not None:
                usage, _, _ = document.measure_usage(empty, env, out_path, err_path)
                faults.setdefault(("empty", "peer"), []).append(usage.ru_minflt)
    finally:
        for fake in fakes:
            fake.close()
        tmp.cleanup()

    def median_ms(row, side):
        values = samples.get((row, side))
        return statistics.median(values) * 1000 if values else None

    table = [(row, name, median_ms(row, "program"), median_ms(row, "peer")) for row, _, name, _, _ in rows]
    # The goal for the TLS call is against the start-up floor rather than the Python client.
    table.insert(5, ("gRPC TLS vs C++ hello", "C++ hello (dynamic)", median_ms("gRPC TLS embed", "program"),
                     median_ms("start-up", "peer")))

    print(f"CPU ms per process (user + sys, median of {args.runs} runs); ratio = tamlo-cli / peer (peer / tamlo-cli where the goal says \"less\")")
    print(f"{'row':24s} {'tamlo-cli':>9s} {'peer':20s} {'peer ms':>8s} {'ratio':>10s} {'goal':>12s} {'met':>4s}")
    for row, name, ours, theirs in table:
        goal_text, limit = GOALS[row]
        if theirs is None:
            peer_ms, ratio_text, met = "n/a", "n/a", "n/a"
        else:
            ratio = ours / theirs
            peer_ms = f"{theirs:.1f}"
            # A goal stated as "N times less" reads best in the same form.
            ratio_text = f"{1 / ratio:.1f}x less" if goal_text.endswith("less") else f"{ratio:.2f}x"
            met = "-" if limit is None else ("yes" if ratio <= limit else "no")
        print(f"{row:24s} {ours:9.1f} {name:20s} {peer_ms:>8s} {ratio_text:>10s} {goal_text:>12s} {met:>4s}")

    def median_faults(row, side):
        values = faults.get((row, side))
        return statistics.median(values) if values else None

    pages, hello_pages, empty_pages = (median_faults("start-up", "program"), median_faults("start-up", "peer"),
                                       median_faults("empty", "peer"))
    peers = ", ".join(f"{name} {value:.0f}" for name, value in
                      (("C++ hello", hello_pages), ("empty static C", empty_pages)) if value is not None)
    print(f"{'version pages (faults)':24s} {pages:9.0f} {peers:40s} {'<= ' + str(PAGES_GOAL):>12s} "
          f"{'yes' if pages <= PAGES_GOAL else 'no':>4s}")
    print("minor page faults per row (median), tamlo-cli / peer: " + "; ".join(
        f"{row} {median_faults(row, 'program'):.0f}/" +
        (f"{median_faults(row, 'peer'):.0f}" if median_faults(row, "peer") is not None else "n/a")
        for row, _, _, _, _ in rows))


if __name__ == "__main__":
    main()
