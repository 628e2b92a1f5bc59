#!/usr/bin/env bash
# Embeds "hello world" with the built program against the local service emulator: no account, no
# configuration file, nothing written outside a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
BIN="$BUILD/tamlo-cli"
PYTHON=/usr/bin/python3
if [ ! -x "$BIN" ]; then
  echo "run-demo: $BIN is missing; build first (make build)" >&2
  exit 1
fi

tmp=$(mktemp -d)
emulator_pid=""
cleanup() {
  if [ -n "$emulator_pid" ]; then kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

PYTHONPATH=emulator "$PYTHON" -m tamlo_emulator --port 0 --key local-dev-key >"$tmp/emulator.out" &
emulator_pid=$!

# The emulator announces its ports on its first line: "listening http=127.0.0.1:PORT grpc=127.0.0.1:PORT".
addr=""
grpc_addr=""
for _ in $(seq 100); do
  line=$(head -n 1 "$tmp/emulator.out")
  if [[ $line == "listening http="* ]]; then
    addr=${line#listening http=}
    addr=${addr%% *}
    grpc_addr=${line##* grpc=}
    break
  fi
  kill -0 "$emulator_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$addr" ]; then
  echo "run-demo: the emulator did not start" >&2
  exit 1
fi

cmd=("$BIN" embed --text "hello world" --target "http://$addr")
{ printf '+ TAMLO_API_KEY=local-dev-key'; printf ' %q' "${cmd[@]}"; printf '\n'; } >&2
TAMLO_API_KEY=local-dev-key "${cmd[@]}"

# The same over gRPC: a loopback address is dialled in plaintext, and --timing adds the timing object.
cmd=("$BIN" embed --text "hello world" --target "$grpc_addr" --timing)
{ printf '+ TAMLO_API_KEY=local-dev-key'; printf ' %q' "${cmd[@]}"; printf '\n'; } >&2
TAMLO_API_KEY=local-dev-key "${cmd[@]}"
