#!/usr/bin/env bash
# The packages, made and used as a shop's integrator would:
#
#   bash scripts/test-packages.sh linux     # the .deb set: built, installed with
#                                           # apt-get, the installed kvitor run
#                                           # against the installed fpsim
#   bash scripts/test-packages.sh windows   # the ZIP and the NSIS installer of
#                                           # build/windows: installed silently
#                                           # under wine, kvitor.exe run against fpsim
#
# Both hand jobs over with the installed kvitor-send and judge them by its
# exit status and words and by fpsim's tape. The Linux part needs root (or
# sudo) for apt-get; it removes the packages again when they were not
# installed before. The Windows part needs build/windows (and build/native
# for fpsim), as scripts/test-all.sh leaves them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:?usage: test-packages.sh linux|windows}
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "test-packages: no project version in CMakeLists.txt" >&2; exit 1; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
say() { printf '\n== %s\n' "$*"; }

# The example job of the README: code page 1251, CR LF line ends.
example_job() {
  printf 'G;\xC0;\xCC\xCE\xCB\xCE\xCA\xCE 2.5%%;2;12.50;0;0;101\r\n'
  printf 'G;\xC1;\xD5\xCB\xB2\xC1;1;4.20;0;-10;102\r\n'
  printf 'S;1;0;0;0\r\nI;\xC3\xCE\xD2\xB2\xC2\xCA\xC0;P;50.00;\r\nE\r\n'
}

