"""An HTTP service on 127.0.0.1 that misbehaves after the response head, one way per mode.

    fake = FaultyHttp("reset")       # or any name of MODES
    ... run the program against fake.url ...
    fake.requests                    # request lines, in order
    fake.close()

Every request is read whole (Content-Length) and answered according to the mode:

    reset           200, Content-Length 1000, 20 bytes of body, then the connection is reset (RST)
    bad_chunking    200, chunked, one good chunk, then a chunk size that is not hexadecimal
    truncated       200 with a complete HTTP body that holds JSON cut in the middle
    html            502 with a gateway's HTML error page
    stall           200, Content-Length 1000, 20 bytes of body, then silence until the client gives up
    huge_declared   200 declaring a body of 64 MiB + 1 bytes, sent as far as the client reads
    huge_chunked    200, chunked, 1 MiB chunks without end until the client stops reading

The large bodies are generated while they are sent, never held whole in memory.
"""
import socket
import struct
import threading
from socketserver import StreamRequestHandler, ThreadingTCPServer

from fakes.serving import serve_in_background, stop

PARTIAL = b'{"embeddings":[[0.5,'
CUT_JSON = b'{"embeddings":[[0.5,0.25],[0.1'
HTML = b"<!doctype html><html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>"
HUGE = 64 * 1024 * 1024 + 1
CHUNK = 1024 * 1024

MODES = ("reset", "bad_chunking", "truncated", "html", "stall", "huge_declared", "huge_chunked")


class FaultyHttp:
    def __init__(self, mode):
        assert mode in MODES, mode
        self.mode = mode
        self.requests = []
        self._closing = threading.Event()
        fake = self

        class Handler(_Handler):
            owner = fake

        self._server = ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{serve_in_background(self._server)}"

    def close(self):
        self._closing.set()
        stop(self._server)


class _Handler(StreamRequestHandler):
    owner = None

    def handle(self):
        request_line = self.rfile.readline(65537).decode("latin-1").strip()
        length = 0
        while True:
            line = self.rfile.readline(65537)
            if line in (b"\r\n", b"\n", b""):
                break
            name, _, value = line.decode("latin-1").partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        self.rfile.read(length)
        self.owner.requests.append(request_line)
        try:
            getattr(self, "_" + self.owner.mode)()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading: what these modes are for

    def _head(self, status="200 OK", headers=()):
        lines = [f"HTTP/1.1 {status}", *headers, "", ""]
        self.wfile.write("\r\n".join(lines).encode())

    def _reset(self):
        self._head(headers=["Content-Type: application/json", "Content-Length: 1000"])
        self.wfile.write(PARTIAL)
        self.wfile.flush()
        # Closing with a zero linger time sends RST instead of FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()

    def _bad_chunking(self):
        self._head(headers=["Content-Type: application/json", "Transfer-Encoding: chunked"])
        self.wfile.write(b"%x\r\n%s\r\nzz\r\nmore\r\n0\r\n\r\n" % (len(PARTIAL), PARTIAL))

    def _truncated(self):
        self._head(headers=["Content-Type: application/json", f"Content-Length: {len(CUT_JSON)}"])
        self.wfile.write(CUT_JSON)

    def _html(self):
        self._head("502 Bad Gateway", ["Content-Type: text/html", f"Content-Length: {len(HTML)}"])
        self.wfile.write(HTML)

    def _stall(self):
        self._head(headers=["Content-Type: application/json", "Content-Length: 1000"])
        self.wfile.write(PARTIAL)
        self.wfile.flush()
        # Silent until the client closes its end (recv returns b"") or the fake is closed.
        self.connection.settimeout(0.2)
        while not self.owner._closing.is_set():
            try:
                if self.connection.recv(1) == b"":
                    return
            except socket.timeout:
                continue

    def _huge_declared(self):
        self._head(headers=["Content-Type: application/json", f"Content-Length: {HUGE}"])
        block = b" " * CHUNK
        sent = 0
        while sent < HUGE and not self.owner._closing.is_set():
            part = block[: min(CHUNK, HUGE - sent)]
            self.wfile.write(part)
            sent += len(part)

    def _huge_chunked(self):
        self._head(headers=["Content-Type: application/json", "Transfer-Encoding: chunked"])
        block = b"%x\r\n%s\r\n" % (CHUNK, b" " * CHUNK)
        while not self.owner._closing.is_set():
            self.wfile.write(block)
