#!/usr/bin/env bash
# The Windows build's console, under Wine, against the simulated bootloader
# on a real kernel: Wine in the guest (this machine's root shared into it),
# with its HID bus on the guest's hidraw nodes. One guest boot and one Wine
# serve every case (guest/wine_runs.sh says which); the checks are made here.
#
#   wine_test.sh --cache DIR --work DIR --prefix DIR --console EXE --holder EXE
#                --sim-uhid PATH --sim-usb PATH --make-image PATH --sim-program PATH
#
# --prefix DIR  the Wine prefix the guest uses, made here once and kept
# --holder EXE  a Windows program that stays until its stamp file goes
# The others are the Linux programs: the simulated devices, the image maker
# and the in-process programmer whose capture is the reference.
#
# Wine 8 passes no input report longer than 1024 bytes to a program, so over
# devices with 4096-byte input reports the console never reads an answer:
# there the device's own record of every report and the program's notice of
# the removal are checked. The whole log, the verdict and the new version
# are checked against the device whose input reports are 64 bytes.
#
# Exit status: 0 when every check passes, 1 when one fails, 77 when Wine,
# the guest or udev's package cannot be had here (the reason on stderr).
set -euo pipefail
. "$(dirname "$0")/guest_common.sh"

cache= work= prefix= console= holder= sim_uhid= sim_usb= make_image= sim_program=
guest_options wine_test "cache work prefix console holder sim-uhid sim-usb make-image sim-program" "$@"
for tool in wine wineserver apt-get dpkg-deb dpkg-query flock; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps installs it)" >&2; exit 77; }
done
guest_need_python3
guest_fresh_work
# The guest sees this machine's files at the same paths.
for v in cache prefix console holder sim_uhid sim_usb make_image sim_program; do
  printf -v "$v" '%s' "$(realpath -m "${!v}")"
done

# ---- udevd for the guest: the package of the systemd installed here
mkdir -p "$cache"
exec 8>"$cache/.udev-lock"
flock 8
udev="$cache/udev"
if [ ! -x "$udev/systemd-udevd" ]; then
  rm -rf "$udev"
  mkdir -p "$udev"
  version=$(dpkg-query -W -f='${Version}' libsystemd-shared 2>/dev/null) || true
  [ -n "$version" ] || { echo "SKIP: libsystemd-shared is not installed, so udevd cannot run here" >&2; exit 77; }
  (cd "$udev" && apt-get download "udev=$version" >/dev/null 2>"$udev/download.log") \
    || { echo "SKIP: cannot download udev $version: $(tail -n 1 "$udev/download.log")" >&2; exit 77; }
  dpkg-deb -x "$udev"/udev_*.deb "$udev/root"
  rm "$udev"/udev_*.deb
  # udevadm is udevd when called by that name.
  ln -s root/bin/udevadm "$udev/systemd-udevd"
fi
flock -u 8

# ---- the prefix: made once, its HID bus switched to udev and hidraw
# (Wine 8 starts only its SDL bus by default).
exec 8>"$prefix.lock"
flock 8
wine_version=$(wine --version 2>/dev/null)
if [ "$(cat "$prefix/.korrin-guest-ready" 2>/dev/null)" != "$wine_version" ]; then
  rm -rf "$prefix"
  started=$(date +%s%3N)
  (
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    wine wineboot --init </dev/null >/dev/null 2>&1 8>&-
    wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1 8>&-
    # The registry reaches its files when the server ends.
    wineserver -w 8>&-
  )
  grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg" \
    || { echo "wine_test: the prefix has no \"Enable SDL\"=0 for winebus" >&2; exit 1; }
  echo "$wine_version" >"$prefix/.korrin-guest-ready"
  echo "measure: Wine prefix made on this machine in $(( $(date +%s%3N) - started )) ms"
fi
flock -u 8

# 62 blocks of 4032 bytes and a short last one.
payload_bytes=250000
image="$work/fw_v1_2.bin"
"$make_image" "$image" --payload-bytes "$payload_bytes" --version 1.2 --seed 7 >/dev/null
payload_sha=$(tail -c +197 "$image" | sha256sum | cut -d' ' -f1)
# Every report the programmer writes for the image, recorded by the
# in-process simulated device: what every device must have received. The
# programmer writes the same reports whether answers come or not.
"$sim_program" "$image" --capture "$work/reference.capture" >/dev/null
reports_ref="$(grep -c '^out ' "$work/reference.capture") $(grep '^out ' "$work/reference.capture" | sha256sum | cut -d' ' -f1)"

