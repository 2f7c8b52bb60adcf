#!/bin/sh
# Inside the guest, in a chroot of the host's root (run_in_guest.sh
# --host-root): the Windows build's console under Wine against the
# simulated bootloader on the guest's kernel, one Wine for every run.
#   wine_runs.sh PREFIX CONSOLE HOLDER SIM-UHID SIM-USB IMAGE UDEV-DIR
# uhid    over uhid, 4096-byte reports: Wine passes no answer on, so the
#         device's record and the removal are what can be seen
# usb     the same over the USB device (FunctionFS on dummy_hcd), the
#         console's events as JSON
# short   the USB device with 64-byte input reports: a whole update
# Everything the host checks is written in sections: "=== NAME" then the
# section's lines. Times come from /proc/uptime (10 ms steps).
prefix=$1 console=$2 holder=$3 sim_uhid=$4 sim_usb=$5 image=$6 udev=$7
device="--bootloader 2.0 --firmware 1.0"

now_ms() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}0"; }
# Windows' name of a file of this machine, through Wine's drive Z:.
windows_name() { printf 'Z:%s' "$(printf %s "$1" | tr / '\\')"; }
wait_for() {  # SECONDS COMMAND...: until COMMAND succeeds, bounded
  local limit=$(( $1 * 20 )) i=0
  shift
  while ! "$@" && [ $i -lt $limit ]; do sleep 0.05; i=$((i + 1)); done
  "$@"
}
# Where the run is, as it happens, for a run that never ends to be read.
step() { echo "=== step"; echo "$(now_ms) ms: $*"; }
has_line() { grep -qx "$2" "$1" 2>/dev/null; }
alive() { [ -e "/proc/$1/stat" ] && ! grep -q ') Z ' "/proc/$1/stat" 2>/dev/null; }
gone() { ! alive "$1"; }

# Wine's udev bus learns of devices that come and go from udevd's events;
# without it only devices present when Wine starts are ever seen.
mkdir -p /run/udev
"$udev/systemd-udevd" --daemon 2>/tmp/udevd.err
wait_for 20 test -e /run/udev/control || { echo "=== udevd"; cat /tmp/udevd.err; }

# The prefix was made on the host; Wine wants it owned by whoever runs it
# (on the overlay this copies the folder alone, not what is in it).
chown 0:0 "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
# One server for the whole boot, and one program on it all along (the
# holder, ended by removing its stamp), so that Wine's services and its HID
# bus start once: a cold start here costs half a minute.
wineserver -p
start=$(now_ms)
touch /tmp/holder.stamp
wine "$holder" "$(windows_name /tmp/holder.stamp)" 3600 "$(windows_name /tmp/holder.ready)" \
  </dev/null >/tmp/holder.out 2>&1 &
step "udevd is up; starting Wine"
wait_for 240 test -e /tmp/holder.ready
echo "=== wine.start_ms"; echo $(( $(now_ms) - start ))

# NAME: the console for one device, its pid in $cpid. It starts right after
# the device: Wine finds the device while the console starts, and the
# console takes it whether it is there at its start or comes later.
# With --json the events go to json and the human log to log, after the
# start line.
console_run() {
  if [ "${2:-}" = --json ]; then
    timeout 600 wine "$console" "$(windows_name "$image")" --count 1 --json </dev/null >"/tmp/$1/json" 2>"/tmp/$1/log" &
  else
    timeout 600 wine "$console" "$(windows_name "$image")" --count 1 </dev/null >"/tmp/$1/log" 2>"/tmp/$1/err" &
  fi
  cpid=$!
  step "$1: the device and the console are started"
}
# NAME LAST-LINE: once the console has said LAST-LINE, the device (pid in
# $spid) is pulled out; how long the console took to say so is kept.
unplug_after() {
  wait_for 300 has_line "/tmp/$1/log" "$2"
  step "$1: the update is over; unplugging"
  local at
  at=$(now_ms)
  kill -TERM "$spid"
  wait_for 120 has_line "/tmp/$1/log" "The device has been removed."
  has_line "/tmp/$1/log" "The device has been removed." && echo $(( $(now_ms) - at )) >"/tmp/$1/removal_ms"
}
finish() {  # NAME: the console's status, the device's record
  wait_for 60 gone "$cpid"
  kill -TERM "$cpid" 2>/dev/null
  wait "$cpid"
  echo $? >"/tmp/$1/status"
  wait_for 30 gone "$spid"
  kill -KILL "$spid" 2>/dev/null
  wait "$spid"
  local f
  for f in removal_ms status log err json; do
    [ -f "/tmp/$1/$f" ] && { echo "=== $1.$f"; cat "/tmp/$1/$f"; }
  done
  echo "=== $1.sim"; cat "/tmp/$1/sim.out" "/tmp/$1/sim.err"
  # Digests, not the files: the serial port is slow under emulation.
  echo "=== $1.sim.reports-out"
  grep '^out ' "/tmp/$1/sim.capture" | wc -l
  grep '^out ' "/tmp/$1/sim.capture" | sha256sum | cut -d' ' -f1
  [ -f "/tmp/$1/sim.payload" ] && { echo "=== $1.sim.payload-sha256"; sha256sum <"/tmp/$1/sim.payload" | cut -d' ' -f1; }
}

# ---- uhid, 4096-byte reports
mkdir -p /tmp/uhid /tmp/usb /tmp/short
# At real-time priority: uhid keeps few output reports for its reader.
chrt -f 50 "$sim_uhid" $device --capture /tmp/uhid/sim.capture >/tmp/uhid/sim.out 2>/tmp/uhid/sim.err &
spid=$!
console_run uhid
unplug_after uhid "Current Firmware Version: "
finish uhid

# ---- the USB device, 4096-byte reports
chrt -f 50 "$sim_usb" --udc dummy_udc.0 $device --version 0x0123 --capture /tmp/usb/sim.capture \
  >/tmp/usb/sim.out 2>/tmp/usb/sim.err &
spid=$!
console_run usb --json
unplug_after usb "Current Firmware Version: "
finish usb

# ---- the USB device, 64-byte input reports: it unplugs itself after the update
# (2 s after its last answer: the answer has further to go through Wine than
# the removal, and may not be overtaken by it on a busy machine)
chrt -f 50 "$sim_usb" --udc dummy_udc.1 $device --input-report-size 64 --unplug-after-update 2000 \
  --capture /tmp/short/sim.capture --payload /tmp/short/sim.payload >/tmp/short/sim.out 2>/tmp/short/sim.err &
spid=$!
console_run short
wait_for 300 has_line /tmp/short/sim.out unplugged
at=$(now_ms)
wait_for 120 has_line /tmp/short/log "The device has been removed."
has_line /tmp/short/log "The device has been removed." && echo $(( $(now_ms) - at )) >/tmp/short/removal_ms
finish short

rm -f /tmp/holder.stamp
echo "=== dmesg"; dmesg | grep -i -E 'usb|hid|gadget' | tail -n 40
echo "=== end"
