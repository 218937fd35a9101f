#!/usr/bin/env bash
# Installs the Debian packages with dpkg into a throw-away copy of this machine and
# checks what their maintainer scripts do, as an operator would meet it: the system
# user, the owners and modes of the working folders and settings, the settings links,
# a timer and a worker service that stay off until enabled, a poll and a worker start
# as the service user, reinstalls that keep the operator's choices, and what removing
# and purging leave.
#
#   bash scripts/package_install_check.sh KELVARRO_DEB KELVARRO_LAB_DEB
#
# The copy is an overlay over / in private mount and network namespaces, entered with
# chroot: every change lands in a temporary folder that is removed at the end, and
# nothing reaches the machine itself or its network. Installing needs root (and
# overlayfs); without them the script says so and exits 77.
# Prints one line per check; exits 1 at the first failure.
set -euo pipefail

if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
  echo "usage: $0 KELVARRO_DEB KELVARRO_LAB_DEB" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the packages needs root"
  exit 77
fi

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/upper" "$work/work" "$work/root" "$work/pkg"
cp "$1" "$work/pkg/kelvarro.deb"
cp "$2" "$work/pkg/kelvarro-lab.deb"

# Runs inside the copy. dpkg's own messages go to a log, shown on failure.
cat >"$work/pkg/inside.sh" <<'INSIDE'
set -u
log=/pkg/dpkg.log
fail() { echo "FAIL: $*" >&2; cat "$log" >&2; exit 1; }
pass() { echo "ok: $*"; }
dpkg_do() { dpkg "$@" >>"$log" 2>&1 || fail "dpkg $*"; }
owner_mode() { stat -c '%U:%G %a' "$1"; }
wd=/var/lib/kelvarro
settings=/etc/kelvarro/config.ini
timer_link=/etc/systemd/system/timers.target.wants/kelvarro.timer
worker_wd=/var/lib/kelvarro-worker
worker_settings=/etc/kelvarro/worker.ini
worker_link=/etc/systemd/system/multi-user.target.wants/kelvarro-worker.service

dpkg_do -i /pkg/kelvarro.deb /pkg/kelvarro-lab.deb
entry=$(getent passwd kelvarro) || fail "no user kelvarro"
uid=$(echo "$entry" | cut -d: -f3)
[ "$uid" -lt 1000 ] || fail "kelvarro is no system user (uid $uid)"
[ "$(echo "$entry" | cut -d: -f6)" = "$wd" ] || fail "kelvarro's home is not $wd: $entry"
getent group kelvarro >/dev/null || fail "no group kelvarro"
pass "installing adds the system user and group kelvarro (uid $uid, home $wd)"

[ "$(owner_mode "$wd")" = "kelvarro:kelvarro 750" ] || fail "$wd is $(owner_mode "$wd")"
[ "$(owner_mode "$settings")" = "kelvarro:kelvarro 600" ] || fail "$settings is $(owner_mode "$settings")"
[ "$(readlink "$wd/config.ini")" = "$settings" ] || fail "$wd/config.ini does not link to $settings"
[ ! -e "$timer_link" ] || fail "installing enabled kelvarro.timer"
pass "$wd kelvarro:kelvarro 0750, $settings kelvarro:kelvarro 0600 linked into it, timer not enabled"
[ "$(owner_mode "$worker_wd")" = "kelvarro:kelvarro 750" ] || fail "$worker_wd is $(owner_mode "$worker_wd")"
[ "$(owner_mode "$worker_settings")" = "kelvarro:kelvarro 600" ] || fail "$worker_settings is $(owner_mode "$worker_settings")"
[ "$(readlink "$worker_wd/config.ini")" = "$worker_settings" ] || fail "$worker_wd/config.ini does not link to $worker_settings"
[ ! -e "$worker_link" ] || fail "installing enabled kelvarro-worker.service"
pass "$worker_wd kelvarro:kelvarro 0750, $worker_settings kelvarro:kelvarro 0600 linked into it, worker not enabled"

