#!/usr/bin/env bash
# kvitor's system service started by systemd itself: a Debian 12 container
# (debootstrap, then systemd-nspawn --boot) with the .deb set of
# build/package installed, the virtual printer as a unit of its own, and
#   systemctl start kvitor     must return once kvitor told READY=1 (Type=notify),
#   a job the sales program's user (in the group kvitor) writes into
#   /var/lib/kvitor/shop is printed (fpsim's tape) and told in error.log,
#   kvitor-send --data-file hands one over and exits with 0,
#   journalctl -u kvitor holds its status lines, never the token or the password,
#   systemctl stop kvitor      ends it cleanly (STOPPING=1, exit status 0).
#
#   bash scripts/test-service-container.sh [DEB_FOLDER]   (default build/package/packages,
#                                                          as test-packages.sh linux leaves it)
# Needs root, systemd-container and debootstrap, and Debian's mirror for the
# first run (the base system is kept in $KVITOR_CONTAINER_CACHE, by default
# /var/tmp/kvitor-service-container). Exit code 77 where it cannot run.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
debs=${1:-$root_dir/build/package/packages}
cache=${KVITOR_CONTAINER_CACHE:-/var/tmp/kvitor-service-container}
mirror=${KVITOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" = 0 ] || { echo "test-service-container: needs root: skipped"; exit 77; }
for tool in systemd-nspawn debootstrap; do
  command -v $tool >/dev/null || { echo "test-service-container: no $tool: skipped"; exit 77; }
done
ls "$debs"/kvitor_*.deb "$debs"/libkasalink1_*.deb "$debs"/fpsim_*.deb >/dev/null ||
  { echo "test-service-container: no packages in $debs (bash scripts/test-packages.sh linux makes them)" >&2; exit 1; }

base=$cache/base
if [ ! -f "$base/.complete" ]; then
  echo "== the base system (debootstrap, once)"
  rm -rf "$base"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,adduser bookworm "$base" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log" >&2
    echo "test-service-container: no base system from $mirror: skipped" >&2
    exit 77
  }
  touch "$base/.complete"
fi
machine=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$machine"' EXIT
cp -a "$base/." "$machine/"
mkdir -p "$cache/apt-archives" "$machine/root/debs"
cp "$debs"/libkasalink1_*.deb "$debs"/kvitor_*.deb "$debs"/fpsim_*.deb "$machine/root/debs/"
nspawn=(systemd-nspawn -q -D "$machine" --register=no --keep-unit --bind="$cache/apt-archives:/var/cache/apt/archives")

# A machine that cannot run a container at all (no control groups, as in a
# chroot, or nspawn refused) skips; one that can must pass.
if ! "${nspawn[@]}" --pipe /bin/true >"$cache/probe.log" 2>&1; then
  cat "$cache/probe.log" >&2
  echo "test-service-container: systemd-nspawn cannot run a container here: skipped" >&2
  exit 77
fi

echo "== apt-get install the packages in the container"
"${nspawn[@]}" --pipe sh -c 'apt-get -qq update && DEBIAN_FRONTEND=noninteractive apt-get -qq install -y \
  --no-install-recommends /root/debs/*.deb' >"$machine/root/apt.log" 2>&1 || { tail -n 30 "$machine/root/apt.log" >&2; exit 1; }

# The virtual printer, run as the service's user so that its pseudo-terminal
# is the service's to open; the unit's device list gets the pseudo-terminals
# in a drop-in, as the README tells for a port of another driver.
cat >"$machine/etc/systemd/system/fpsim-test.service" <<'EOF'
[Unit]
Description=the virtual printer for kvitor's service test
Before=kvitor.service
[Service]
User=kvitor
RuntimeDirectory=fpsim
StateDirectory=fpsim
ExecStart=/usr/bin/fpsim --link /run/fpsim/tty --tape /var/lib/fpsim/tape.txt --events /var/lib/fpsim/events.jsonl
EOF
mkdir -p "$machine/etc/systemd/system/kvitor.service.d"
printf '[Service]\nDeviceAllow=char-pts rw\n' >"$machine/etc/systemd/system/kvitor.service.d/pts.conf"
sed -i -e 's|^PORT=/dev/.*|PORT=/run/fpsim/tty|' -e 's|^ON=0|ON=1|' "$machine/etc/kvitor/kvitor.ini"

cat >"$machine/root/service-test.sh" <<'EOF'
#!/bin/sh
# Run inside the booted container; its last line is PASSED or FAILED.
exec >/root/service-test.log 2>&1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
adduser --quiet --disabled-password --gecos "" shop && adduser --quiet shop kvitor
systemctl start fpsim-test
for i in $(seq 100); do [ -L /run/fpsim/tty ] && break; sleep 0.1; done
if timeout 120 systemctl start kvitor; then
  echo "systemctl start kvitor returned: $(systemctl show -p ActiveState,SubState,StatusText kvitor | tr '\n' ' ')"
