#!/usr/bin/env bash
# The main job on the built-in simulated fleet: installs what is needed, builds,
# starts the device lab with the demo fleet on loopback and a TFTP server beside it,
# runs kelvarro against its first- and second-generation controllers in demo/ (with
# event collection and DFS tracing on, so a few APs upload files), shows where the
# documents, log, uploaded files and lab transcripts are, and stops the lab and the
# server.
#
# The lab's devices listen on ports 22 and 23 of their own loopback addresses, so the
# lab and the poller run together in a private network namespace (scripts/netns.sh),
# for root and plain users alike: no root is needed, and a host that serves SSH or
# Telnet itself is no obstacle. Installing and building happen first, outside it,
# since they may need the network.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

if [ "${1:-}" != "--inside" ]; then
  bash scripts/setup.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target kelvarro kelvarro-devsim
  exec bash scripts/netns.sh bash "$top/scripts/demo.sh" --inside
fi

demo="$top/demo"
rm -rf "$demo"
mkdir -p "$demo/lab" "$demo/transfers"
cp tools/devsim/fleets/demo-config.ini "$demo/config.ini"
cp tools/devsim/fleets/demo-config-gen2.ini "$demo/config-gen2.ini"

build/bin/kelvarro-devsim --fleet tools/devsim/fleets/demo.json --state "$demo/lab" \
  --ready-file "$demo/lab/ready" >"$demo/lab/lab.log" 2>&1 &
lab_pid=$!
# The TFTP server the APs upload to; it runs as the user that starts it.
/usr/sbin/atftpd --daemon --no-fork --user root --group root --bind-address 127.0.0.1 --port 69 \
  --logfile - "$demo/transfers" >"$demo/lab/tftp.log" 2>&1 &
tftp_pid=$!
stop_lab() {
  kill "$lab_pid" "$tftp_pid" 2>/dev/null || true
  wait "$lab_pid" "$tftp_pid" 2>/dev/null || true
}
trap stop_lab EXIT

for _ in $(seq 1 100); do
  [ -f "$demo/lab/ready" ] && break
  kill -0 "$lab_pid" 2>/dev/null || { cat "$demo/lab/lab.log"; exit 1; }
  sleep 0.1
done
[ -f "$demo/lab/ready" ] || { echo "the device lab did not start"; cat "$demo/lab/lab.log"; exit 1; }
echo "== device lab: $(cat "$demo/lab/ready")"

echo "== kelvarro, first-generation controller and its APs"
build/bin/kelvarro -wd "$demo/" -c config.ini
echo
echo "== kelvarro, second-generation controller and its APs"
build/bin/kelvarro -wd "$demo/" -c config-gen2.ini

echo
echo "== results"
echo "poll documents: demo/$(cd "$demo" && ls -d data/*/*/*)"
(cd "$demo" && ls data/*/*/* | sed 's/^/  /')
echo "log:            demo/$(cd "$demo" && ls logs/*)"
echo "flash and certificate reports: the *_ap_fs.csv, *_ap_md5.csv, *_md5.json and"
echo "  *_ap_cert_check.csv files above; the MD5 database learned from the fleet: demo/ap_md5_db.json"
echo "uploaded by the APs (event files, core files, DFS traces): demo/transfers/"
(cd "$demo/transfers" && ls | sed 's/^/  /')
echo "lab transcripts (what each device received): demo/lab/transcripts/"