# The packaged settings name no device: a run as the service starts it (the unit's
# own command line) reads them through the link, ends cleanly and prints nothing,
# writing as the service user.
command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/kelvarro.service)
[ "$command" = "/usr/bin/kelvarro -q -wd /var/lib/kelvarro/" ] || fail "kelvarro.service runs \"$command\""
status=0
(cd / && runuser -u kelvarro -- $command) >/pkg/run.log 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat /pkg/run.log >&2; fail "kelvarro as user kelvarro in $wd exited with status $status"; }
[ ! -s /pkg/run.log ] || { cat /pkg/run.log >&2; fail "the quiet run of the service printed something"; }
[ "$(stat -c %U "$wd/logs")" = kelvarro ] || fail "the run wrote no logs/ of user kelvarro in $wd"
pass "kelvarro runs as user kelvarro in $wd with the packaged settings"
# The worker as its unit starts it reads the packaged settings through its own link as
# the service user; the sites' key file is not made yet, so it stops at once, saying
# so, and so does --worker --check; with a key file of its sites and no broker password
# yet, the same.
command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/kelvarro-worker.service)
[ "$command" = "/usr/bin/kelvarro --worker -q -wd /var/lib/kelvarro-worker/" ] ||
  fail "kelvarro-worker.service runs \"$command\""
status=0
(cd / && runuser -u kelvarro -- $command) >/pkg/worker.log 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "key 'key_file': cannot read '/etc/kelvarro/site-keys'" /pkg/worker.log ||
  { cat /pkg/worker.log >&2; fail "the worker with the packaged settings exited with status $status"; }
status=0
(cd / && runuser -u kelvarro -- kelvarro --worker --check -wd "$worker_wd/") >/pkg/check.log 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "key 'key_file': cannot read '/etc/kelvarro/site-keys'" /pkg/check.log ||
  { cat /pkg/check.log >&2; fail "kelvarro --worker --check with the packaged settings exited with status $status"; }
install -o kelvarro -g kelvarro -m 600 /dev/null /etc/kelvarro/site-keys
kelvarro --make-site-key default >>/etc/kelvarro/site-keys || fail "kelvarro --make-site-key default"
status=0
(cd / && runuser -u kelvarro -- $command) >/pkg/worker.log 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q 'dx_srv_pasw is not set (a worker logs in to the broker)' /pkg/worker.log ||
  { cat /pkg/worker.log >&2; fail "the worker with a key file exited with status $status"; }
rm /etc/kelvarro/site-keys
pass "the worker runs as user kelvarro in $worker_wd and stops, its settings giving no key file, then no broker password"
/usr/bin/kelvarro-devsim --help >/dev/null || fail "kelvarro-devsim --help in the installed system"
pass "kelvarro-devsim runs from kelvarro-lab"

# The operator edits the settings and enables the timer; installing again keeps both.
echo "# edited by the operator" >>"$settings"
echo "# edited by the operator" >>"$worker_settings"
systemctl enable kelvarro.timer kelvarro-worker.service >>"$log" 2>&1 || fail "systemctl enable kelvarro.timer kelvarro-worker.service"
[ -L "$timer_link" ] || fail "systemctl enable made no $timer_link"
[ -L "$worker_link" ] || fail "systemctl enable made no $worker_link"
dpkg_do -i /pkg/kelvarro.deb
for f in "$settings" "$worker_settings"; do
  [ "$(tail -n 1 "$f")" = "# edited by the operator" ] || fail "installing again lost the operator's $f"
  [ "$(owner_mode "$f")" = "kelvarro:kelvarro 600" ] || fail "after installing again $f is $(owner_mode "$f")"
done
[ -L "$timer_link" ] || fail "installing again disabled the timer the operator enabled"
[ -L "$worker_link" ] || fail "installing again disabled the worker the operator enabled"
pass "installing again keeps the edited settings, their modes, the enabled timer and the enabled worker"

