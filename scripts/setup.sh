#!/usr/bin/env bash
# Installs every Debian package that building, testing and running kelvarro needs.
# Idempotent and non-interactive; run as root (or through sudo when available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssh-dev libpcre2-dev nlohmann-json3-dev librabbitmq-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  iproute2 util-linux  # ip and unshare: the lab runs in a private network namespace
  openssh-client  # only for trying the device lab by hand; the tests use libssh
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup: missing packages (${missing[*]}) and not root; install them first" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
echo "setup: installed ${missing[*]}"
