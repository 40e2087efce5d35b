#!/usr/bin/env bash
# fpsim answers --help and --version without starting: nothing is made, no
# line is opened. --help names every option and every fault rule that
# docs/fpsim.md describes, so that a rule added to one is added to the other.
# Usage: help_test.sh FPSIM docs/fpsim.md
set -euo pipefail
fpsim=$1 doc=$2 version=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
out=$("$fpsim" --version --link "$work/tty") || fail "--version exits with $?"
[ "$out" = "fpsim $version" ] || fail "--version prints '$out', not 'fpsim $version'"
help=$("$fpsim" --help --link "$work/tty" --control "$work/control") || fail "--help exits with $?"
[ -z "$(ls -A "$work")" ] || fail "--help or --version made files: $(ls -A "$work")"

# Options: the first column of the options table, "| `--link PATH` |".
while read -r option; do
  grep -qF -- "$option" <<<"$help" || fail "--help does not name the option $option"
done < <(sed -n '/^| Option |/,/^$/p' "$doc" | grep -o '^| `--[a-z-]*' | sed 's/^| `//')
# Rules: the first column of the rules table, "| `paper out` / `paper in` |".
while read -r rule; do
  grep -qF -- "$rule" <<<"$help" || fail "--help does not name the rule '$rule'"
done < <(sed -n '/^| Rule |/,/^$/p' "$doc" | sed -n 's/^| \([^|]*\) |.*/\1/p' | grep -o '`[^`]*`' | tr -d '`' |
         sed 's/ \[N\]//; s/ N$//; s/ P%$//; s/ N$//')
"$fpsim" --no-such-option 2>/dev/null && fail "a bad option exits with 0"

[ "$failures" -eq 0 ] || exit 1
echo "fpsim --help and --version: every option and rule named, nothing started"
