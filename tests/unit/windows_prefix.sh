#!/usr/bin/env bash
# The Windows libraries' prefix (scripts/setup-windows) is keyed by the pins and the compiler:
# the same pins name the same prefix (so a second clone reuses it), any changed pin or build
# recipe names another (so it is built anew), and comments do not count. A prefix counts as
# present only when every library's stamp is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v x86_64-w64-mingw32-g++-posix > /dev/null || { echo "no mingw-w64 compiler: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix() { VOXLARK_WINDOWS_CACHE=$work/cache VOXLARK_WINDOWS_PINS=$1 "$root/scripts/setup-windows" --print-prefix; }
fail() { echo "FAIL: $*"; exit 1; }

pins=$root/cmake/windows_sources.txt
cp "$pins" "$work/same.txt"
{ echo "# a comment changes nothing"; cat "$pins"; } > "$work/commented.txt"
sed 's/^curl \([^ ]*\) \([^ ]*\) [0-9a-f]*$/curl \1 \2 0000000000000000000000000000000000000000000000000000000000000000/' "$pins" > "$work/digest.txt"
sed 's/^recipe \([0-9]*\)$/recipe 999/' "$pins" > "$work/recipe.txt"
cmp -s "$pins" "$work/digest.txt" && fail "the curl pin was not changed"
cmp -s "$pins" "$work/recipe.txt" && fail "the recipe was not changed"

base=$(prefix "$pins")
[ "$(prefix "$work/same.txt")" = "$base" ] || fail "the same pins give another prefix"
[ "$(prefix "$work/commented.txt")" = "$base" ] || fail "a comment gives another prefix"
[ "$(prefix "$work/digest.txt")" != "$base" ] || fail "a changed digest reuses the prefix"
[ "$(prefix "$work/recipe.txt")" != "$base" ] || fail "a changed recipe reuses the prefix"
case "$base" in "$work/cache/windows-"*) ;; *) fail "the prefix $base is not in the cache folder" ;; esac

# Present only when complete.
check() { VOXLARK_WINDOWS_CACHE=$work/cache VOXLARK_WINDOWS_PINS=$pins "$root/scripts/setup-windows" --check; }
check && fail "an empty cache counts as complete"
mkdir -p "$base/.voxlark-stamps"
for l in zlib fmtlib spdlog nlohmann-json3 portaudio19 curl libarchive; do touch "$base/.voxlark-stamps/$l"; done
check && fail "a prefix without Qt counts as complete"
touch "$base/.voxlark-stamps/qt6-base"
check || fail "a complete prefix does not count"
echo "ok"
