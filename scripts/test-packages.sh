#!/usr/bin/env bash
# The packages, made and used as a shop's integrator would:
#
#   bash scripts/test-packages.sh linux     # the .deb set: built, installed with
#                                           # apt-get, the installed kvitor run
#                                           # against the installed fpsim
#   bash scripts/test-packages.sh windows   # the ZIP and the NSIS installer of
#                                           # build/windows: installed silently
#                                           # under wine, kvitor.exe run against fpsim,
#                                           # upgraded while it runs, uninstalled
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
# check_doc_links ROOT PAGE...: every file a page links (relative, no URL) is
# installed where the link leads.
check_doc_links() {
  local root=$1 page link; shift
  for page in "$@"; do
    for link in $(grep -oE '\]\([^)#:]+[)#]' "$page" | sed -e 's/^](//' -e 's/[)#]$//' | sort -u); do
      [ -e "$(dirname "$page")/$link" ] || fail "${page#"$root"/} links $link, which the package does not install there"
    done
  done
}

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

  # lintian as a Debian maintainer runs it: no error and no warning; what
  # does not apply to these packages is in packaging/linux/lintian-overrides.
  say "Linux packages: lintian"
  command -v lintian >/dev/null || { echo "test-packages: lintian is not installed (scripts/install-deps.sh)" >&2; exit 1; }
  for deb in "${debs[@]}"; do
    set +e
    out=$(lintian --info --fail-on error,warning "$deb" 2>&1)
    got=$?
    set -e
    out=$(grep -v '^running with root privileges' <<<"$out" || true)
    [ -z "$out" ] || echo "$out" | sed 's/^/    /'
    [ "$got" = 0 ] || fail "lintian finds errors or warnings in ${deb##*/}"
  done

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

  # The symbols file names every export of the library, and nothing else.
  lib_deb=build/package/packages/libkasalink1_${version}-1_amd64.deb
  rm -rf "$work/lib" && mkdir -p "$work/lib" && dpkg-deb -x "$lib_deb" "$work/lib"
  exported=$(objdump -T "$work"/lib/usr/lib/*/libkasalink.so.1 | awk '$2 == "g" && $4 != "*UND*" {print $NF}' | LC_ALL=C sort)
  listed=$({ dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./symbols || true; } | sed -n 's/^ \([^@]*\)@Base .*/\1/p' | LC_ALL=C sort)
  [ -n "$exported" ] && [ "$exported" = "$listed" ] ||
    fail "libkasalink1's symbols file and the library's exports differ: $(diff <(echo "$listed") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"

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
  for f in kvitor_send.cpp log_verdict.h log_verdict.cpp job_journal.h job_journal.cpp outcome_json.h outcome_json.cpp \
    send_platform.h \
    send_platform_posix.cpp send_platform_win32.cpp; do
    [ -f "/usr/share/doc/kvitor/examples/$f" ] || fail "no kvitor-send source $f"
  done
  objdump -p /usr/bin/kvitor | grep 'NEEDED *libkasalink.so.1' >/dev/null || fail "kvitor does not need libkasalink.so.1"
  # Every option a program's --help names is in its manual page.
  for prog in kvitor kvitor-send fpsim; do
    page=/usr/share/man/man1/$prog.1.gz
    [ -f "$page" ] || { fail "no manual page $page"; continue; }
    text=$(zcat "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g')
    for option in $("/usr/bin/$prog" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
      grep -qF -- "$option" <<<"$text" || fail "$prog --help names $option, its manual page does not"
    done
  done
  # Every file the installed README and docs link is installed where the link leads.
  check_doc_links /usr/share/doc/kvitor /usr/share/doc/kvitor/README.md /usr/share/doc/kvitor/docs/*.md \
    /usr/share/doc/kvitor/examples/README.md /usr/share/doc/kvitor/examples/*/README.md

  # The administrator's change to a file in /etc stays when the package is
  # installed again and when it is upgraded: Hidden=true in the log-on entry.
  say "Linux packages: /etc/xdg/autostart/kvitor.desktop kept by a reinstall and an upgrade"
  echo 'Hidden=true' | $SUDO tee -a /etc/xdg/autostart/kvitor.desktop >/dev/null
  kvitor_deb=build/package/packages/kvitor_${version}-1_amd64.deb
  # The upgrade: the same package under the next Debian revision.
  rm -rf "$work/next"
  dpkg-deb -R "$kvitor_deb" "$work/next"
  sed -i "s/^Version: .*/Version: $version-2/" "$work/next/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$work/next" "$work/kvitor_next.deb" >/dev/null
  for step in "$kvitor_deb:$version-1" "$work/kvitor_next.deb:$version-2"; do
    $SUDO env DEBIAN_FRONTEND=noninteractive dpkg -i "${step%:*}" </dev/null >"$work/dpkg.log" 2>&1 ||
      { cat "$work/dpkg.log" >&2; fail "dpkg -i ${step%:*}"; }
    [ "$(dpkg-query -W -f '${Version}' kvitor)" = "${step##*:}" ] || fail "kvitor is not at ${step##*:}"
    grep -qx 'Hidden=true' /etc/xdg/autostart/kvitor.desktop ||
      fail "installing kvitor ${step##*:} overwrote the administrator's Hidden=true in /etc/xdg/autostart/kvitor.desktop"
  done
  $SUDO sed -i '/^Hidden=true$/d' /etc/xdg/autostart/kvitor.desktop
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
# What the installer holds of kvitor.exe and kasalink.dll (stripping writes
# a new time into each PE file, so the ZIP's differ from these).
build_sums=$(cd "build/windows/packages/_CPack_Packages/win32/NSIS/kvitor-$version-win32" && sha256sum kvitor.exe kasalink.dll) ||
  exit 1
# An older installer to upgrade from: the same build under another version,
# its kvitor.exe and kasalink.dll made to differ (tests/wine/older_package.cmake).
older=0.1
older_installer=build/windows/packages/kvitor-$older-win32.exe
(cd build/windows && cpack -G NSIS -D CPACK_PACKAGE_VERSION=$older -D CPACK_PACKAGE_FILE_NAME=kvitor-$older-win32 \
  -D "CPACK_NSIS_DISPLAY_NAME=kvitor $older (Datecs FP-3530T)" \
  -D CPACK_PRE_BUILD_SCRIPTS="$root/tests/wine/older_package.cmake" >cpack-older.log) ||
  { tail -30 build/windows/cpack-older.log >&2; exit 1; }
[ -f "$older_installer" ] || { ls build/windows/packages >&2; exit 1; }
for f in kvitor.exe kasalink.dll kvitor-send.exe kvitor.ini.sample include/kasalink.h lib/libkasalink.dll.a \
  lib/kasalink.def doc/README.md doc/LICENSE doc/CHANGELOG.md doc/docs/http.md doc/docs/windows.md examples/kvitor_send.cpp examples/log_verdict.h examples/log_verdict.cpp \
  examples/job_journal.h examples/job_journal.cpp examples/outcome_json.h examples/outcome_json.cpp examples/send_platform.h examples/send_platform_win32.cpp; do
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
zipped=$drive_c/kvitor-zip/kvitor-$version-win32
check_doc_links "$zipped" "$zipped"/doc/README.md "$zipped"/doc/docs/*.md "$zipped"/examples/README.md "$zipped"/examples/*/README.md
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
# KVITOR_INSTALLER picks another installer (the older one).
run_installer() {
  rm -f "$acl_log"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;icacls.exe=n" KVITOR_ICACLS_LOG='C:\icacls.log' \
    timeout 300 wine "${KVITOR_INSTALLER:-$installer}" /S "$@"
}
# The version the uninstall entry names.
entry_version() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kvitor' /v DisplayVersion 2>/dev/null |
    tr -d '\r' | sed -n 's/.*REG_SZ *//p'
}
# The hashes of the installed kvitor.exe and kasalink.dll (build_sums: the installer's own).
installed_sums() { (cd "$drive_c/kvitor" && sha256sum kvitor.exe kasalink.dll); }
# The icacls commands of one run, without the program's name, CR dropped.
# (None, when the installer ran no icacls.)
acl_calls() { [ ! -f "$acl_log" ] || sed -e 's/\r$//' -e 's/^"[^"]*icacls\.exe" //' "$acl_log"; }

say "Windows packages: the older installer, silently (/S)"
KVITOR_INSTALLER=$older_installer run_installer || fail "the older installer failed"
[ "$(entry_version)" = "$older" ] || fail "the older installer's uninstall entry names $(entry_version)"
[ "$(installed_sums)" != "$build_sums" ] || fail "the older installer's kvitor.exe is this build's"
for f in kvitor.exe kasalink.dll kvitor-send.exe kvitor.ini kvitor.ini.sample include/kasalink.h \
  lib/libkasalink.dll.a doc/README.md doc/CHANGELOG.md Uninstall.exe; do
  [ -f "$drive_c/kvitor/$f" ] || fail "the installer left no C:\\kvitor\\$f"
done
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
[ -f "$menu/StartUp/kvitor.lnk" ] || fail "no log-on entry in the Startup folder"
[ -f "$menu/kvitor/kvitor.lnk" ] || fail "no start-menu entry: $(ls "$menu")"
[ -f "$menu/kvitor/README.lnk" ] || fail "no README entry in the start menu: $(ls "$menu/kvitor")"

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

say "Windows packages: the upgrade with kvitor running and a job handed over"
# The usual case: kvitor (the older one) runs, started at log-on, and the
# sales program hands over a job as the installer starts. The installer ends
# kvitor as closing its main window does (after a job in progress), replaces
# the files and starts the new kvitor, which carries out a job still waiting.
# Either way the job is printed once and kvitor-send is told so.
settings=$(cat "$drive_c/kvitor/kvitor.ini")
[ -f "$drive_c/kvitor/kvitor.secret" ] || fail "kvitor.exe kept no kvitor.secret"
{
  for i in $(seq 1 40); do printf 'G;\xC0;\xD2\xCE\xC2\xC0\xD0 %d;1;1.%02d;0;0;%d\r\n' "$i" "$i" $((200 + i)); done
  printf 'S;1;0;0;0\r\nI;\xC3\xCE\xD2\xB2\xC2\xCA\xC0;P;100.00;\r\nE\r\n'
} >"$drive_c/shop/upgrade-job.txt"
(cd "$drive_c/kvitor" && exec wine kvitor-send.exe --timeout 240 'C:\shop\upgrade-job.txt') >"$gui_dir/send-upgrade.out" 2>&1 &
send_pid=$!
set +e
run_installer
got=$?
set -e
[ "$got" = 0 ] || fail "the upgrade with kvitor running exits with $got"
[ "$(entry_version)" = "$version" ] || fail "after the upgrade the uninstall entry names $(entry_version)"
[ "$(installed_sums)" = "$build_sums" ] ||
  fail "the upgrade left kvitor.exe or kasalink.dll of the older version: $(installed_sums)"
# The older kvitor ended (the shell's wine process with it), a new one runs.
for _ in $(seq 1 100); do kill -0 "$gui_kvitor_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$gui_kvitor_pid" 2>/dev/null || fail "the older kvitor.exe still runs after the upgrade"
gui_probe wait-tray 90 || fail "kvitor.exe was not started again after the upgrade"
set +e
wait "$send_pid"
got=$?
set -e
tr -d '\r' <"$gui_dir/send-upgrade.out" | sed 's/^/    /'
[ "$got" = 0 ] || fail "kvitor-send.exe across the upgrade exits with $got"
grep -q "carried out" "$gui_dir/send-upgrade.out" || fail "kvitor-send.exe across the upgrade is not told the job was carried out"
[ "$(grep -c 'ТОВАР 40' "$gui_dir/tape.txt" || true)" = 1 ] ||
  fail "the job handed over at the upgrade is on the tape $(grep -c 'ТОВАР 40' "$gui_dir/tape.txt" || true) times, not once"
[ "$(grep -c '^=== BEGIN SALE' "$gui_dir/tape.txt" || true)" = 2 ] ||
  fail "$(grep -c '^=== BEGIN SALE' "$gui_dir/tape.txt" || true) receipts on the tape, not 2"
[ "$(cat "$drive_c/kvitor/kvitor.ini")" = "$settings" ] || fail "the upgrade changed kvitor.ini"
[ -f "$drive_c/kvitor/kvitor.secret" ] || fail "the upgrade removed kvitor.secret"
[ "$(acl_calls | head -4)" = "$want_folder" ] || fail "the upgrade does not set the folder's access list again"
[ "$(acl_calls | tail -1)" = '"C:\kvitor\kvitor.ini" /grant *S-1-5-32-545:(RD,REA,RA,RC,S,WD,AD,WEA,WA)' ] ||
  fail "the upgrade does not give users kvitor.ini again"

say "Windows packages: a program file held open stops the installer, nothing replaced, kvitor started again"
# A sales program that loaded kasalink.dll holds it: the older installer
# (a downgrade here) must not mix versions or say it succeeded.
i686-w64-mingw32-gcc -std=c11 -municode -Wall -Wextra -Werror -O2 -o "$drive_c/hold_file.exe" tests/wine/hold_file.c || exit 1
rm -f "$drive_c/held" "$drive_c/release"
wine 'C:\hold_file.exe' 'C:\kvitor\kasalink.dll' 'C:\held' 'C:\release' &
hold_pid=$!
for _ in $(seq 1 300); do [ -e "$drive_c/held" ] && break; sleep 0.1; done
[ -e "$drive_c/held" ] || fail "hold_file.exe did not take kasalink.dll"
set +e
KVITOR_INSTALLER=$older_installer run_installer
got=$?
set -e
touch "$drive_c/release"
wait "$hold_pid" || fail "hold_file.exe failed"
[ "$got" = 2 ] || fail "with kasalink.dll held the installer exits with $got, not 2"
[ "$(installed_sums)" = "$build_sums" ] || fail "with kasalink.dll held the installer replaced files: $(installed_sums)"
[ "$(entry_version)" = "$version" ] || fail "with kasalink.dll held the uninstall entry names $(entry_version)"
[ -z "$(acl_calls)" ] || fail "with kasalink.dll held the installer ran icacls: $(acl_calls | head -3)"
gui_probe wait-tray 90 || fail "kvitor.exe was not started again after the failed installer"
# Ended for the runs below (no kvitor to restart there).
gui_probe close "Driver for Datex FP-3530T" || fail "could not close kvitor.exe"
gui_probe wait-exit 30 || fail "kvitor.exe did not end"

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

say "Windows packages: the uninstaller, with kvitor running"
gui_start_kvitor
gui_probe wait-tray 90 || fail "the installed kvitor.exe did not go to the tray"
# _?= runs the uninstaller in place, so that its exit status is its own.
set +e
timeout 300 wine 'C:\kvitor\Uninstall.exe' /S '_?=C:\kvitor'
got=$?
set -e
[ "$got" = 0 ] || fail "the uninstaller exits with $got"
for _ in $(seq 1 100); do kill -0 "$gui_kvitor_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$gui_kvitor_pid" 2>/dev/null || fail "kvitor.exe still runs after the uninstaller"
for f in kvitor.exe kasalink.dll kvitor-send.exe include/kasalink.h doc/README.md; do
  [ ! -e "$drive_c/kvitor/$f" ] || fail "the uninstaller left C:\\kvitor\\$f"
done
[ ! -e "$menu/StartUp/kvitor.lnk" ] || fail "the uninstaller left the log-on entry"
[ ! -e "$menu/kvitor" ] || fail "the uninstaller left start-menu entries: $(ls "$menu/kvitor")"
[ -z "$(entry_version)" ] || fail "the uninstaller left the uninstall entry ($(entry_version))"

[ "$failures" -eq 0 ] || { echo "Windows packages: $failures failures" >&2; exit 1; }
echo "Windows packages: built, installed, used, upgraded while running and uninstalled"