if [ "$what" = linux ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  say "Linux packages: building (build/package)"
  cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVITOR_WERROR=ON \
    -DKVITOR_PACKAGES=ON -DCMAKE_INSTALL_PREFIX=/usr >build/package-configure.log
  cmake --build build/package -j "${KVITOR_JOBS:-$(nproc)}" --target kasalink kvitor fpsim kvitor-send >build/package-build.log ||
    { tail -30 build/package-build.log >&2; exit 1; }
  rm -rf build/package/packages
  (cd build/package && cpack -G DEB >cpack.log) || { tail -30 build/package/cpack.log >&2; exit 1; }
  debs=(build/package/packages/*.deb)
  for p in libkasalink1 libkasalink-dev kvitor fpsim; do
    [ -f "build/package/packages/${p}_${version}-1_amd64.deb" ] || fail "no package $p $version"
  done
  ls -l "${debs[@]}"

  work=$(mktemp -d "${TMPDIR:-/tmp}/kvitor-packages.XXXXXX")
  fpsim_pid="" kvitor_pid=""
  installed_before=$(dpkg-query -W -f '${Status}\n' kvitor 2>/dev/null | grep -c "install ok installed" || true)
  cleanup() {
    [ -n "$kvitor_pid" ] && kill "$kvitor_pid" 2>/dev/null && wait "$kvitor_pid" 2>/dev/null
    [ -n "$fpsim_pid" ] && kill "$fpsim_pid" 2>/dev/null && wait "$fpsim_pid" 2>/dev/null
    if [ "$installed_before" = 0 ]; then
      $SUDO dpkg --purge kvitor fpsim libkasalink-dev libkasalink1 >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT

  say "Linux packages: apt-get install ./*.deb"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${debs[@]/#/./}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
  grep -q "dialout" "$work/apt.log" || fail "the kvitor package does not say that its user must be in dialout"
  for p in libkasalink1 libkasalink-dev kvitor fpsim; do
    [ "$(dpkg-query -W -f '${Version}' "$p")" = "$version-1" ] || fail "$p is not installed at $version-1"
  done
  [ "$(/usr/bin/kvitor --version)" = "kvitor $version" ] || fail "kvitor --version: $(/usr/bin/kvitor --version)"
  [ "$(/usr/bin/fpsim --version)" = "fpsim $version" ] || fail "fpsim --version"
  [ "$(/usr/bin/kvitor-send --version)" = "kvitor-send $version" ] || fail "kvitor-send --version"
  grep -qx 'Exec=kvitor' /etc/xdg/autostart/kvitor.desktop || fail "no log-on entry in /etc/xdg/autostart"
  grep -qx 'Exec=kvitor' /usr/share/applications/kvitor.desktop || fail "no menu entry"
  [ -f /usr/share/doc/kvitor/examples/kvitor.ini ] || fail "no sample kvitor.ini"
  for f in kvitor_send.cpp log_verdict.h log_verdict.cpp job_journal.h job_journal.cpp send_platform.h \
    send_platform_posix.cpp send_platform_win32.cpp; do
    [ -f "/usr/share/doc/kvitor/examples/$f" ] || fail "no kvitor-send source $f"
  done
  objdump -p /usr/bin/kvitor | grep 'NEEDED *libkasalink.so.1' >/dev/null || fail "kvitor does not need libkasalink.so.1"
  # The service: its units verify clean, its user and folders are made, its
  # settings are a conffile.
  for f in /lib/systemd/system/kvitor.service /usr/lib/systemd/user/kvitor.service /usr/lib/sysusers.d/kvitor.conf \
    /usr/lib/tmpfiles.d/kvitor.conf /etc/kvitor/kvitor.ini; do
    [ -f "$f" ] || fail "no $f"
  done
  dpkg-query -W -f '${Conffiles}\n' kvitor | grep -q '^ /etc/kvitor/kvitor.ini ' || fail "/etc/kvitor/kvitor.ini is no conffile"
  id -nG kvitor 2>/dev/null | grep -qw dialout || fail "no system user kvitor in the group dialout"
  [ "$(stat -c '%a %U %G' /var/lib/kvitor/shop 2>/dev/null)" = "2770 kvitor kvitor" ] ||
    fail "no job file folder /var/lib/kvitor/shop (2770 kvitor kvitor)"
  out=$(systemd-analyze verify --man=no /lib/systemd/system/kvitor.service 2>&1) && [ -z "$out" ] ||
    fail "systemd-analyze verify of the system unit: $out"
  mkdir -p "$work/verify-run" && chmod 700 "$work/verify-run"
  out=$(XDG_RUNTIME_DIR=$work/verify-run systemd-analyze --user verify --man=no /usr/lib/systemd/user/kvitor.service 2>&1) &&
    [ -z "$out" ] || fail "systemd-analyze verify of the user unit: $out"

  # A caller of the development package, built as its users build.
  cat >"$work/caller.c" <<'EOF'
#include <kasalink.h>
#include <stdio.h>
/* No printer on port 64: the open fails, a command then reports no reply. */
static unsigned status;
static void KASALINK_CALL reply(CmdReply* r) { status = r->StatusWord; }
int main(void) {
    if (InitFPport(64, 19200) != -1) return 1;
    GetStatus(0, reply, 0, 0);
    printf("%s\n", status == KASALINK_BIT_NO_REPLY ? "no reply, as it must" : "wrong");
    return status == KASALINK_BIT_NO_REPLY ? 0 : 1;
}
EOF
  # shellcheck disable=SC2046
  gcc -Wall -Werror -o "$work/caller" "$work/caller.c" $(pkg-config --cflags --libs kasalink) ||
    fail "a C caller does not build against libkasalink-dev"
  [ -x "$work/caller" ] && { "$work/caller" || fail "the C caller's run"; }

  say "Linux packages: the installed kvitor against the installed fpsim"
  mkdir -p "$work/home" "$work/run" "$work/shop" "$work/printer"
  chmod 700 "$work/run"
  export HOME=$work/home XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen
  unset XDG_CONFIG_HOME
  /usr/bin/fpsim --link "$work/printer/tty" --zero-time --tape "$work/printer/tape.txt" \
    --events "$work/printer/events.jsonl" --control "$work/printer/control" \
    >"$work/printer/out.txt" 2>"$work/printer/err.txt" &
  fpsim_pid=$!
  for _ in $(seq 100); do [ -L "$work/printer/tty" ] && break; sleep 0.1; done
  [ -L "$work/printer/tty" ] || { cat "$work/printer/err.txt" >&2; exit 1; }
  # Configured as README.Debian says: the sample into ~/.config/kvitor/.
  mkdir -p "$HOME/.config/kvitor"
  sed -e "s|^PORT=.*|PORT=$work/printer/tty|" -e "s|^DATAFILE=.*|DATAFILE=$work/shop/out.txt|" -e 's|^WIN=.*|WIN=1|' \
    /usr/share/doc/kvitor/examples/kvitor.ini >"$HOME/.config/kvitor/kvitor.ini"
  (cd "$work" && exec /usr/bin/kvitor) >"$work/kvitor.out" 2>&1 &
  kvitor_pid=$!
  for _ in $(seq 300); do grep -Eq '"cmd": ?97' "$work/printer/events.jsonl" 2>/dev/null && break; sleep 0.1; done
  grep -Eq '"cmd": ?97' "$work/printer/events.jsonl" || { cat "$work/kvitor.out" >&2; fail "kvitor did not find the printer"; }
  [ "$(stat -c %a "$HOME/.config/kvitor/kvitor.secret" 2>/dev/null)" = 600 ] ||
    fail "no kvitor.secret of mode 0600 in ~/.config/kvitor"

  example_job >"$work/job.txt"
  # One job a row: the printer's state, then kvitor-send's exit status and a word it prints.
  while read -r rule want words; do
    [ "$rule" = - ] || echo "${rule//_/ }" >"$work/printer/control"
    sleep 0.2
    set +e
    out=$(/usr/bin/kvitor-send --timeout 60 "$work/job.txt" 2>&1)
    got=$?
    set -e
    echo "$out" | sed 's/^/    /'
    [ "$got" = "$want" ] || fail "with '$rule' kvitor-send exits with $got, not $want"
    grep -q "${words//_/ }" <<<"$out" || fail "with '$rule' kvitor-send does not say '${words//_/ }'"
    echo "paper in" >"$work/printer/control"
  done <<'ROWS'
- 0 carried_out
paper_low 0 paper_nearly_finished
paper_out 1 not_carried_out
ROWS
  receipts=$(grep -c '^=== BEGIN SALE' "$work/printer/tape.txt" || true)
  [ "$receipts" = 2 ] || fail "$receipts receipts on the tape, not 2: $(cat "$work/printer/tape.txt")"
  ! grep -rq 5286 "$work/shop" || fail "the operator password is in the shop's folder"
  [ "$failures" -eq 0 ] || { echo "Linux packages: $failures failures" >&2; exit 1; }
  echo "Linux packages: built, installed and used"
  exit 0
fi

[ "$what" = windows ] || { echo "usage: test-packages.sh linux|windows" >&2; exit 2; }
say "Windows packages: ZIP and NSIS installer (build/windows)"
# shellcheck source=wine-env.sh
source scripts/wine-env.sh
cmake --build build/windows -j "${KVITOR_JOBS:-$(nproc)}" >build/windows-packages-build.log || { tail -30 build/windows-packages-build.log >&2; exit 1; }
rm -rf build/windows/packages
(cd build/windows && cpack -G "ZIP;NSIS" >cpack.log) || { tail -30 build/windows/cpack.log >&2; exit 1; }
zip=build/windows/packages/kvitor-$version-win32.zip
installer=build/windows/packages/kvitor-$version-win32.exe
[ -f "$zip" ] && [ -f "$installer" ] || { ls build/windows/packages >&2; exit 1; }
for f in kvitor.exe kasalink.dll kvitor-send.exe kvitor.ini.sample include/kasalink.h lib/libkasalink.dll.a \
  lib/kasalink.def doc/README.md examples/kvitor_send.cpp examples/log_verdict.h examples/log_verdict.cpp \
  examples/job_journal.h examples/job_journal.cpp examples/send_platform.h examples/send_platform_win32.cpp; do
  unzip -l "$zip" "kvitor-$version-win32/$f" >/dev/null || fail "the ZIP has no $f"
done

# A display, a wine prefix of their own and fpsim on COM1 (tests/shell_win32/gui-env.sh).
export KVITOR_GUI_PREFIX=$root/build/windows/wineprefix-packages
export KVITOR_PROBE=$root/build/windows/tests/shell_win32/kvitor_probe.exe
# shellcheck source=../tests/shell_win32/gui-env.sh
source tests/shell_win32/gui-env.sh
gui_start_display
gui_start_printer "$root/build/native/tools/fpsim/fpsim" --zero-time --tape "$gui_dir/tape.txt" \
  --events "$gui_dir/events.jsonl"
drive_c=$WINEPREFIX/drive_c
rm -rf "$drive_c/kvitor" "$drive_c/kvitor-zip" "$drive_c/shop"
for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvitor' 'HKLM\Software\Orelan\kvitor'; do
  wine reg delete "$key" /f >/dev/null 2>&1 || true
done
rm -rf "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kvitor"*

say "Windows packages: the ZIP unpacked"
mkdir -p "$drive_c/kvitor-zip"
unzip -q "$zip" -d "$drive_c/kvitor-zip"
out=$(cd "$drive_c/kvitor-zip/kvitor-$version-win32" && wine kvitor.exe --version | tr -d '\r')
[ "$out" = "kvitor $version" ] || fail "the unpacked kvitor.exe --version: $out"

# wine's icacls changes no access list (it is a stub that exits with 0), so
# the installer's access list is judged by the commands it runs: a recorder
# stands in for icacls (tests/wine/icacls_recorder.c), picked by a load-order
# override for the installer's runs only. What those commands do on Windows
# is not shown here (docs/windows.md).
i686-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror -O2 -o build/windows/icacls-recorder.exe \
  tests/wine/icacls_recorder.c || exit 1
cp build/windows/icacls-recorder.exe "$drive_c/windows/system32/icacls.exe"
acl_log=$drive_c/icacls.log
# The installer /S (and ARGS) with the recorder; KVITOR_ICACLS_FAIL=TEXT fails the icacls
# call whose command line holds TEXT. Its exit status is the installer's.
run_installer() {
  rm -f "$acl_log"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;icacls.exe=n" KVITOR_ICACLS_LOG='C:\icacls.log' \
    timeout 120 wine "$installer" /S "$@"
}
# The icacls commands of one run, without the program's name, CR dropped.
# (None, when the installer ran no icacls.)
acl_calls() { [ ! -f "$acl_log" ] || sed -e 's/\r$//' -e 's/^"[^"]*icacls\.exe" //' "$acl_log"; }

say "Windows packages: the installer, silently (/S)"
run_installer || fail "the installer failed"
for f in kvitor.exe kasalink.dll kvitor-send.exe kvitor.ini kvitor.ini.sample include/kasalink.h \
  lib/libkasalink.dll.a doc/README.md Uninstall.exe; do
  [ -f "$drive_c/kvitor/$f" ] || fail "the installer left no C:\\kvitor\\$f"
done
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
[ -f "$menu/StartUp/kvitor.lnk" ] || fail "no log-on entry in the Startup folder"
[ -f "$menu/kvitor/kvitor.lnk" ] || fail "no start-menu entry: $(ls "$menu")"

say "Windows packages: the installer's access list (the icacls commands it ran)"
acl_calls | sed 's/^/    /'
# The folder first: owned by Administrators, its own entries dropped, not
# inheriting C:\'s list; administrators and SYSTEM change everything, users
# read it, run from it and create files (WD), what a user creates is theirs.
want_folder='"C:\kvitor" /setowner *S-1-5-32-544
"C:\kvitor" /reset
"C:\kvitor" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-3-0:(OI)(CI)(IO)M *S-1-5-32-545:(RX)
"C:\kvitor" /grant *S-1-5-32-545:(WD)'
[ "$(acl_calls | head -4)" = "$want_folder" ] || fail "the folder's access list is not set first, as it must be"
# Every program file the installer puts there (the ZIP's own, and the
# uninstaller) and every folder of them: owned by Administrators, their own
# entries dropped, users read and run them. A file added to the package
# without its access list fails here.
program=$(unzip -Z1 "$zip" | sed -e "s|^kvitor-$version-win32/||" -e 's|/.*|/|' | grep -v '^$' | sort -u)
for f in $program Uninstall.exe; do
  case $f in
    */) name=${f%/} want="\"C:\\kvitor\\$name\" /setowner *S-1-5-32-544 /T
\"C:\\kvitor\\$name\" /reset /T
\"C:\\kvitor\\$name\" /grant:r *S-1-5-32-545:(OI)(CI)(RX)" ;;
    *) name=$f want="\"C:\\kvitor\\$name\" /setowner *S-1-5-32-544
