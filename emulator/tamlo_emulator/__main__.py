"""Runs the emulator: python3 -m tamlo_emulator [--port N] [--grpc-port N] [--key KEY]."""
import argparse
import sys

from . import grpc_api, http_api


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tamlo_emulator", description="Local emulator of the tamlo service.")
    parser.add_argument("--port", type=int, default=8080, help="HTTP port on 127.0.0.1 (0 picks a free one)")
    parser.add_argument("--key", default="local-dev-key", help="the API key accepted as a bearer token")
    parser.add_argument("--verbose", action="store_true", help="log every request on standard error")
    parser.add_argument("--grpc-port", type=int, default=None,
                        help="gRPC EmbedService port on 127.0.0.1, plaintext (default 50051; "
                             "a free one when --port is 0, so that several emulators can run at once)")
    parser.add_argument("--answer-mode", choices=("none", "extractive"), default="none",
                        help="language model for corpus queries in answer mode: none (answer mode is 503, as on an appliance without a model) or extractive (answers with the best chunk)")
    args = parser.parse_args(argv)

    server = http_api.make_server(args.port, args.key, args.verbose, answer_mode=args.answer_mode)
    host, port = server.server_address[:2]
    grpc_port = args.grpc_port if args.grpc_port is not None else (0 if args.port == 0 else 50051)
    grpc_server, grpc_port = grpc_api.make_server(grpc_port, args.key, args.verbose)
    # Scripts wait for this line to learn the ports.
    print(f"listening http={host}:{port} grpc={host}:{grpc_port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        grpc_server.stop(None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
