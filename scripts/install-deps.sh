#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Idempotent: packages already present are skipped, so a second run costs seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(
  build-essential cmake pkg-config
  clang-format clang-tidy  # version 14 on Debian 12: scripts/check-style.sh, `make lint`
  clang-14 libclang-rt-14-dev  # the fuzz targets (`make fuzz`): libFuzzer and the sanitizers' runtime for clang
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev zlib1g-dev
  libboost-dev  # Beast and Asio (header-only): the HTTP client
  libtomlplusplus-dev libpugixml-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-pytest python3-grpcio python3-protobuf python3-cryptography python3-botocore python3-yaml
  ca-certificates
  time strace
  curl openssl  # the peers of bench/commands_bench.py (curl CLI, `openssl rehash`)
  slurm-wlm munge  # a private one-node cluster runs the deploy/slurm job arrays in the e2e tests
  podman debootstrap  # the runtime image: a debootstrapped base, built and checked without a registry
  dpkg-dev lintian groff zsh fish  # the .deb (dpkg-shlibdeps), its check, and the man page and completion tests
  tmux  # a real terminal for the progress display tests
)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The S3-compatible store and the agent-protocol client of the end-to-end tests come from npm, pinned by the
# lock file; a lock file newer than the installed tree installs again.
if [ -f tests/e2e/package.json ] && command -v npm >/dev/null; then
  if [ ! -d tests/e2e/node_modules ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
