#!/usr/bin/env bash
# Builds the Debian package from a configured and built build folder and checks what
# an installation of it would get: unpacks it (dpkg -x, no root needed) into a
# temporary root and runs the programs from there.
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

# A no-op when the folder is built; otherwise it brings the programs and the
# compressed manual page up to date before they are packaged.
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build of $build"; }

out="$build/package"
rm -rf "$out"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
fi
shopt -s nullglob
debs=("$out"/kelvarro_"$version"_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || { ls -l "$out" >&2; fail "expected one kelvarro_${version}_<arch>.deb in $out"; }
deb=${debs[0]}
pass "built ${deb#"$build"/}"

arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kelvarro_${version}_${arch}.deb" ] || fail "file name $(basename "$deb"), expected kelvarro_${version}_${arch}.deb"
pass "file name follows Debian naming (kelvarro_${version}_${arch}.deb)"

root="$work/root"
dpkg -x "$deb" "$root" || fail "dpkg -x"

for f in usr/bin/kelvarro usr/bin/kelvarro-devsim; do
  [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "missing program /$f"
done
for f in usr/share/kelvarro/config.ini usr/share/man/man1/kelvarro.1.gz; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
gzip -t "$root/usr/share/man/man1/kelvarro.1.gz" || fail "the manual page is not a valid gzip file"
pass "contains kelvarro, kelvarro-devsim, share/kelvarro/config.ini and the manual page"

# Nothing else: no tests, benchmarks, static libraries or headers from the build.
unexpected=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' |
  grep -v -E '^usr/bin/kelvarro(-devsim)?$|^usr/share/kelvarro/[^/]+$|^usr/share/man/man1/kelvarro\.1\.gz$' || true)
[ -z "$unexpected" ] || fail "unexpected files in the package: $(echo "$unexpected" | tr '\n' ' ')"
pass "holds nothing else"

got=$("$root/usr/bin/kelvarro" --version) || fail "kelvarro --version exited with status $?"
[[ "$got" =~ (^|[^0-9.])"$version"($|[^0-9.]) ]] || fail "kelvarro --version printed \"$got\", expected version $version"
pass "kelvarro --version prints $version ($got)"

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
  grep -q -E "(^|, *)${lib}[0-9a-z.-]*( |,|$)" <<<"$depends" || fail "Depends does not name a $lib package: $depends"
done
pass "Depends names libssh and librabbitmq: $depends"

echo "package check passed: $deb"