# One guest CPU: two were no faster beside other work, and one run with two
# on a heavily loaded machine had not ended its first case six minutes
# after Wine was up. 2 GB: Wine's processes, and the overlay's writes.
guest_run --cache "$cache" --work "$work/guest" --host-root --usb 2 --smp 1 --memory 2048 --timeout 900 \
  -- sh "$here/guest/wine_runs.sh" "$prefix" "$console" "$holder" "$sim_uhid" "$sim_usb" "$image" "$udev"

check "the guest ran every run to the end" [ -f "$work/sections/end" ]
check "Wine started in the guest" [ -n "$(section wine.start_ms)" ]

reports_are() { [ "$(section "$1.sim.reports-out" | tr '\n' ' ' | sed 's/ $//')" = "$reports_ref" ]; }
verdicts() { grep -q "verdicts=$2 protocol_errors=0 " <(section "$1.sim"); }

# ---- 4096-byte input reports: no answer reaches the program
# What the program says when no answer comes: no versions, its own CRC
# verdict "failed" and the device's removal, between the star lines.
cat >"$work/expected-unanswered-log" <<EOF
$stars
The device has been attached.
Vantorel Systems product detected
Bootloader Version: 
Firmware Version: 
Update firmware successfully
CRC check failed
Current Firmware Version: 
The device has been removed.
$stars
EOF
for run in uhid usb; do
  before=$failures
  log() { section $run.log; }
  # With --json the human log follows the start line.
  [ $run = usb ] && log() { section $run.log | tail -n +2; }
  check "$run: the device's record holds every report the programmer writes (the read request, the image info, every data block, the end, the CRC request, the read request), in order, byte for byte" \
    reports_are $run
  check "$run: the device's own verdict was good, with no protocol error" verdicts $run ok
  check "$run: the program noticed the removal; its whole log, line for line" \
    diff -u "$work/expected-unanswered-log" <(log)
  check "$run: exit status 1 (no verdict reached it)" [ "$(section $run.status)" = 1 ]
  [ $failures -eq $before ] || show $run.log $run.err $run.json $run.status $run.sim $run.sim.reports-out
done
check "usb: the attach, as JSON, names the device's own version number 0x0123" \
  python3 - "$work/sections/usb.json" <<'PY'
import json, sys
attached = [e for e in map(json.loads, open(sys.argv[1])) if e["event"] == "attached"]
assert len(attached) == 1, attached
a = attached[0]
assert (a["vendor_id"], a["product_id"], a["version_number"]) == ("0x16D0", "0x0001", "0x0123"), a
assert a["node"].lower().startswith("\\\\?\\hid#vid_16d0&pid_0001"), a
PY

# ---- 64-byte input reports: the whole update
before=$failures
write_expected_log "$work/expected-log"
check "short: the whole log, line for line, CRC check OK and the new version" \
  diff -u "$work/expected-log" <(section short.log)
check "short: exit status 0" [ "$(section short.status)" = 0 ]
check "short: the device's own verdict was good, with no protocol error" verdicts short ok
check "short: the device's record holds every report the programmer writes, byte for byte" reports_are short
check "short: the device received exactly the image's payload" \
  [ "$(section short.sim.payload-sha256)" = "$payload_sha" ]
[ $failures -eq $before ] || show short.log short.err short.status short.sim short.sim.reports-out

first_report() { section "$1.sim" | grep -o 'first_report_ms=[0-9-]*' | cut -d= -f2 || true; }
echo "measure: Wine's cold start in the guest (server, services, HID bus): $(section wine.start_ms) ms;" \
     "from a device and a console started together to the first report (the console's start and Wine's" \
     "finding the device): uhid $(first_report uhid) ms, USB $(first_report usb) ms, USB with 64-byte input" \
     "reports $(first_report short) ms"
echo "measure: device gone to \"The device has been removed.\": uhid $(section uhid.removal_ms) ms," \
     "USB $(section usb.removal_ms) ms, USB unplugging itself $(section short.removal_ms) ms"
echo "measure: whole test ${elapsed} ms (the guest's part)"
[ $failures -eq 0 ] || show dmesg
guest_finish wine_test