# Settings an earlier version left root-owned and readable by the group kelvarro become
# the service user's alone; an operator's own choice of owner and mode stays.
dpkg-statoverride --remove "$settings" >>"$log" 2>&1 || fail "dpkg-statoverride --remove $settings"
dpkg-statoverride --update --add root kelvarro 0640 "$settings" >>"$log" 2>&1 || fail "dpkg-statoverride --add $settings"
dpkg-statoverride --remove "$worker_settings" >>"$log" 2>&1 || fail "dpkg-statoverride --remove $worker_settings"
dpkg-statoverride --update --add root root 0600 "$worker_settings" >>"$log" 2>&1 ||
  fail "dpkg-statoverride --add $worker_settings"
dpkg_do -i /pkg/kelvarro.deb
[ "$(owner_mode "$settings")" = "kelvarro:kelvarro 600" ] || fail "after an upgrade $settings is $(owner_mode "$settings")"
[ "$(owner_mode "$worker_settings")" = "root:root 600" ] ||
  fail "installing again changed the operator's $worker_settings to $(owner_mode "$worker_settings")"
dpkg-statoverride --remove "$worker_settings" >>"$log" 2>&1 || fail "dpkg-statoverride --remove $worker_settings"
dpkg-statoverride --update --add kelvarro kelvarro 0600 "$worker_settings" >>"$log" 2>&1 ||
  fail "dpkg-statoverride --add $worker_settings"
pass "installing over the earlier root:kelvarro 0640 settings makes them kelvarro:kelvarro 0600; an operator's own override stays"

# A file of the operator's own in place of the link stays; a missing link comes back.
rm "$wd/config.ini"
echo "[General]" >"$wd/config.ini"
dpkg_do -i /pkg/kelvarro.deb
[ ! -L "$wd/config.ini" ] && [ "$(cat "$wd/config.ini")" = "[General]" ] ||
  fail "installing again replaced the operator's $wd/config.ini"
rm "$wd/config.ini"
dpkg_do -i /pkg/kelvarro.deb
[ "$(readlink "$wd/config.ini")" = "$settings" ] || fail "installing again did not link $wd/config.ini"
pass "an operator's own $wd/config.ini is kept; a missing one is linked again"

dpkg_do -r kelvarro
[ ! -e /usr/bin/kelvarro ] || fail "removing kept /usr/bin/kelvarro"
[ -f "$settings" ] || fail "removing (not purging) deleted the settings"
dpkg_do -P kelvarro
[ ! -e "$settings" ] && [ ! -e /etc/kelvarro ] || fail "purging left /etc/kelvarro"
[ ! -L "$wd/config.ini" ] || fail "purging left the link $wd/config.ini"
[ ! -L "$worker_wd/config.ini" ] || fail "purging left the link $worker_wd/config.ini"
[ ! -L "$timer_link" ] || fail "purging left the timer enabled ($timer_link)"
[ ! -L "$worker_link" ] || fail "purging left the worker enabled ($worker_link)"
if dpkg-statoverride --list | grep -q kelvarro; then fail "purging left stat overrides: $(dpkg-statoverride --list | grep kelvarro)"; fi
[ -d "$wd/logs" ] || fail "purging removed what the runs wrote in $wd"
pass "purging removes the settings, the links, the timer's and the worker's unit links and the stat overrides, and keeps the runs' files"
dpkg_do -P kelvarro-lab
[ ! -e /usr/bin/kelvarro-devsim ] || fail "purging kelvarro-lab kept /usr/bin/kelvarro-devsim"
pass "purging kelvarro-lab removes the lab"
INSIDE

# The namespaces end with the process, taking the mounts with them.
unshare --mount --net --fork bash -c '
  set -e
  root=$1/root
  mount -t overlay overlay -o "lowerdir=/,upperdir=$1/upper,workdir=$1/work" "$root" ||
    { echo "skipped: no overlay over / can be mounted here"; exit 77; }
  mount --bind /proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/run"   # no /run/systemd/system: systemd is not running in the copy
  mkdir -p "$root/pkg"
  mount --bind "$1/pkg" "$root/pkg"
  exec chroot "$root" sh /pkg/inside.sh
' install-check "$work"
