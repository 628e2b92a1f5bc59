"""The local service emulator: what `make run` relies on."""
import json
import math
import socket
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
KEY = "emulator-test-key"
# No proxy from the developer's environment may stand between the test and the emulator.
_direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))


@pytest.fixture(scope="module")
def emulator():
    proc = subprocess.Popen(
        ["/usr/bin/python3", "-m", "tamlo_emulator", "--port", "0", "--key", KEY],
        cwd=ROOT / "emulator", stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    assert line.startswith("listening http=127.0.0.1:"), line
    yield "http://" + line.split("=", 1)[1].split()[0]
    proc.terminate()
    proc.wait(timeout=10)


def call(url, method="POST", payload=None, key=KEY):
    data = None if payload is None else json.dumps(payload).encode()
    request = urllib.request.Request(url, data=data, method=method)
    if key:
        request.add_header("Authorization", "Bearer " + key)
    try:
        with _direct.open(request, timeout=30) as response:
            return response.status, json.loads(response.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def norm(v):
    return math.sqrt(sum(x * x for x in v))


def cosine(a, b):
    return sum(x * y for x, y in zip(a, b)) / (norm(a) * norm(b))


@pytest.mark.parametrize("tier,size", [("turbo", 1024), ("pro", 2560), ("ultra", 4096)])
def test_cli_embeds_deterministically(cli, emulator, tier, size):
    runs = [cli.run("embed", "--text", "hello world", "--model", tier, "--target", emulator,
                    env={"TAMLO_API_KEY": KEY}) for _ in range(2)]
    for r in runs:
        assert r.returncode == 0, r.stderr
    # The embeddings must repeat exactly; only the measured latency may differ between two runs.
    docs = [json.loads(r.stdout) for r in runs]
    for d in docs:
        d.pop("latency_ms", None)
    assert docs[0] == docs[1]
    doc = docs[0]
    assert (doc["model"], doc["dim"], doc["tokens"]) == (tier, size, 3)
    assert runs[0].stderr == f"✓ {tier}  dim={size}  tokens=3  [appliance]\n".encode()
    (vector,) = doc["embeddings"]
    assert len(vector) == size and abs(norm(vector) - 1) < 1e-4


def test_embeddings_carry_meaning_and_truncate(emulator):
    status, doc = call(emulator + "/v1/embed", payload={
        "model": "pro", "dim": 256, "texts": ["The cat sat", "the CAT sat down", "quantum field theory"]})
    assert status == 200
    assert (doc["model"], doc["dim"], doc["tokens"]) == ("tamlo-pro-v1", 256, 4 + 5 + 4)
    assert isinstance(doc["latency_ms"], int)
    cat, cat_down, physics = doc["embeddings"]
    assert all(len(v) == 256 and abs(norm(v) - 1) < 1e-4 for v in doc["embeddings"])
    assert cosine(cat, cat_down) > 0.8 > cosine(cat, physics)

    _, query = call(emulator + "/v1/embed", payload={"model": "pro", "texts": ["x y"], "input_type": "query"})
    _, document = call(emulator + "/v1/embed", payload={"model": "pro", "texts": ["x y"], "input_type": "document"})
    assert query["embeddings"] != document["embeddings"]
    assert cosine(query["embeddings"][0], document["embeddings"][0]) > 0.99


@pytest.mark.parametrize("payload,fragment", [
    ({"model": "mega", "texts": ["a"]}, "unknown model"),
    ({"model": "turbo", "texts": ["a"], "dim": 1025}, "dim must be an integer from 1 to 1024"),
    ({"model": "turbo", "texts": ["a"], "dim": 0}, "dim must be"),
    ({"model": "turbo", "texts": ["a"], "input_type": "passage"}, "input_type must be query or document"),
    ({"model": "turbo", "texts": []}, "at least one text"),
    ({"model": "turbo", "texts": ["a", 1]}, "array of strings"),
])
def test_invalid_requests_are_400(emulator, payload, fragment):
    status, doc = call(emulator + "/v1/embed", payload=payload)
    assert status == 400 and fragment in doc["error"]


def test_keys_are_checked(cli, emulator):
    for key in (None, "wrong"):
        status, doc = call(emulator + "/v1/embed", payload={"model": "turbo", "texts": ["a"]}, key=key)
        assert status == 401 and "API key" in doc["error"]

    r = cli.run("embed", "--text", "a", "--target", emulator, env={"TAMLO_API_KEY": "wrong"})
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.startswith(b'error: appliance returned 401: {"error":"missing or invalid API key')

    status, index = call(emulator + "/", method="GET", key=None)
    assert status == 200 and "POST /v1/embed" in index["endpoints"]
    assert index["models"]["ultra"] == {"name": "tamlo-ultra-v1", "dim": 4096}


def test_demo_script_embeds_with_a_throwaway_emulator(cli):
    from conftest import BINARY

    env = dict(cli.env, BUILD=str(BINARY.parent))
    r = subprocess.run(["bash", str(ROOT / "scripts" / "run-demo.sh")], cwd=cli.cwd, env=env,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    http_line, grpc_line = r.stdout.splitlines()
    doc = json.loads(http_line)
    assert (doc["model"], doc["dim"], doc["tokens"], len(doc["embeddings"][0])) == ("turbo", 1024, 3, 1024)
    command, status, grpc_command, *grpc_status = r.stderr.decode().splitlines()
    assert command.startswith(f"+ TAMLO_API_KEY=local-dev-key {BINARY.parent}/tamlo-cli embed --text hello\\ world "
                              "--target http://127.0.0.1:")
    assert status == "✓ turbo  dim=1024  tokens=3  [appliance]"
    # Then the same text over gRPC, with the same vector.
    assert grpc_command.startswith(f"+ TAMLO_API_KEY=local-dev-key {BINARY.parent}/tamlo-cli embed --text "
                                   "hello\\ world --target 127.0.0.1:")
    assert len(grpc_status) == 2 and grpc_status[1].endswith("│  3 tok  │  key ✓")
    grpc_doc = json.loads(grpc_line)
    assert grpc_doc["embeddings"] == doc["embeddings"] and "timing" in grpc_doc
    assert not (cli.home / ".tamlo").exists()

    # The emulator went away with the script.
    port = int(command.rsplit(":", 1)[1])
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
