#!/usr/bin/env bash
# Installs the Debian packages with dpkg into a throw-away copy of this machine and
# checks what their maintainer scripts do, as an operator would meet it: the system
# user, the owners and modes of the working folder and settings, the settings link,
# a timer that stays off until enabled, a poll run as the service user, reinstalls that
# keep the operator's choices, and what removing and purging leave.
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

dpkg_do -i /pkg/kelvarro.deb /pkg/kelvarro-lab.deb
entry=$(getent passwd kelvarro) || fail "no user kelvarro"
uid=$(echo "$entry" | cut -d: -f3)
[ "$uid" -lt 1000 ] || fail "kelvarro is no system user (uid $uid)"
[ "$(echo "$entry" | cut -d: -f6)" = "$wd" ] || fail "kelvarro's home is not $wd: $entry"
getent group kelvarro >/dev/null || fail "no group kelvarro"
pass "installing adds the system user and group kelvarro (uid $uid, home $wd)"

[ "$(owner_mode "$wd")" = "kelvarro:kelvarro 750" ] || fail "$wd is $(owner_mode "$wd")"
[ "$(owner_mode "$settings")" = "root:kelvarro 640" ] || fail "$settings is $(owner_mode "$settings")"
[ "$(readlink "$wd/config.ini")" = "$settings" ] || fail "$wd/config.ini does not link to $settings"
[ ! -e "$timer_link" ] || fail "installing enabled kelvarro.timer"
pass "$wd kelvarro:kelvarro 0750, $settings root:kelvarro 0640 linked into it, timer not enabled"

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
/usr/bin/kelvarro-devsim --help >/dev/null || fail "kelvarro-devsim --help in the installed system"
pass "kelvarro-devsim runs from kelvarro-lab"

# The operator edits the settings and enables the timer; installing again keeps both.
echo "# edited by the operator" >>"$settings"
systemctl enable kelvarro.timer >>"$log" 2>&1 || fail "systemctl enable kelvarro.timer"
[ -L "$timer_link" ] || fail "systemctl enable made no $timer_link"
dpkg_do -i /pkg/kelvarro.deb
[ "$(tail -n 1 "$settings")" = "# edited by the operator" ] || fail "installing again lost the operator's settings"
[ "$(owner_mode "$settings")" = "root:kelvarro 640" ] || fail "after installing again $settings is $(owner_mode "$settings")"
[ -L "$timer_link" ] || fail "installing again disabled the timer the operator enabled"
pass "installing again keeps the edited settings, their mode and the enabled timer"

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
[ ! -L "$timer_link" ] || fail "purging left the timer enabled ($timer_link)"
if dpkg-statoverride --list | grep -q kelvarro; then fail "purging left stat overrides: $(dpkg-statoverride --list | grep kelvarro)"; fi
[ -d "$wd/logs" ] || fail "purging removed what the runs wrote in $wd"
pass "purging removes the settings, the link, the timer's links and the stat overrides, and keeps the runs' files"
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
