#!/usr/bin/env bash
# Builds the Debian packages (kelvarro and kelvarro-lab) from a configured and built
# build folder and checks what an installation of them would get: lintian finds no
# error or warning, each package holds exactly its files, the programs are hardened,
# and, unpacked (dpkg -x, no root needed) into a temporary root, the programs run.
# Then, as root, scripts/package_install_check.sh installs them into a throw-away copy
# of the machine and checks what the maintainer scripts do.
#
#   bash scripts/package_check.sh BUILD_DIR
#
# Prints one line per check; exits 1 at the first failure.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 BUILD_DIR   (a configured and built cmake build folder)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# A no-op when the folder is built; otherwise it brings the programs, the manual pages
# and the compressed documentation up to date before they are packaged.
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build of $build"; }

out="$build/package"
rm -rf "$out"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
fi

# kelvarro_<version>_<arch>.deb and kelvarro-lab_<version>_<arch>.deb, and nothing else.
arch=$(dpkg --print-architecture)
deb="$out/kelvarro_${version}_${arch}.deb"
lab_deb="$out/kelvarro-lab_${version}_${arch}.deb"
shopt -s nullglob
debs=("$out"/*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 2 ] && [ -f "$deb" ] && [ -f "$lab_deb" ] ||
  { ls -l "$out" >&2; fail "expected $(basename "$deb") and $(basename "$lab_deb") in $out"; }
for d in "$deb" "$lab_deb"; do
  name=$(dpkg-deb -f "$d" Package)
  [ "$(basename "$d")" = "${name}_$(dpkg-deb -f "$d" Version)_$(dpkg-deb -f "$d" Architecture).deb" ] ||
    fail "file name $(basename "$d") does not follow Debian naming (package $name)"
done
pass "built ${deb#"$build"/} and ${lab_deb#"$build"/} (Debian naming)"

# lintian: no error and no warning on either package.
# Its tags of lower severity (I:, N:) are shown, not judged. Overrides, if any, are
# shipped in the packages with the reason beside each.
for d in "$deb" "$lab_deb"; do
  lintian "$d" >"$work/lintian.log" 2>&1 || true
  if grep -q -E '^[EW]: ' "$work/lintian.log"; then
    lintian --info "$d" >&2 || true
    fail "lintian reports errors or warnings on $(basename "$d")"
  fi
  grep -E '^[A-Z]: ' "$work/lintian.log" | sed 's/^/  lintian: /' || true
done
pass "lintian reports no error or warning on either package"

root="$work/root"          # both packages, for running the programs
poller_root="$work/poller" # each alone, for their file lists
lab_root="$work/lab"
for pair in "$deb:$root" "$lab_deb:$root" "$deb:$poller_root" "$lab_deb:$lab_root"; do
  dpkg -x "${pair%%:*}" "${pair#*:}" || fail "dpkg -x ${pair%%:*}"
done

# Each package holds exactly its files: no tests, benchmarks, static libraries or
# headers from the build, and the lab only in kelvarro-lab.
list_files() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort); }
poller_expected='^usr/bin/kelvarro$|^usr/share/kelvarro/[^/]+$|^usr/share/man/man1/kelvarro\.1\.gz$'
poller_expected+='|^usr/share/doc/kelvarro/(copyright|changelog\.gz|README\.md\.gz|command-lists\.md\.gz|run-report\.md\.gz|distributed\.md\.gz)$'
poller_expected+='|^etc/kelvarro/(config|worker)\.ini$|^lib/systemd/system/kelvarro(\.service|\.timer|-worker\.service)$'
lab_expected='^usr/bin/kelvarro-devsim$|^usr/share/man/man1/kelvarro-devsim\.1\.gz$'
lab_expected+='|^usr/share/doc/kelvarro-lab/(copyright|changelog\.gz)$'
for f in usr/bin/kelvarro usr/share/kelvarro/config.ini usr/share/man/man1/kelvarro.1.gz \
         usr/share/doc/kelvarro/copyright usr/share/doc/kelvarro/changelog.gz \
         usr/share/doc/kelvarro/README.md.gz usr/share/doc/kelvarro/command-lists.md.gz \
         usr/share/doc/kelvarro/run-report.md.gz usr/share/doc/kelvarro/distributed.md.gz \
         etc/kelvarro/config.ini etc/kelvarro/worker.ini lib/systemd/system/kelvarro.service \
         lib/systemd/system/kelvarro.timer lib/systemd/system/kelvarro-worker.service; do
  [ -f "$poller_root/$f" ] || fail "kelvarro: missing /$f"
done
for d in var/lib/kelvarro var/lib/kelvarro-worker; do
  [ -d "$poller_root/$d" ] || fail "kelvarro: missing the working folder /$d"
done
for f in usr/bin/kelvarro-devsim usr/share/man/man1/kelvarro-devsim.1.gz \
         usr/share/doc/kelvarro-lab/copyright usr/share/doc/kelvarro-lab/changelog.gz; do
  [ -f "$lab_root/$f" ] || fail "kelvarro-lab: missing /$f"
done
for f in usr/bin/kelvarro usr/bin/kelvarro-devsim; do
  [ -x "$root/$f" ] || fail "/$f is not executable"
done
unexpected=$(list_files "$poller_root" | grep -v -E "$poller_expected" || true)
[ -z "$unexpected" ] || fail "unexpected files in kelvarro: $(echo "$unexpected" | tr '\n' ' ')"
unexpected=$(list_files "$lab_root" | grep -v -E "$lab_expected" || true)
[ -z "$unexpected" ] || fail "unexpected files in kelvarro-lab: $(echo "$unexpected" | tr '\n' ' ')"
pass "kelvarro holds the poller, share/kelvarro, its manual page, docs, settings, working folders and units; kelvarro-lab the lab and its manual page"

# The doc folders: copyright in Debian's machine-readable format naming Apache-2.0,
# the Debian changelog's latest entry for this package version, valid gzip files.
for doc in "$poller_root/usr/share/doc/kelvarro" "$lab_root/usr/share/doc/kelvarro-lab"; do
  copyright="$doc/copyright"
  [ "$(head -n 1 "$copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "$copyright: not in the machine-readable format"
  grep -q -x 'License: Apache-2.0' "$copyright" && grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" ||
    fail "$copyright: no Apache-2.0 licence with its pointer to /usr/share/common-licenses"
  logged=$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) ||
    fail "$doc/changelog.gz does not parse as a Debian changelog"
  [ "$logged" = "$version" ] || fail "$doc/changelog.gz: the latest entry is for $logged, the package is $version"
done
while IFS= read -r gz; do
  gzip -t "$gz" || fail "${gz#"$work"/} is not a valid gzip file"
done < <(find "$poller_root" "$lab_root" -name '*.gz')
for f in README.md command-lists.md run-report.md distributed.md; do
  [ -n "$(gzip -dc "$poller_root/usr/share/doc/kelvarro/$f.gz")" ] || fail "/usr/share/doc/kelvarro/$f.gz is empty"
done
pass "copyright (Apache-2.0), changelog.gz for $version and the documentation in both doc folders"

# The control parts: the settings files are conffiles; the maintainer scripts are
# there and add the system user, and nothing enables the timer or the worker.
control="$work/control"
dpkg-deb -e "$deb" "$control" || fail "dpkg-deb -e $deb"
for f in /etc/kelvarro/config.ini /etc/kelvarro/worker.ini; do
  grep -q -x "$f" "$control/conffiles" 2>/dev/null || fail "DEBIAN/conffiles does not list $f"
done
for s in postinst prerm postrm; do
  [ -x "$control/$s" ] || fail "maintainer script $s missing or not executable"
done
grep -q 'adduser --system' "$control/postinst" || fail "postinst adds no system user"
! cat "$control"/post* | grep -v -E '^[[:space:]]*#' |
  grep -q -E 'systemctl +(--[a-z]+ +)*(enable|start|restart)|deb-systemd-invoke +(start|restart)' ||
  fail "a maintainer script enables or starts the timer or the worker"
# deb-systemd-helper enables a unit only where the operator had enabled it before an
# upgrade (was-enabled); an enable call without that guard would switch it on.
enables=$(grep -c 'deb-systemd-helper enable' "$control/postinst" || true)
guarded=$(grep -c 'deb-systemd-helper --quiet was-enabled' "$control/postinst" || true)
[ "$enables" -le "$guarded" ] || fail "postinst enables a unit with deb-systemd-helper without checking was-enabled"
grep -q -E '^Depends:.*(^| |,)adduser(,|$| )' "$control/control" || fail "Depends lacks adduser"
cmp -s "$root/etc/kelvarro/config.ini" "$root/usr/share/kelvarro/config.ini" ||
  fail "/etc/kelvarro/config.ini differs from the packaged default settings"
cmp -s "$root/etc/kelvarro/worker.ini" "$(dirname "$0")/../packaging/worker.ini" ||
  fail "/etc/kelvarro/worker.ini is not the packaged worker settings"
pass "conffiles lists /etc/kelvarro/config.ini and worker.ini; postinst, prerm and postrm present; postinst adds the user, no script enables the timer or the worker"

# The systemd units.
unit="$poller_root/lib/systemd/system/kelvarro.service"
for line in 'Type=oneshot' 'User=kelvarro' 'ExecStart=/usr/bin/kelvarro -q -wd /var/lib/kelvarro/' 'UMask=0027' \
            'LimitCORE=0'; do
  grep -q -x "$line" "$unit" || fail "kelvarro.service lacks \"$line\""
done
timer="$poller_root/lib/systemd/system/kelvarro.timer"
for line in 'OnCalendar=hourly' 'Persistent=true' 'WantedBy=timers.target'; do
  grep -q -x "$line" "$timer" || fail "kelvarro.timer lacks \"$line\""
done
worker_unit="$poller_root/lib/systemd/system/kelvarro-worker.service"
for line in 'Type=simple' 'User=kelvarro' 'ExecStart=/usr/bin/kelvarro --worker -q -wd /var/lib/kelvarro-worker/' \
            'Restart=on-failure' 'KillSignal=SIGTERM' 'NoNewPrivileges=yes' 'ProtectSystem=full' \
            'UMask=0027' 'LimitCORE=0' 'WantedBy=multi-user.target'; do
  grep -q -x "$line" "$worker_unit" || fail "kelvarro-worker.service lacks \"$line\""
done
# Stopping waits for the jobs in hand: each may take the default device_deadline (1800 s).
stop=$(sed -n 's/^TimeoutStopSec=//p' "$worker_unit")
[[ "$stop" =~ ^[0-9]+$ ]] && [ "$stop" -gt 1800 ] ||
  fail "kelvarro-worker.service: TimeoutStopSec=\"$stop\" does not outlast the default device_deadline (1800 s)"
pass "kelvarro.service (oneshot as kelvarro in /var/lib/kelvarro/), kelvarro.timer (hourly, persistent) and kelvarro-worker.service (long-running as kelvarro in /var/lib/kelvarro-worker/, restarted on failure, ${stop} s to stop); both services with umask 0027 and no core file"

# Hardened programs: full RELRO (GNU_RELRO, bound at start-up), fortified libc calls
# and the stack protector.
# (readelf's output is kept before grep reads it: grep -q ends at the first match.)
for f in usr/bin/kelvarro usr/bin/kelvarro-devsim; do
  segments=$(readelf -lW "$root/$f") && dynamic=$(readelf -dW "$root/$f") && symbols=$(readelf --dyn-syms -W "$root/$f") ||
    fail "readelf cannot read /$f"
  grep -q GNU_RELRO <<<"$segments" || fail "/$f: no GNU_RELRO segment"
  grep -q -E 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "/$f: not linked with BIND_NOW"
  grep -q -E ' __[a-z_]+_chk(@|$)' <<<"$symbols" || fail "/$f: no fortified libc call"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "/$f: no stack protector"
done
pass "kelvarro and kelvarro-devsim: RELRO, BIND_NOW, fortified calls, stack protector"

got=$("$root/usr/bin/kelvarro" --version) || fail "kelvarro --version exited with status $?"
[[ "$got" =~ (^|[^0-9.])"$version"($|[^0-9.]) ]] || fail "kelvarro --version printed \"$got\", expected version $version"
pass "kelvarro --version prints $version ($got)"
"$root/usr/bin/kelvarro-devsim" --help >"$work/devsim-help.log" 2>&1 ||
  { cat "$work/devsim-help.log" >&2; fail "kelvarro-devsim --help exited with a non-zero status"; }
pass "kelvarro-devsim --help runs"

# Found through PATH, the program works in the current folder and takes the packaged
# files from share/kelvarro beside its own bin folder, here inside the unpacked root.
gen="$work/generate"
mkdir "$gen"
(cd "$gen" && PATH="$root/usr/bin:$PATH" kelvarro --generate-configs) >"$work/generate.log" 2>&1 ||
  { cat "$work/generate.log" >&2; fail "kelvarro --generate-configs exited with a non-zero status"; }
for f in config.ini cmdlist_wlc.txt cmdlist_nexar.txt cmdlist_vorsk.txt cmdlist_tillo.txt \
         cmdlist_tillo_qca.txt cmdlist_tillo_bcm.txt aplist.csv; do
  cmp -s "$gen/$f" "$root/usr/share/kelvarro/$f" ||
    { cat "$work/generate.log" >&2; fail "--generate-configs did not copy $f from the unpacked share/kelvarro"; }
done
pass "kelvarro --generate-configs copies config.ini, the command lists and aplist.csv from the unpacked tree"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libssh librabbitmq; do
  grep -q -E "(^|, *)${lib}[0-9a-z.-]*( |,|$)" <<<"$depends" || fail "kelvarro: Depends does not name a $lib package: $depends"
done
pass "kelvarro Depends names libssh and librabbitmq: $depends"
lab_depends=$(dpkg-deb -f "$lab_deb" Depends)
for lib in libssh libcurl; do
  grep -q -E "(^|, *)${lib}[0-9a-z.-]*( |,|$)" <<<"$lab_depends" || fail "kelvarro-lab: Depends does not name a $lib package: $lab_depends"
done
pass "kelvarro-lab Depends names libssh and libcurl: $lab_depends"

# Installed with dpkg into a throw-away copy of the machine: what the maintainer scripts do.
status=0
bash "$(dirname "$0")/package_install_check.sh" "$deb" "$lab_deb" || status=$?
case $status in
  0) pass "installed, installed again, removed and purged in a throw-away copy of the machine" ;;
  77) echo "note: the installation check was skipped (see above)" ;;
  *) fail "installation check" ;;
esac

echo "package check passed: $deb $lab_deb"
