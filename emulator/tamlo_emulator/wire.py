"""The gRPC messages of api/proto/tamlo/v1/embed.proto for Python, compiled with protoc on first use.

Compiling at run time keeps one schema in the repository (the one the program is built from) and needs
only protoc and the protobuf runtime, both Debian packages.
"""
import functools
import importlib.util
import shutil
import subprocess
import tempfile
from pathlib import Path

PROTO_ROOT = Path(__file__).resolve().parents[2] / "api" / "proto"
EMBED_SERVICE = "tamlo.v1.EmbedService"


@functools.lru_cache(maxsize=None)
def embed_pb2():
    """The generated module: EmbedRequest, EmbedResponse, Embedding, HealthRequest, HealthResponse."""
    protoc = shutil.which("protoc") or "/usr/bin/protoc"
    with tempfile.TemporaryDirectory(prefix="tamlo-proto-") as out:
        subprocess.run(
            [protoc, f"-I{PROTO_ROOT}", f"--python_out={out}", "tamlo/v1/embed.proto"],
            check=True, capture_output=True)
        spec = importlib.util.spec_from_file_location(
            "tamlo_v1_embed_pb2", Path(out) / "tamlo" / "v1" / "embed_pb2.py")
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    return module
