#!/usr/bin/env bash
# Checks kasalink.dll and its import library as a Delphi caller depends on
# them, without running anything:
#   - the DLL exports exactly the plain names of kasalink.def, and imports
#     from Windows' own DLLs only;
#   - the import library binds each decorated name _Name@N to the plain name;
#   - every ret of every export pops exactly its N bytes (stdcall);
#   - the functions with real arguments pop what their argument lists take:
#     4 bytes a 32-bit argument, 8 a real.
# Usage: check-exports.sh OBJDUMP NM kasalink.dll libkasalink.dll.a kasalink.def
set -euo pipefail
objdump=$1 nm=$2 dll=$3 implib=$4 def=$5
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expected=$(awk '/^EXPORTS/ {on = 1; next} on && NF == 1 && $1 !~ /^;/ {print $1}' "$def" | sort)
exported=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^\t\[/ {print $3} on && /^$/ {on = 0}' | sort)
[ "$(wc -l <<<"$expected")" -eq 85 ] || fail "kasalink.def lists $(wc -l <<<"$expected") exports, not 85"
[ "$exported" = "$expected" ] || fail "exports differ from kasalink.def: $(diff <(echo "$expected") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"

# The DLL carries its C++ runtime: it imports from Windows' own DLLs only.
for imported in $("$objdump" -p "$dll" | awk '/DLL Name:/ {print $3}'); do
  case "${imported,,}" in
    kernel32.dll | user32.dll | msvcrt.dll) ;;
    *) fail "kasalink.dll needs $imported, which a shop PC does not have" ;;
  esac
done

declare -A bytes
while read -r symbol; do
  name=${symbol#__imp__}
  bytes[${name%@*}]=${name##*@}
done < <("$nm" "$implib" | awk '$2 == "I" && $3 ~ /^__imp__.*@[0-9]+$/ {print $3}')
for name in $expected; do
  [ -n "${bytes[$name]:-}" ] || fail "the import library has no __imp__$name@N"
done

# Every ret inside the body of each _Name@N, in one pass over the code:
# prints "Name N popped" per ret ("ret" pops nothing, "ret $0x2c" 44 bytes).
rets=$("$objdump" -d --no-show-raw-insn "$dll" | awk '
  /^[0-9a-f]+ <_[A-Za-z0-9_]+@[0-9]+>:$/ {
    fn = $2; gsub(/[<>:_]/, "", fn); split(fn, part, "@"); name = part[1]; n = part[2]
    print name, n, "start"; next
  }
  /^[0-9a-f]+ </ { name = "" }
  name != "" && $2 == "ret" { pop = $3; sub(/^\$/, "", pop); print name, n, (pop == "" ? 0 : pop) }')
for name in $expected; do
  n=${bytes[$name]:-}
  [ -n "$n" ] || continue
  grep -q "^$name $n start\$" <<<"$rets" || { fail "no function _${name}@${n} in the DLL"; continue; }
  for p in $(awk -v name="$name" '$1 == name && $3 != "start" {print $3}' <<<"$rets"); do
    [ $((p)) -eq "$n" ] || fail "$name: a ret pops $((p)) bytes, its import name says $n"
  done
done

# Argument lists with real (8-byte) arguments, as the exports are described.
declare -A described=(
  [SaleArticle]=44 [SaleArticleAndDisplay]=44 [SubTotal]=36 [Total]=28 [ServiceInputOutput]=20
  [SetMulDecCurRF]=56 [ProgrammingArticle]=40 [ChangeArticlePrice]=28
  [InitFPport]=8 [CloseFPport]=0 [SendCmdAll]=20 [SendCmdMsg]=16 [SendCmdCbk]=16 [CmdDescription]=4
  [OpenFiscalReceipt]=28 [PrintReportByDate]=24 [SetPortDevice]=8
)
for name in "${!described[@]}"; do
  [ "${bytes[$name]:-}" = "${described[$name]}" ] ||
    fail "$name pops ${bytes[$name]:-?} bytes, its arguments take ${described[$name]}"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s) with $dll" >&2
  exit 1
fi
echo "kasalink.dll: 85 plain exports, import names and stack sizes agree"
