"""Running a fake's socketserver on a background thread for the length of a test."""
import threading


def serve_in_background(server):
    """Serves `server` on a daemon thread, each connection on a daemon thread of its own, so a test that
    fails never hangs on a fake; returns the port it listens on."""
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    return server.server_address[1]


def stop(server):
    server.shutdown()
    server.server_close()
