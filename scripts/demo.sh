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

# --export also starts a local RabbitMQ broker, has both runs publish every poll
# document to its queue "kelvarro", and shows how many messages the queue holds.
export_on=false
for arg in "$@"; do
  case "$arg" in
    --inside) ;;
    --export) export_on=true ;;
    *) echo "usage: bash scripts/demo.sh [--export]" >&2; exit 2 ;;
  esac
done

if [ "${1:-}" != "--inside" ]; then
  bash scripts/setup.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target kelvarro kelvarro-devsim
  exec bash scripts/netns.sh bash "$top/scripts/demo.sh" --inside "$@"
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
broker_pids=()
stop_lab() {
  kill "$lab_pid" "$tftp_pid" "${broker_pids[@]}" 2>/dev/null || true
  wait "$lab_pid" "$tftp_pid" "${broker_pids[@]}" 2>/dev/null || true
}
trap stop_lab EXIT

if $export_on; then
  # A broker node of our own, with its data, cookie and log under demo/broker; epmd
  # started first as our child, so that nothing outlives the demo.
  broker="$demo/broker"
  mkdir -p "$broker/home" "$broker/mnesia"
  printf '[].\n' >"$broker/enabled_plugins"
  printf '{"users": [{"name": "demo", "password": "demo-export", "tags": ""}], "vhosts": [{"name": "/"}],
  "permissions": [{"user": "demo", "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}]}\n' \
    >"$broker/definitions.json"
  printf 'listeners.tcp.1 = 127.0.0.1:5672\nloopback_users = none\nload_definitions = %s\n' \
    "$broker/definitions.json" >"$broker/rabbitmq.conf"
  broker_env=(env HOME="$broker/home" RABBITMQ_CONF_ENV_FILE=/dev/null RABBITMQ_NODENAME=kelvarro-demo@localhost
    RABBITMQ_MNESIA_BASE="$broker/mnesia" RABBITMQ_LOG_BASE="$broker" RABBITMQ_LOGS=-
    RABBITMQ_CONFIG_FILE="$broker/rabbitmq.conf" RABBITMQ_ENABLED_PLUGINS_FILE="$broker/enabled_plugins")
  /usr/bin/epmd -address 127.0.0.1 >/dev/null 2>&1 &
  broker_pids+=($!)
  "${broker_env[@]}" /usr/lib/rabbitmq/bin/rabbitmq-server >"$broker/broker.log" 2>&1 &
  broker_pids+=($!)
  for _ in $(seq 1 600); do
    (exec 3<>/dev/tcp/127.0.0.1/5672) 2>/dev/null && break
    kill -0 "${broker_pids[1]}" 2>/dev/null || { cat "$broker/broker.log"; exit 1; }
    sleep 0.1
  done
  (exec 3<>/dev/tcp/127.0.0.1/5672) 2>/dev/null || { echo "the broker did not start"; exit 1; }
  echo "== RabbitMQ broker: 127.0.0.1:5672, user demo"
  for f in config.ini config-gen2.ini; do
    sed -i 's/^dx_enable = off$/dx_enable = on\ndx_srv_addr = 127.0.0.1\ndx_srv_user = demo\ndx_srv_pasw = demo-export/' "$demo/$f"
  done
fi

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
if $export_on; then
  echo "RabbitMQ queue (name, messages):"
  "${broker_env[@]}" /usr/lib/rabbitmq/bin/rabbitmqctl -q list_queues name messages | sed 's/^/  /'
fi
