#!/usr/bin/env bash
# Runs a command in a private network namespace of its own, with loopback up and the
# default IPv4 route over it: usage `bash scripts/netns.sh COMMAND [ARG...]`.
#
# The device lab gives every simulated device its own 127.x.y.z address and listens on
# ports 22 and 23 there. In a namespace of its own that needs no root on the host and
# never meets the host's own listeners (an SSH server on 0.0.0.0:22, say); the lab and
# the poller must run in the same one. Root gets a new network namespace; a plain user
# gets a user namespace too, where it is root, mapped to itself outside.
#
# The namespace has no way out: nothing run inside reaches the host's network. The
# default route over loopback makes "self" (the address of the default route's
# interface) 127.0.0.1, where the lab and any server started inside are reached.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: bash scripts/netns.sh COMMAND [ARG...]" >&2
  exit 2
fi

inside='ip link set lo up && ip route add default dev lo && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- bash -c "$inside" netns "$@"
else
  exec unshare --user --map-root-user --net -- bash -c "$inside" netns "$@"
fi
