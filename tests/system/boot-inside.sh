#!/usr/bin/env bash
# The inside of boot.sh: runs as PID 1 of a fresh PID namespace in a private mount namespace,
# builds the throwaway root, installs the packages in it and hands PID 1 to its systemd.
#
#   boot-inside.sh DIST_DIR MOUNT_DIR RESULT_DIR CHECKS_SCRIPT
set -euo pipefail
dist=$1 base=$2 result=$3 checks=$4

# Never go on outside a fresh PID namespace: the systemd started below must not be the host's.
[[ $$ == 1 ]] || { echo "boot-inside.sh: not PID 1 of a new PID namespace" >&2; exit 1; }

mount -t tmpfs -o mode=0755 vt-boot "$base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root"
root=$base/root

mount -t proc proc "$root/proc"
mount -o bind,ro /proc/sys "$root/proc/sys"
for api in sys dev; do
  mount --rbind "/$api" "$root/$api"
  mount --make-rslave "$root/$api"
done
mount -o remount,bind,ro "$root/sys"
for dir in run tmp var/tmp sys/power; do
  mount -t tmpfs -o mode=0755 "vt-$dir" "$root/$dir"
done
chmod 1777 "$root/tmp" "$root/var/tmp"
# What systemd-sleep and logind read: the sleep states and modes of a machine that can suspend.
echo "freeze mem disk" >"$root/sys/power/state"
echo "s2idle [deep]" >"$root/sys/power/mem_sleep"
echo "[platform] shutdown reboot suspend" >"$root/sys/power/disk"

# Refuse to boot unless every place tmpfiles cleans at boot is the throwaway root's own.
for dir in / /run /tmp /var/tmp; do
  fstype=$(findmnt -n -o FSTYPE --mountpoint "$root$dir" || true)
  case "$dir:$fstype" in
    /:overlay | /run:tmpfs | /tmp:tmpfs | /var/tmp:tmpfs) ;;
    *) echo "boot-inside.sh: $root$dir is '$fstype'; not booting" >&2; exit 1 ;;
  esac
done

mkdir "$root/vt-result" "$root/vt-debs"
mount --bind "$result" "$root/vt-result"
cp "$dist"/*.deb "$root/vt-debs/"
# What the checks need to build and sign an application as its vendor would (packages.sh).
if [[ -d "$dist/sdk" ]]; then cp -r "$dist/sdk" "$root/vt-sdk"; fi
install -m 0755 "${VT_BOOT_CHECKS:-$checks}" "$root/usr/local/sbin/vt-boot-checks"
# A machine image may forbid package scripts to start and stop services (policy-rc.d); a real
# machine does not, and the removal checks need them to.
rm -f "$root/usr/sbin/policy-rc.d"
# Installed as a user would, with apt resolving their dependencies (all present on this machine).
chroot "$root" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q /vt-debs/*.deb' \
  >"$result/dpkg" 2>&1

# The test's own unit: runs the checks once the system is up, then powers the system off.
cat >"$root/etc/systemd/system/vt-boot-checks.service" <<'UNIT'
[Unit]
Description=dozeward checks under a booted systemd
After=dbus.service systemd-logind.service dozeward.socket systemd-user-sessions.service

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/vt-boot-checks /vt-result
ExecStopPost=/usr/bin/systemctl --no-block poweroff
UNIT
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s ../vt-boot-checks.service "$root/etc/systemd/system/multi-user.target.wants/"

# The throwaway root becomes this namespace's root (as a container's root is, and a real machine's),
# so that every process in it, the sandboxed daemon included, sees paths from the same /. The
# host's / leaves this private namespace only; the host keeps it.
mkdir "$root/.host"
cd "$root"
pivot_root . .host
umount -l /.host
rmdir /.host
exec env container=vt-boot /lib/systemd/systemd --system