else
  fail "systemctl start kvitor failed"
fi
[ "$(systemctl show -p SubState --value kvitor)" = running ] || fail "kvitor is not running"
systemctl show -p StatusText --value kvitor | grep -q 'Фіскальний реєстратор готовий до роботи.' ||
  fail "its status is not the ready status line: $(systemctl show -p StatusText --value kvitor)"
shop=/var/lib/kvitor/shop
runuser -u shop -- sh -c "printf 'G;\300;\323\314\312\312;1;4.00;0;0;401\r\nI;;P;0;\r\n' >$shop/out.tmp && mv $shop/out.tmp $shop/out.txt" ||
  fail "the sales program's user cannot write the job file"
for i in $(seq 300); do [ -e $shop/out.txt ] || break; sleep 0.1; done
[ ! -e $shop/out.txt ] || fail "the job file was not taken"
sleep 0.5
runuser -u shop -- grep -q '^PRINTED=' $shop/error.log || fail "the sales program's user reads no PRINTED in error.log"
grep -q 'УМКК' /var/lib/fpsim/tape.txt || fail "the receipt is not on the tape"
printf 'Q\r\n' >/tmp/q.txt && chmod 644 /tmp/q.txt
runuser -u shop -- kvitor-send --timeout 60 --data-file $shop/out.txt /tmp/q.txt || fail "kvitor-send exited with $?"
journalctl -u kvitor --no-pager -o cat >/root/journal.txt
grep -q '^kvitor: status: Фіскальний реєстратор готовий до роботи.' /root/journal.txt || fail "no status line in the journal"
grep -q 'kvitor: the HTTP interface serves on 127.0.0.1:8780' /root/journal.txt || fail "the journal does not say the HTTP interface serves"
grep -q 'Чек .* надруковано' /root/journal.txt || fail "the journal does not tell the printed receipt"
token=$(cat /var/lib/kvitor/kvitor.token)
[ ${#token} -ge 64 ] || fail "no token in /var/lib/kvitor"
! grep -qF "$token" /root/journal.txt || fail "the token is in the journal"
! grep -qF 5286 /root/journal.txt || fail "the operator password is in the journal"
[ "$(stat -c '%a %U' /var/lib/kvitor/kvitor.secret /var/lib/kvitor/kvitor.token | sort -u)" = "600 kvitor" ] ||
  fail "kvitor.secret and kvitor.token are not the service's alone: $(stat -c '%n %a %U' /var/lib/kvitor/kvitor.*)"
! runuser -u shop -- cat /var/lib/kvitor/kvitor.token >/dev/null 2>&1 || fail "the sales program's user reads the token"
systemctl stop kvitor
[ "$(systemctl show -p Result --value kvitor)" = success ] || fail "the stop did not end in success: $(systemctl show -p Result,ExecMainStatus kvitor | tr '\n' ' ')"
[ "$(systemctl show -p ExecMainStatus --value kvitor)" = 0 ] || fail "kvitor ended with $(systemctl show -p ExecMainStatus --value kvitor)"
journalctl -u kvitor --no-pager -o cat | grep -q '^kvitor: stopped' || fail "the journal does not say kvitor stopped"
echo "--- the journal of kvitor.service:"
journalctl -u kvitor --no-pager -o short-monotonic
[ $failures = 0 ] && echo PASSED || echo FAILED
EOF
chmod +x "$machine/root/service-test.sh"
cat >"$machine/etc/systemd/system/service-test.service" <<'EOF'
[Unit]
Description=kvitor's service test
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/root/service-test.sh
ExecStopPost=/bin/systemctl --no-block poweroff
[Install]
WantedBy=multi-user.target
EOF
ln -s /etc/systemd/system/service-test.service "$machine/etc/systemd/system/multi-user.target.wants/service-test.service"

echo "== systemd-nspawn --boot: systemctl start kvitor, a job, systemctl stop kvitor"
start=$(date +%s)
timeout 600 "${nspawn[@]}" --private-network --console=pipe --boot >"$machine/root/boot.log" 2>&1 || true
if [ ! -f "$machine/root/service-test.log" ]; then
  tail -n 30 "$machine/root/boot.log" >&2
  # A container that never came up (nspawn refused by the machine it runs
  # on, such as inside a chroot or an unprivileged container) cannot run
  # systemd here: skipped. One that booted (its journal was written) and
  # did not run the test failed.
  if compgen -G "$machine/var/log/journal/*/*.journal" >/dev/null; then
    echo "FAIL: the container booted and the test did not run" >&2
    exit 1
  fi
  echo "test-service-container: systemd-nspawn could not boot a container here: skipped" >&2
  exit 77
fi
cat "$machine/root/service-test.log"
echo "(booted, tested and powered off in $(($(date +%s) - start)) s)"
[ "$(tail -n 1 "$machine/root/service-test.log")" = PASSED ] || exit 1
echo "kvitor's system service under systemd: ready, a job printed, kvitor-send served, stopped cleanly"