\"C:\\kvitor\\$name\" /reset
\"C:\\kvitor\\$name\" /grant:r *S-1-5-32-545:(RX)" ;;
  esac
  [ "$(acl_calls | grep -F "\"C:\\kvitor\\$name\" ")" = "$want" ] ||
    fail "C:\\kvitor\\$name is not given the program's access list: $(acl_calls | grep -F "\\$name\"")"
done
# Writing for users (any grant to Users, Authenticated Users or Everyone
# beyond reading and running): the folder's create-files and kvitor.ini, no more.
writes=$(acl_calls | grep -E '\*S-1-(5-32-545|5-11|1-0):' | grep -vE '\*S-1-5-32-545:(\(OI\)\(CI\))?\(RX\)$' || true)
[ "$writes" = '"C:\kvitor" /grant *S-1-5-32-545:(WD)
"C:\kvitor\kvitor.ini" /grant *S-1-5-32-545:(RD,REA,RA,RC,S,WD,AD,WEA,WA)' ] || fail "users are given more than kvitor.ini to write: $writes"
! acl_calls | grep -E 'kvitor\.(secret|token|journal)|error\.log|trace\.log|kvitor-http|kvitor-submitted' ||
  fail "the installer changes the access list of a file kvitor writes"

mkdir -p "$drive_c/shop"
printf '[INIT]\r\nPORT=COM1\r\nDATAFILE=C:\\shop\\out.txt\r\nWIN=1\r\nST=0\r\nTRACE=1\r\n' >"$drive_c/kvitor/kvitor.ini"
gui_app=$drive_c/kvitor
gui_start_kvitor
gui_probe wait-tray 90 || gui_fail "the installed kvitor.exe did not go to the tray"
example_job >"$drive_c/shop/job.txt"
set +e
out=$(cd "$drive_c/kvitor" && wine kvitor-send.exe --timeout 60 'C:\shop\job.txt' 2>&1 | tr -d '\r')
got=$?
set -e
echo "$out" | sed 's/^/    /'
[ "$got" = 0 ] || fail "the installed kvitor-send.exe exits with $got"
grep -q "carried out" <<<"$out" || fail "kvitor-send.exe does not say the job was carried out"
grep -q "МОЛОКО 2.5%" "$gui_dir/tape.txt" || fail "the receipt is not on the tape"
# TRACE=1: the requests in trace.log beside error.log, the password masked.
grep -q 'cmd=48 data="00001,\*\*\*\*,00001,I" outcome=answered' "$drive_c/shop/trace.log" ||
  fail "no trace of the receipt's opening in C:\\shop\\trace.log"
! grep -q 5286 "$drive_c/shop/trace.log" "$drive_c/shop/error.log" || fail "the password is in the shop's folder"
# "Вихід" before an upgrade, as the README asks: the main window closed.
gui_probe close "Driver for Datex FP-3530T" || fail "could not close kvitor.exe"
gui_probe wait-exit 30 || fail "kvitor.exe did not end"

say "Windows packages: the installer again, as an upgrade: the shop's settings stay"
settings=$(cat "$drive_c/kvitor/kvitor.ini")
[ -f "$drive_c/kvitor/kvitor.secret" ] || fail "kvitor.exe kept no kvitor.secret"
run_installer || fail "the installer failed the second time"
[ "$(cat "$drive_c/kvitor/kvitor.ini")" = "$settings" ] || fail "the upgrade changed kvitor.ini"
[ -f "$drive_c/kvitor/kvitor.secret" ] || fail "the upgrade removed kvitor.secret"
[ -f "$drive_c/kvitor/kvitor.exe" ] || fail "the upgrade left no kvitor.exe"
[ "$(acl_calls | head -4)" = "$want_folder" ] || fail "the upgrade does not set the folder's access list again"
[ "$(acl_calls | tail -1)" = '"C:\kvitor\kvitor.ini" /grant *S-1-5-32-545:(RD,REA,RA,RC,S,WD,AD,WEA,WA)' ] ||
  fail "the upgrade does not give users kvitor.ini again"

say "Windows packages: an icacls that fails stops the installer, with no log-on entry"
# One row a failing call: the first, one in the middle, the last.
while read -r failing; do
  set +e
  KVITOR_ICACLS_FAIL=$failing run_installer
  got=$?
  set -e
  [ "$got" = 2 ] || fail "with icacls failing at '$failing' the installer exits with $got, not 2"
  [ "$(acl_calls | tail -1 | grep -cF -- "$failing")" = 1 ] ||
    fail "the installer went on after icacls failed at '$failing': $(acl_calls | tail -2)"
  [ ! -e "$menu/StartUp/kvitor.lnk" ] || fail "with icacls failing at '$failing' the log-on entry stays"
  [ -f "$drive_c/kvitor/kvitor.exe" ] && [ "$(cat "$drive_c/kvitor/kvitor.ini")" = "$settings" ] ||
    fail "with icacls failing at '$failing' the program or its settings are gone"
done <<'ROWS'
"C:\kvitor" /setowner
kasalink.dll" /reset
kvitor.ini" /grant
ROWS
say "Windows packages: a folder that is not kvitor's own is refused before anything is copied"
while read -r folder; do
  set +e
  run_installer "/D=$folder"
  got=$?
  set -e
  [ "$got" = 2 ] || fail "the installer into $folder exits with $got, not 2"
  [ -z "$(acl_calls)" ] || fail "the installer into $folder ran icacls: $(acl_calls | head -3)"
done <<'ROWS'
C:\windows
C:\WINDOWS
ROWS
[ ! -e "$drive_c/windows/kvitor.exe" ] || fail "the refused installer copied kvitor.exe"
run_installer || fail "the installer failed after the failing runs"
[ -f "$menu/StartUp/kvitor.lnk" ] || fail "a good run after a failed one makes no log-on entry"
out=$(cd "$drive_c/kvitor" && wine kvitor.exe --version | tr -d '\r')
[ "$out" = "kvitor $version" ] || fail "the installed kvitor.exe --version after the runs: $out"

[ "$failures" -eq 0 ] || { echo "Windows packages: $failures failures" >&2; exit 1; }
echo "Windows packages: built, installed, used and upgraded"
