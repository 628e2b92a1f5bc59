"""The service's gRPC EmbedService on loopback, plaintext: the same embeddings as HTTP /v1/embed."""
import sys
import threading
import time
from concurrent import futures

import grpc

from . import embeddings, wire

# Requests per minute reported in the rate-limit trailers, as the hosted service sends them.
RATE_LIMIT = 600


def make_server(port, api_key, verbose=False):
    """A started gRPC server on 127.0.0.1:port (0 picks a free port); returns (server, port)."""
    pb = wire.embed_pb2()
    service = _EmbedService(pb, api_key, verbose)
    handler = grpc.method_handlers_generic_handler(wire.EMBED_SERVICE, {
        "Embed": grpc.unary_unary_rpc_method_handler(
            service.embed, request_deserializer=pb.EmbedRequest.FromString,
            response_serializer=pb.EmbedResponse.SerializeToString),
        "Health": grpc.unary_unary_rpc_method_handler(
            service.health, request_deserializer=pb.HealthRequest.FromString,
            response_serializer=pb.HealthResponse.SerializeToString),
    })
    server = grpc.server(
        futures.ThreadPoolExecutor(max_workers=8),
        handlers=[handler],
        options=[("grpc.max_receive_message_length", 64 * 1024 * 1024)])
    bound = server.add_insecure_port(f"127.0.0.1:{port}")
    if bound == 0:
        raise OSError(f"cannot listen for gRPC on 127.0.0.1:{port}")
    server.start()
    return server, bound


class _EmbedService:
    def __init__(self, pb, api_key, verbose):
        self.pb = pb
        self.key = api_key
        self.verbose = verbose
        self.started = time.monotonic()
        self._lock = threading.Lock()
        self._window = (0, 0)  # (minute, calls in it)

    def embed(self, request, context):
        started = time.monotonic()
        metadata = dict(context.invocation_metadata())
        if metadata.get("authorization", "") != "Bearer " + self.key:
            context.abort(grpc.StatusCode.UNAUTHENTICATED,
                          "missing or invalid API key: send authorization: Bearer <key>")
        payload = {"model": request.model, "texts": list(request.texts)}
        if request.dim:
            payload["dim"] = request.dim
        if request.input_type:
            payload["input_type"] = request.input_type
        try:
            document = embeddings.embed_request(payload)
        except embeddings.EmbedError as e:
            context.abort(grpc.StatusCode.INVALID_ARGUMENT, str(e))
        context.set_trailing_metadata(self._rate_limit_trailers())
        if self.verbose:
            print(f"grpc Embed model={request.model} texts={len(request.texts)} id={request.request_id}",
                  file=sys.stderr, flush=True)
        return self.pb.EmbedResponse(
            embeddings=[self.pb.Embedding(values=v) for v in document["embeddings"]],
            total_tokens=document["tokens"],
            model=document["model"],
            dim=document["dim"],
            latency_ms=int((time.monotonic() - started) * 1000),
            request_id=request.request_id,
        )

    def health(self, _request, _context):
        return self.pb.HealthResponse(
            status="ok", models=sorted(embeddings.MODELS), uptime_seconds=int(time.monotonic() - self.started))

    def _rate_limit_trailers(self):
        now = time.time()
        minute = int(now // 60)
        with self._lock:
            window, calls = self._window
            calls = calls + 1 if window == minute else 1
            self._window = (minute, calls)
        return (
            ("x-ratelimit-limit", str(RATE_LIMIT)),
            ("x-ratelimit-remaining", str(max(0, RATE_LIMIT - calls))),
            ("x-ratelimit-reset", str(60 - int(now % 60))),
        )
