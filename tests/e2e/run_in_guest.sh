#!/usr/bin/env bash
# Runs a command inside Debian's own kernel, booted under qemu with uhid,
# hidraw and hid-generic loaded (or, with --usb, the USB host stack, usbhid
# and dummy_hcd with the gadget side), and exits with the command's status.
#
#   run_in_guest.sh --cache DIR --work DIR [--include FILE]... [--timeout S]
#                   [--memory MB] [--smp N] [--usb N] [--host-root] -- COMMAND [ARG]...
#
# --cache DIR   where the kernel package is fetched and unpacked (reused)
# --work DIR    this run's initramfs, kernel log and results
# --include F   a program (with every library ldd names) or a data file to
#               put into the guest at the same path; repeatable
# --smp N       N guest CPUs (default 1; uhid loses reports with more, see
#               the Linux notes; a USB device has flow control)
# --usb N       N dummy_hcd controllers (dummy_udc.0 to N-1, each its own bus
#               with one port) with configfs and FunctionFS for USB gadgets,
#               as well as uhid
# --host-root   COMMAND runs in a chroot of this machine's own root, shared
#               read-only over 9p with a tmpfs overlay on top (so it can
#               write anywhere and nothing reaches the host): every program
#               installed here is there at the same path, Wine included
# COMMAND       runs as root in the guest with its output on the guest's
#               second serial port, which lands in WORK/results and is
#               copied to standard output here
#
# Exit status: the command's, 1 when the guest did not report one, 77 when
# qemu or the kernel package cannot be had (with the reason on stderr).
set -euo pipefail

