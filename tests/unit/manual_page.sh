#!/usr/bin/env bash
# manual_page.sh PROGRAM PAGE: the manual page renders without a warning, and every command
# the program's --help lists is described in it, so the two cannot drift apart.
set -euo pipefail
program=$1
page=$2
fail() { echo "FAIL: $*"; exit 1; }
command -v groff > /dev/null || { echo "no groff: skipped"; exit 77; }
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
grep -q '@[A-Z_]*@' "$page" && fail "an unreplaced placeholder in $page"
text=$(groff -man -Tutf8 "$page" 2> /dev/null | sed 's/.\x08//g')
commands=$("$program" --help | sed -n 's/^  \([a-z-][a-z-]*\)\b.*/\1/p')
[ -n "$commands" ] || fail "no commands found in the --help text"
for c in $commands; do
  grep -q -- "^       $c\b" <<< "$text" || fail "the command $c of --help has no entry in the manual page"
done
version=$("$program" --version | grep -o '[0-9][0-9.]*' | head -1)
grep -q "Voxlark $version" <<< "$text" || fail "the page does not name version $version"
echo "manual page: $(wc -l < "$page") lines, commands: $(echo $commands)"
