#!/usr/bin/env bash
# The README's two commands on a clean Debian 12, as a new user meets them:
# makes a minimal Debian 12 (debootstrap, variant minbase, bookworm, from
# deb.debian.org) in a folder, installs git only, clones this repository
# (at HEAD) to /root/<name> inside, and runs `bash scripts/demo.sh` and then
# `bash scripts/test-all.sh` there as root. Prints how long each one took.
#
#   sudo bash scripts/clean-machine.sh [REPO]     # REPO: a local checkout (default: this one)
#
#   CLEAN_MACHINE_DIR=/var/tmp/kvitor-clean   the chroot (made afresh: an old one there is removed)
#   CLEAN_MACHINE_NAME=kasalink               the checkout's folder under /root
#   CLEAN_MACHINE_CACHE=DIR                   keep the downloaded .debs there between runs
#                                             (default: DIR.cache beside the chroot)
#   KVITOR_JOBS=4                             builds and tests side by side inside (default: nproc)
#
# Needs root (debootstrap, chroot, mounts). The chroot's root is bound onto
# itself, and /proc, /sys with the host's control groups, /dev and /dev/pts
# (the tests' pseudo-terminals) and a fresh /dev/shm are mounted inside, as a
# booted machine has them (the service test runs systemd-nspawn); all are
# unmounted again on exit. The logs are kept beside the chroot: DIR.demo.log,
# DIR.test-all.log. Exits non-zero when either command failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
repo=$(cd "${1:-$here}" && git rev-parse --show-toplevel)
dir=${CLEAN_MACHINE_DIR:-/var/tmp/kvitor-clean}
dir=$(realpath -m "$dir")
name=${CLEAN_MACHINE_NAME:-kasalink}
cache=${CLEAN_MACHINE_CACHE:-$dir.cache}
jobs=${KVITOR_JOBS:-$(nproc)}
mirror=http://deb.debian.org/debian

[ "$(id -u)" -eq 0 ] || { echo "clean-machine: run as root (debootstrap, chroot and mounts need it)" >&2; exit 1; }
case "$dir" in /|/root|/home|/tmp|/var|/var/tmp|/work) echo "clean-machine: $dir is not a folder to make a chroot in" >&2; exit 1;; esac
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

if ! command -v debootstrap >/dev/null; then
  say "Installing debootstrap (apt-get)"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq debootstrap >/dev/null
fi

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null ||
      echo "clean-machine: could not unmount ${mounted[i]}" >&2
  done
  mounted=()
}
trap unmount_all EXIT
mount_in() { # mount_in TARGET mount-arguments...
  local target=$1; shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

# An old chroot is removed only when nothing is mounted in it any more.
if [ -e "$dir" ]; then
  if findmnt -rn -o TARGET | grep -qE "^$dir(/|\$)"; then
    echo "clean-machine: something is still mounted under $dir; unmount it first" >&2
    exit 1
  fi
  rm -rf --one-file-system "$dir"
fi
mkdir -p "$dir" "$cache"

say "Making a minimal Debian 12 in $dir (debootstrap --variant=minbase bookworm $mirror)"
start=$SECONDS
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
  { tail -20 "$dir.debootstrap.log" >&2; echo "clean-machine: debootstrap failed (log: $dir.debootstrap.log)" >&2; exit 1; }
echo "made in $(minutes $((SECONDS - start)))"

# What any chroot needs: the name server, no services started by packages.
cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
chmod 755 "$dir/usr/sbin/policy-rc.d"

# Its root a mount point of its own, as a machine's root is (systemd-nspawn,
# which the service test runs, makes it a slave mount).
mount_in "$dir" --bind "$dir"
mount_in "$dir/proc" -t proc proc
mount_in "$dir/sys" -t sysfs sysfs
mount_in "$dir/dev" --bind /dev
mount_in "$dir/dev/pts" --bind /dev/pts
mount_in "$dir/dev/shm" -t tmpfs -o mode=1777 shm
# The control groups, as a booted machine has them (systemd-nspawn, which
# the service test runs, needs them).
if mountpoint -q /sys/fs/cgroup; then mount_in "$dir/sys/fs/cgroup" --rbind /sys/fs/cgroup; fi
# apt's downloads kept between runs (the packages are still installed afresh).
mount_in "$dir/var/cache/apt/archives" --bind "$cache"

inside() { chroot "$dir" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin KVITOR_JOBS="$jobs" "$@"; }

say "Installing git (and nothing else)"
inside apt-get -o DPkg::Lock::Timeout=600 update -qq
inside env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends git >/dev/null

say "Cloning $repo at $(git -C "$repo" rev-parse --short HEAD) to /root/$name"
# A bundle of HEAD carries the commits into the chroot, whatever kind of
# checkout (a worktree, say) the repository is on this side.
git -C "$repo" bundle create "$dir/root/$name.bundle" HEAD $(git -C "$repo" symbolic-ref -q HEAD) 2>/dev/null
inside git clone -q "/root/$name.bundle" "/root/$name"
rm -f "$dir/root/$name.bundle"
inside git -C "/root/$name" log -1 --format='%h %s'
inside chmod 700 /root

status=0
run_readme_command() { # run_readme_command LABEL LOG COMMAND...
  local label=$1 log=$2; shift 2
  say "$label: $* (in /root/$name, log: $log)"
  local t0=$SECONDS rc=0
  inside bash -c 'cd "$1" && shift && exec "$@"' - "/root/$name" "$@" 2>&1 | tee "$log" || rc=${PIPESTATUS[0]}
  local took=$((SECONDS - t0))
  if [ "$rc" -eq 0 ]; then
    echo "$label passed in $(minutes "$took")"
  else
    echo "$label FAILED (exit $rc) after $(minutes "$took")"
    status=1
  fi
  times+=("$label: $(minutes "$took"), exit $rc")
}
times=()
run_readme_command demo "$dir.demo.log" bash scripts/demo.sh
run_readme_command tests "$dir.test-all.log" bash scripts/test-all.sh

say "Times on a minbase Debian 12 chroot, $jobs cores (KVITOR_JOBS=$jobs)"
printf '%s\n' "${times[@]}"
exit "$status"