cache= work= timeout_s=300 memory=512 usb=0 smp=1 host_root=0
includes=()
while [ $# -gt 0 ]; do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --include) includes+=("$2"); shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --usb) usb=$2; shift 2 ;;
    --smp) smp=$2; shift 2 ;;
    --host-root) host_root=1; shift ;;
    --) shift; break ;;
    *) echo "run_in_guest: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$cache" ] || [ -z "$work" ] || [ $# -eq 0 ]; then
  echo "usage: run_in_guest.sh --cache DIR --work DIR [--include FILE]... -- COMMAND [ARG]..." >&2
  exit 2
fi

cache=$(realpath -m "$cache")
work=$(realpath -m "$work")

skip() { echo "SKIP: $*" >&2; exit 77; }
now_ms() { date +%s%3N; }
t_start=$(now_ms)

for tool in qemu-system-x86_64 busybox cpio dpkg-deb xz depmod apt-get timeout flock; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done
busybox_bin=$(command -v busybox)
if ! file -L "$busybox_bin" 2>/dev/null | grep -q 'statically linked'; then
  # A dynamic busybox would need its libraries too; the static one does not.
  [ -x /bin/busybox ] && file -L /bin/busybox | grep -q 'statically linked' && busybox_bin=/bin/busybox \
    || skip "busybox is not statically linked (install busybox-static)"
fi

# ---------------------------------------------------------------- kernel
# The package that linux-image-amd64 depends on is the current kernel. Only
# the kernel image and the HID and USB modules are unpacked; depmod then says what
# each module needs, so they can be loaded in order with insmod (nothing
# autoloads modules without udev).
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
# ready-host-root: caches made before the 9p and overlay modules were kept
# are made again.
if [ ! -f "$cache/ready-host-root" ]; then
  rm -rf "$cache/unpacked" "$cache/modules" "$cache"/*.deb
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  [ -n "$package" ] || skip "cannot tell which kernel package linux-image-amd64 depends on (apt-get update?)"
  echo "run_in_guest: fetching $package" >&2
  (cd "$cache" && apt-get download "$package" >/dev/null 2>"$cache/download.log") \
    || skip "cannot download $package: $(tail -n 1 "$cache/download.log")"
  deb=$(ls "$cache"/*.deb | head -n 1)
  mkdir -p "$cache/unpacked"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$cache/unpacked" --wildcards \
    './boot/vmlinuz-*' './lib/modules/*/kernel/drivers/hid/*' \
    './lib/modules/*/kernel/drivers/usb/common/*' './lib/modules/*/kernel/drivers/usb/core/*' \
    './lib/modules/*/kernel/drivers/usb/gadget/*' './lib/modules/*/kernel/fs/configfs/*' \
    './lib/modules/*/kernel/drivers/virtio/*' './lib/modules/*/kernel/net/9p/*' './lib/modules/*/kernel/fs/9p/*' \
    './lib/modules/*/kernel/fs/netfs/*' './lib/modules/*/kernel/fs/fscache/*' './lib/modules/*/kernel/fs/overlayfs/*' \
    './lib/modules/*/modules.order' './lib/modules/*/modules.builtin' './lib/modules/*/modules.builtin.modinfo'
  version=$(ls "$cache/unpacked/lib/modules" | head -n 1)
  depmod -b "$cache/unpacked" "$version"
  mkdir -p "$cache/modules"
  dep="$cache/unpacked/lib/modules/$version/modules.dep"
  order=()
  add_module() {  # dependencies first, each once
    local rel=$1 line needs n
    for n in "${order[@]}"; do [ "$n" = "$rel" ] && return 0; done
    line=$(grep -E "^${rel//./\\.}:" "$dep") || { echo "run_in_guest: $rel not in modules.dep" >&2; exit 1; }
    needs=${line#*:}
    for n in $needs; do add_module "$n"; done
    order+=("$rel")
  }
  module_set() {  # LOAD-ORDER-FILE PATH...: the modules and what they need, in order
    local list=$1 m rel name
    shift
    order=()
    for m in "$@"; do
      rel=$(grep -oE "^kernel/$m\.ko(\.xz|\.zst)?:" "$dep" | head -n 1 | tr -d :)
      [ -n "$rel" ] || skip "the kernel package has no $(basename "$m") module"
      add_module "$rel"
    done
    : >"$cache/modules/$list"
    for rel in "${order[@]}"; do
      name=$(basename "$rel")
      case $name in
        *.xz) xz -dc "$cache/unpacked/lib/modules/$version/$rel" >"$cache/modules/${name%.xz}"; name=${name%.xz} ;;
        *.zst) zstd -dqc "$cache/unpacked/lib/modules/$version/$rel" >"$cache/modules/${name%.zst}"; name=${name%.zst} ;;
        *) cp "$cache/unpacked/lib/modules/$version/$rel" "$cache/modules/$name" ;;
      esac
      echo "$name" >>"$cache/modules/$list"
    done
  }
  module_set load-order drivers/hid/hid drivers/hid/uhid drivers/hid/hid-generic
  # The host side (usbcore, usbhid) and the gadget side (a USB device
  # controller, configfs gadgets, FunctionFS) of dummy_hcd.
  # uhid too, so that one boot can serve both kinds of device.
  module_set load-order-usb drivers/hid/hid drivers/hid/uhid drivers/hid/usbhid/usbhid drivers/hid/hid-generic \
    drivers/usb/gadget/udc/dummy_hcd fs/configfs/configfs drivers/usb/gadget/libcomposite \
    drivers/usb/gadget/function/usb_f_fs
  # This machine's root over virtio 9p, under an overlay.
  module_set load-order-host-root drivers/virtio/virtio_pci net/9p/9pnet_virtio fs/9p/9p fs/overlayfs/overlay
  cp "$cache/unpacked/boot/vmlinuz-$version" "$cache/vmlinuz"
  # The uncompressed kernel, booted directly (PVH), skips the decompression
  # that is slow under emulation. It is the payload after the XZ magic.
  offset=$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$cache/vmlinuz" | head -n 1 | cut -d: -f1 || true)
  rm -f "$cache/vmlinux"
  if [ -n "$offset" ]; then
    # xz stops after the first stream, so tail may die of SIGPIPE: judge the
    # result, not the pipeline.
    tail -c +$((offset + 1)) "$cache/vmlinuz" | xz -dc --single-stream >"$cache/vmlinux.part" 2>/dev/null || true
    if file "$cache/vmlinux.part" | grep -q 'ELF 64-bit'; then mv "$cache/vmlinux.part" "$cache/vmlinux"; fi
  fi
  rm -f "$cache/vmlinux.part"
  echo "$version" >"$cache/version"
  rm -rf "$cache/unpacked" "$deb"
  touch "$cache/ready" "$cache/ready-usb" "$cache/ready-host-root"
fi
flock -u 9
t_kernel=$(now_ms)

