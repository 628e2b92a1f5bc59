#!/usr/bin/env bash
# Builds the runtime image of deploy/container/Containerfile on a machine that cannot pull from an image
# registry: the base image is made here with debootstrap instead of being pulled, and the Containerfile is
# built on top of it with chroot isolation (no cgroups needed). Needs root, podman and debootstrap
# (scripts/install-deps.sh installs both), and a Debian mirror for the packages.
#
#   deploy/container/build-local.sh [--binary PATH] [--tag NAME] [--base NAME] [--refresh-base]
#
# The base image is kept in podman's storage and reused by later runs (--refresh-base makes it anew);
# podman's layer cache keeps the package layer too, so a rebuild after a code change only copies the
# binary. Prints the image name on standard output when done.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

binary="$root/build/tamlo-cli"
tag="localhost/tamlo-cli:local"
base="localhost/tamlo-cli-base:bookworm"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
refresh=0

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0" >&2; exit "$1"; }
while (($#)); do
  case "$1" in
    --binary) binary=${2:?}; shift 2 ;;
    --tag) tag=${2:?}; shift 2 ;;
    --base) base=${2:?}; shift 2 ;;
    --refresh-base) refresh=1; shift ;;
    -h|--help) usage 0 ;;
    *) echo "build-local: unknown argument $1" >&2; usage 2 ;;
  esac
done

[ -x "$binary" ] || { echo "build-local: $binary is missing; build first (make build)" >&2; exit 1; }
for tool in podman debootstrap; do
  command -v "$tool" >/dev/null || { echo "build-local: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tamlo-image.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if ((refresh)) || ! podman image exists "$base"; then
  rootfs="$scratch/rootfs"
  mkdir -p "$rootfs/etc/dpkg/dpkg.cfg.d"
  # dpkg's fsync calls take most of a debootstrap's time; a half-written tree is thrown away anyway.
  echo force-unsafe-io >"$rootfs/etc/dpkg/dpkg.cfg.d/build-speedup"
  echo "build-local: making the Debian 12 base image $base with debootstrap (a few minutes)" >&2
  if ! debootstrap --variant=minbase bookworm "$rootfs" "$mirror" >"$scratch/debootstrap.log" 2>&1; then
    tail -n 30 "$scratch/debootstrap.log" >&2
    exit 1
  fi
  rm -f "$rootfs/etc/dpkg/dpkg.cfg.d/build-speedup" "$rootfs/etc/apt/sources.list"
  # The same suites as the slim image that the Containerfile names by default, so that both builds
  # install the same package versions, security fixes included.
  cat >"$rootfs/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security_mirror
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  rm -rf "$rootfs"/var/cache/apt/archives/*.deb "$rootfs"/var/lib/apt/lists/*
  tar -C "$rootfs" -c . | podman import --quiet - "$base" >/dev/null
  rm -rf "$rootfs"
fi

# The build context is a folder with the binary alone: nothing else of the tree reaches the image.
cp "$binary" "$scratch/tamlo-cli"
previous=$(podman image inspect --format '{{.Id}}' "$tag" 2>/dev/null || true)
podman build --isolation=chroot --build-arg BASE_IMAGE="$base" \
  -f "$here/Containerfile" -t "$tag" "$scratch" >&2
current=$(podman image inspect --format '{{.Id}}' "$tag")
# The replaced image would stay behind untagged; remove just that one (its cached parent layers stay).
if [ -n "$previous" ] && [ "$previous" != "$current" ]; then
  podman rmi "$previous" >/dev/null 2>&1 || true
fi
echo "$tag"
