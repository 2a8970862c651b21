#!/usr/bin/env bash
# The package's maintainer scripts under the real dpkg, in a container
# built here: a private mount namespace with an overlay of this machine's
# own root on a tmpfs, chrooted into, so that install, upgrade and purge
# change nothing outside it. Its /run is empty, as in a chroot or an image
# being built; for the runs as on a running system, /run/udev and
# /run/systemd/system are made and udevadm and modprobe are stand-ins that
# log their arguments (there is no udev daemon or kernel module to reach).
#   check_install.sh <deb>
# Exit 77 (skipped) where no container can be had: not root, no unshare,
# no overlayfs.
set -euo pipefail
deb=$(realpath "$1")

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "needs root and unshare for a container; skipped"
  exit 77
fi

inside() {
  set -euo pipefail
  top=$(mktemp -d)
  mount -t tmpfs tmpfs "$top" || { echo "no tmpfs for a container; skipped"; exit 77; }
  mkdir "$top/upper" "$top/work" "$top/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root" ||
    { echo "no overlayfs for a container; skipped"; exit 77; }
  root=$top/root
  mount -t proc proc "$root/proc"
  mkdir -p "$root/tmp/pkg"
  cp "$deb" "$root/tmp/pkg/"
  in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
  fail() { echo "FAIL: $*" >&2; exit 1; }
  has_gpio() { in_root getent group gpio >/dev/null; }

  # The machine's own tarnik-tools and gpio group are not the test's.
  in_root dpkg --purge tarnik-tools >/dev/null 2>&1 || true
  ! has_gpio || in_root groupdel gpio

  echo "== install where the system isn't running (a chroot)"
  in_root dpkg -i /tmp/pkg/"${deb##*/}" >/dev/null || fail "dpkg -i"
  has_gpio || fail "no group gpio after install"
  in_root test -x /usr/bin/tarnik || fail "tarnik not installed"
  echo "== upgrade (the same package again)"
  in_root dpkg -i /tmp/pkg/"${deb##*/}" >/dev/null || fail "dpkg -i again"
  has_gpio || fail "no group gpio after upgrade"
  echo "== purge"
  in_root dpkg --purge tarnik-tools >/dev/null || fail "dpkg --purge"
  # Other software and the user's own rules may use the group: it stays.
  has_gpio || fail "purge took group gpio"
  ! in_root test -e /usr/bin/tarnik || fail "tarnik still there after purge"
  ! in_root test -e /var/lib/tarnik-tools || fail "/var/lib/tarnik-tools left after purge"

  echo "== a group gpio the user had, with a member, and addgroup where sysusers isn't"
  in_root groupdel gpio # the one the purge above kept
  in_root groupadd --system gpio
  in_root useradd --no-create-home --groups gpio alice
  in_root dpkg -i /tmp/pkg/"${deb##*/}" >/dev/null || fail "dpkg -i beside the user's group"
  in_root dpkg --purge tarnik-tools >/dev/null || fail "dpkg --purge beside the user's group"
  in_root getent group gpio | grep -q alice || fail "purge took the user's group gpio"
  in_root userdel alice
  in_root groupdel gpio
  rm -f "$root/usr/bin/systemd-sysusers" "$root/bin/systemd-sysusers"
  in_root dpkg -i /tmp/pkg/"${deb##*/}" >/dev/null || fail "dpkg -i without systemd-sysusers"
  has_gpio || fail "no group gpio made by addgroup"
  in_root dpkg --purge tarnik-tools >/dev/null || fail "dpkg --purge after addgroup"
  has_gpio || fail "purge took the group made by addgroup"
  in_root groupdel gpio

  echo "== install on a running system"
  mkdir -p "$root/run/udev" "$root/run/systemd/system" "$root/usr/local/sbin"
  for tool in udevadm modprobe; do
    printf '#!/bin/sh\necho "%s $*" >>/tmp/calls\n' "$tool" >"$root/usr/local/sbin/$tool"
    chmod +x "$root/usr/local/sbin/$tool"
  done
  in_root dpkg -i /tmp/pkg/"${deb##*/}" >/dev/null || fail "dpkg -i on a running system"
  calls=$(cat "$root/tmp/calls")
  for want in "udevadm control --reload-rules" \
    "udevadm trigger --action=add --subsystem-match=gpio" \
    "udevadm trigger --action=add --subsystem-match=usb --attr-match=idVendor=0403" \
    "modprobe -a parport_pc ppdev"; do
    grep -qxF "$want" <<<"$calls" || fail "postinst did not run '$want'; it ran: $calls"
  done
  in_root dpkg --purge tarnik-tools >/dev/null || fail "dpkg --purge on a running system"
  grep -qxF "udevadm control --reload-rules" <(tail -n 1 "$root/tmp/calls") ||
    fail "the removal did not have udev read its rules again"
  echo "install, upgrade and purge checked"
}

export deb
export -f inside
exec unshare --mount --fork bash -c inside