# ---------------------------------------------------------------- initramfs
rm -rf "$work"
root="$work/root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,run,tmp,korrin/modules}
cp "$busybox_bin" "$root/bin/busybox"
for applet in $("$root/bin/busybox" --list); do
  [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done
load_order=load-order
[ "$usb" -gt 0 ] && load_order=load-order-usb
: >"$root/korrin/modules/load-order"
lists=$load_order
[ "$host_root" = 1 ] && lists="load-order-host-root $lists"
for list in $lists; do
  for m in $(cat "$cache/modules/$list"); do
    grep -qx "$m" "$root/korrin/modules/load-order" && continue
    cp "$cache/modules/$m" "$root/korrin/modules/"
    echo "$m" >>"$root/korrin/modules/load-order"
  done
done

copy_with_libraries() {
  local file=$1 lib
  mkdir -p "$root$(dirname "$file")"
  cp -L "$file" "$root$file"
  if file -L "$file" | grep -q 'dynamically linked'; then
    for lib in $(ldd "$file" | awk '/=> \// {print $3} /^\t\/[^ ]+ \(/ {print $1}'); do
      [ -e "$root$lib" ] && continue
      mkdir -p "$root$(dirname "$lib")"
      cp -L "$lib" "$root$lib"
    done
  fi
}
# chrt is not among the static busybox's applets; the devices run under it.
if command -v chrt >/dev/null; then copy_with_libraries "$(command -v chrt)"; fi
for f in "${includes[@]}"; do
  [ -e "$f" ] || { echo "run_in_guest: $f does not exist" >&2; exit 1; }
  named=$(realpath -s "$f") real=$(realpath "$f")
  copy_with_libraries "$real"
  # Reachable under the name it was given, too.
  if [ "$named" != "$real" ]; then mkdir -p "$root$(dirname "$named")"; ln -sf "$real" "$root$named"; fi
done

quoted=
for arg in "$@"; do quoted+=" '${arg//\'/\'\\\'\'}'"; done
cat >"$root/init" <<EOF
#!/bin/sh
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
stty -F /dev/ttyS1 raw -echo
exec 3>/dev/ttyS1
for m in \$(cat /korrin/modules/load-order); do
  params=
  # Each controller is its own bus with one root port.
  [ "\$m" = dummy_hcd.ko ] && params="num=$usb"
  insmod /korrin/modules/\$m \$params || echo "run_in_guest: insmod \$m failed" >&3
done
[ -d /sys/kernel/config ] && mount -t configfs none /sys/kernel/config
cd /tmp
run() { "\$@"; }
if [ $host_root = 1 ]; then
  # The host's root, read-only, under a tmpfs that takes every write; then
  # the kernel's own file systems inside it.
  mkdir -p /host /upper /new
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /host \\
    || echo "run_in_guest: mounting the host's root failed" >&3
  mount -t tmpfs -o size=75% tmpfs /upper
  mkdir -p /upper/u /upper/w
  mount -t overlay overlay -o lowerdir=/host,upperdir=/upper/u,workdir=/upper/w /new \\
    || echo "run_in_guest: the overlay failed" >&3
  mount -t proc proc /new/proc
  mount -t sysfs sysfs /new/sys
  mount -t devtmpfs devtmpfs /new/dev
  mkdir -p /new/dev/pts /new/dev/shm
  mount -t devpts devpts /new/dev/pts
  mount -t tmpfs tmpfs /new/dev/shm
  mount -t tmpfs tmpfs /new/run
  # /tmp stays the host's, under the overlay: a checkout or a build folder
  # may live there. Only the host's Wine server folders go, so that no Wine
  # in the guest looks for a server that runs on the host.
  rm -rf /new/tmp/.wine-*
  [ -d /sys/kernel/config ] && mount -t configfs none /new/sys/kernel/config
  run() { chroot /new /bin/sh -c 'cd /tmp && exec "\$@"' sh "\$@"; }
fi
echo "KORRIN-GUEST-BEGIN \$(cut -d' ' -f1 /proc/uptime)" >&3
run $quoted >&3 2>&3
status=\$?
echo "KORRIN-GUEST-STATUS \$status \$(cut -d' ' -f1 /proc/uptime)" >&3
poweroff -f
EOF
chmod +x "$root/init"
# Uncompressed: the guest's gunzip is slow under emulation.
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"
t_initramfs=$(now_ms)

# ---------------------------------------------------------------- boot
kernel="$cache/vmlinuz"
[ -f "$cache/vmlinux" ] && kernel="$cache/vmlinux"
: >"$work/results"
set +e
host_args=()
cpu=max
if [ "$host_root" = 1 ]; then
  host_args=(-virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap)
  # With SMAP emulated, every Wine process oopses on iretq under TCG.
  cpu=max,-smap
fi
timeout "$timeout_s" qemu-system-x86_64 -accel tcg -cpu "$cpu" -m "$memory" -smp "$smp" "${host_args[@]}" \
  -display none -monitor none -no-reboot -net none \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 loglevel=4" \
  -serial "file:$work/kernel.log" -serial "file:$work/results" </dev/null
qemu_status=$?
set -e
t_end=$(now_ms)

tr -d '\r' <"$work/results" | grep -v '^KORRIN-GUEST-' || true
status_line=$(tr -d '\r' <"$work/results" | grep '^KORRIN-GUEST-STATUS ' | tail -n 1 || true)
begin_line=$(tr -d '\r' <"$work/results" | grep '^KORRIN-GUEST-BEGIN ' | tail -n 1 || true)
echo "run_in_guest: kernel $(cat "$cache/version") ($(basename "$kernel")); kernel cache $((t_kernel - t_start)) ms," \
     "initramfs $((t_initramfs - t_kernel)) ms, qemu $((t_end - t_initramfs)) ms" \
     "(guest uptime at start ${begin_line##* } s, at end ${status_line##* } s)" >&2
if [ -z "$status_line" ]; then
  echo "run_in_guest: the guest reported no status (qemu exit $qemu_status); kernel log:" >&2
  tail -n 40 "$work/kernel.log" >&2
  exit 1
fi
set -- $status_line
exit "$2"
