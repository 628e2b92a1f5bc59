"""Runs the emulator: python3 -m tamlo_emulator [--port N] [--key KEY]."""
import argparse
import sys

from . import http_api


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tamlo_emulator", description="Local emulator of the tamlo service.")
    parser.add_argument("--port", type=int, default=8080, help="HTTP port on 127.0.0.1 (0 picks a free one)")
    parser.add_argument("--key", default="local-dev-key", help="the API key accepted as a bearer token")
    parser.add_argument("--verbose", action="store_true", help="log every request on standard error")
    args = parser.parse_args(argv)

    server = http_api.make_server(args.port, args.key, args.verbose)
    host, port = server.server_address[:2]
    # Scripts wait for this line to learn the port.
    print(f"listening http={host}:{port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
