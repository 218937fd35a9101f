#!/usr/bin/env bash
# Installs every Debian package that building, testing and running kelvarro needs.
# Idempotent and non-interactive; run as root (or through sudo when available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssh-dev libpcre2-dev nlohmann-json3-dev librabbitmq-dev
  libssl-dev  # OpenSSL's own check of a broker's IP address, on the AMQP client's TLS context
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  iproute2 util-linux  # ip and unshare: the lab runs in a private network namespace
  openssh-client  # only for trying the device lab by hand; the tests use libssh
  libcurl4-openssl-dev  # the lab's simulated APs upload files over TFTP and FTP
  atftpd python3-pyftpdlib  # the TFTP and FTP servers the lab's transfer tests start
  rabbitmq-server  # the AMQP broker the export tests start (and the demo, when asked)
  dpkg-dev file  # building the Debian packages: dpkg-shlibdeps, and file to find the programs
  lintian  # checking the Debian packages (scripts/package_check.sh)
)

# System services that installing the servers would start, binding host ports; the
# tests start these servers themselves, inside their private network namespace.
services=(atftpd.socket atftpd.service rabbitmq-server.service epmd.socket epmd.service)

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

# While installing, a policy-rc.d that answers 101 keeps the package scripts from
# starting the servers' system services. An existing policy file is left alone.
policy=/usr/sbin/policy-rc.d
own_policy=false
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  own_policy=true
fi
remove_policy() { if $own_policy; then "${as_root[@]}" rm -f "$policy"; fi; }
trap remove_policy EXIT
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
remove_policy
trap - EXIT

# Where the machine starts services on its own (systemd), keep the servers from
# starting at boot as well.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  for s in "${services[@]}"; do
    "${as_root[@]}" systemctl disable --now "$s" >/dev/null 2>&1 || true
  done
fi
echo "setup: installed ${missing[*]}"
