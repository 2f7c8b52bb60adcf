#!/bin/sh
# Inside the guest, with four dummy_hcd controllers: the programs against the
# simulated bootloader as a USB device (korrin-sim-usb), through usbcore,
# usbhid and hidraw.
#   usb_runs.sh CONSOLE SIM LOOP IMAGE LARGE-IMAGE WINDOW|- [full-speed-largest]
# high         high speed: one update, the device recording every frame
# full         the same at full speed
# short        high speed, the device's input report 64 bytes long
# unplugged    the device disconnects when its 10th data frame arrives
# replug       one update, the device disconnects after it, then comes back
#              on the same port: a second update
# slow         the device takes one report every 50 ms and answers 1 s late
# stalled      the device takes no report for 7 s in the middle of the
#              transfer (longer than the host's 5 s write timeout); once the
#              program has given up, it is pulled and another device comes
# window       the window program, offscreen, programs one device
# list         four devices on four controllers: --list, --list --json
# one, four    full speed held to the physical packet rate: one console and
#              device, then four on four ports sharing one image
# bench        high speed, the large image: the console, then a minimal loop
#              writing the reports the device recorded, three times each
# Everything the host checks is written in sections: "=== NAME" then the
# section's lines. Wall times come from /proc/uptime (10 ms steps).
console=$1 sim=$2 loop=$3 image=$4 large_image=$5 window=$6 extra=$7
device="--bootloader 2.0 --firmware 1.0"

now_ms() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}0"; }
node_of() {  # PORT: the hidraw node whose device carries that physical path
  local d
  for d in /sys/class/hidraw/hidraw*; do
    grep -q "^HID_PHYS=$1/input0\$" "$d/device/uevent" 2>/dev/null && { echo "/dev/${d##*/}"; return; }
  done
}
wait_node() {  # PORT
  local i=0
  while [ -z "$(node_of "$1")" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
}
wait_line() {  # FILE LINE: bounded, 60 s
  local i=0
  while ! grep -qx "$2" "$1" 2>/dev/null && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
}
alive() { [ -e "/proc/$1/stat" ] && ! grep -q ') Z ' "/proc/$1/stat" 2>/dev/null; }
wait_exit() {  # PID: bounded, 60 s; the devices unplug themselves
  local i=0
  while alive "$1" && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
  kill -TERM "$1" 2>/dev/null
  wait "$1"
}
# Functions keep their variables local: the callers' loops use the same names.
dump() {  # NAME: the run's files as sections
  local d=/tmp/$1 f n
  for f in status log json err; do [ -f "$d/$f" ] && { echo "=== $1.$f"; cat "$d/$f"; }; done
  for f in "$d"/sim*.out; do
    [ -f "$f" ] || continue
    n=$(basename "$f" .out)
    echo "=== $1.$n"; cat "$f" "$d/$n.err"
    # Digests, not the files: the serial port is slow under emulation.
    [ -f "$d/$n.capture" ] && { echo "=== $1.$n.data-frames"; grep '^out 02' "$d/$n.capture" | wc -l
      grep '^out 02' "$d/$n.capture" | sha256sum | cut -d' ' -f1; }
    [ -f "$d/$n.payload" ] && { echo "=== $1.$n.payload-sha256"; sha256sum <"$d/$n.payload" | cut -d' ' -f1; }
  done
}
plug() {  # RUN NAME UDC SIM-ARGS...: a device in the background, its pid in $spid
  local r=$1 n=$2 u=$3
  shift 3
  # At real-time priority, as the uhid devices: the host's setup requests
  # time out after 5 s, and a starved device would never get its hidraw node.
  chrt -f 50 "$sim" --udc "$u" "$@" >"/tmp/$r/$n.out" 2>"/tmp/$r/$n.err" &
  spid=$!
}
console_run() {  # NAME COUNT IMAGE [--json]: the console waiting, its pid in $cpid
  mkdir -p "/tmp/$1"
  if [ "${4:-}" = --json ]; then
    # The human log goes to standard error after the start line.
    timeout 120 "$console" "$3" --count "$2" --json >"/tmp/$1/json" 2>"/tmp/$1/log" &
  else
    timeout 120 "$console" "$3" --count "$2" >"/tmp/$1/log" 2>"/tmp/$1/err" &
  fi
  cpid=$!
  sleep 0.3
}
finish() {  # NAME: the console's status
  wait $cpid
  echo $? >"/tmp/$1/status"
}

# ---- high and full speed, each device its own version number and serial
console_run high 1 "$image" --json
plug high sim dummy_udc.0 $device --version 0x0123 --serial KRN-HS-0001 --unplug-after-update 300 \
  --capture /tmp/high/sim.capture --payload /tmp/high/sim.payload
finish high; wait_exit $spid; dump high

console_run full 1 "$image" --json
plug full sim dummy_udc.1 --speed full $device --version 0x0124 --serial KRN-FS-0001 --unplug-after-update 300 \
  --capture /tmp/full/sim.capture --payload /tmp/full/sim.payload
finish full; wait_exit $spid; dump full

# ---- 64-byte input reports: the answers' first bytes are all there is
console_run short 1 "$image"
plug short sim dummy_udc.2 $device --input-report-size 64 --unplug-after-update 300 --payload /tmp/short/sim.payload
finish short; wait_exit $spid; dump short

# ---- pulled out in the middle
console_run unplugged 1 "$image"
plug unplugged sim dummy_udc.0 $device --unplug-at-data 10 --payload /tmp/unplugged/sim.payload
finish unplugged; wait_exit $spid; dump unplugged

# ---- pulled out after the update, then plugged in again on the same port
console_run replug 2 "$image"
plug replug sim1 dummy_udc.2 $device --unplug-after-update 300 --payload /tmp/replug/sim1.payload
wait_exit $spid
plug replug sim2 dummy_udc.2 $device --unplug-after-update 300 --payload /tmp/replug/sim2.payload
finish replug; wait_exit $spid; dump replug

# ---- a slow device
console_run slow 1 "$image"
plug slow sim dummy_udc.3 $device --read-interval 50 --answer-delay 1000 --unplug-after-update 300 \
  --payload /tmp/slow/sim.payload
finish slow; wait_exit $spid; dump slow

# ---- a device that stops taking reports, then the next device
console_run stalled 2 "$image"
plug stalled sim1 dummy_udc.0 $device --stall-at-data 5 --stall-ms 7000 --payload /tmp/stalled/sim1.payload
s1=$spid
wait_line /tmp/stalled/log "Update firmware failed"
kill -TERM $s1; wait $s1
plug stalled sim2 dummy_udc.0 $device --unplug-after-update 300 --payload /tmp/stalled/sim2.payload
finish stalled; wait_exit $spid; dump stalled

# ---- the window program, offscreen, once
if [ "$window" != - ]; then
  mkdir -p /tmp/window
  cp "$image" /tmp/window/140806a_Tamsk_v1_0_enc.bin
  (cd /tmp/window && QT_QPA_PLATFORM=offscreen exec "$window" >/tmp/window/err 2>&1) &
  wpid=$!
  sleep 1
  plug window sim dummy_udc.1 $device --unplug-after-update 300 --payload /tmp/window/sim.payload
  wait_exit $spid
  alive $wpid && echo running >/tmp/window/status || echo gone >/tmp/window/status
  # The shell's own "Terminated" notice would land in the next section.
  { kill -TERM $wpid; wait $wpid; } 2>/dev/null
  dump window
fi

# ---- four devices listed
mkdir -p /tmp/list
for i in 0 1 2 3; do
  plug list sim$i dummy_udc.$i $device --product 0x075$i --version 0x020$i --serial "KRN-LIST-$i"
  eval "l$i=\$spid"
done
for i in 0 1 2 3; do wait_node "usb-dummy_hcd.$i-1"; done
sleep 0.3
"$console" --list >/tmp/list/log 2>&1; echo $? >/tmp/list/status
"$console" --list --json >/tmp/list/json 2>>/tmp/list/log
echo "=== list.uevents"; cat /sys/class/hidraw/hidraw*/device/uevent
kill -TERM $l0 $l1 $l2 $l3; wait $l0 $l1 $l2 $l3
dump list

# ---- stations at full speed, held to the physical packet rate
stations() {  # NAME N
  local name=$1 n=$2 i c s cpids spids start end
  mkdir -p "/tmp/$name"
  i=0 cpids=
  while [ $i -lt "$n" ]; do
    mkdir -p "/tmp/$name/$i"
    timeout 120 "$console" "$image" --count 1 --port "usb-dummy_hcd.$i-1" --json \
      >"/tmp/$name/$i/json" 2>"/tmp/$name/$i/log" &
    cpids="$cpids $!"
    i=$((i + 1))
  done
  sleep 0.5
  start=$(now_ms)
  i=0 spids=
  while [ $i -lt "$n" ]; do
    plug "$name" sim$i dummy_udc.$i --speed full --pace $device --unplug-after-update 300 \
      --payload "/tmp/$name/sim$i.payload"
    spids="$spids $spid"
    i=$((i + 1))
  done
  i=0
  for c in $cpids; do wait $c; echo $? >"/tmp/$name/$i/status"; i=$((i + 1)); done
  end=$(now_ms)
  for s in $spids; do wait_exit $s; done
  echo "=== $name.wall_ms"; echo $((end - start))
  dump "$name"
  i=0
  while [ $i -lt "$n" ]; do dump "$name/$i"; i=$((i + 1)); done
}
stations one 1
stations four 4

# ---- the large image at high speed: the console next to a minimal loop
bench() {  # ROUND
  local r=bench$1
  console_run $r 1 "$large_image"
  plug $r sim dummy_udc.0 $device --unplug-after-update 300 --capture /tmp/$r/sim.capture
  finish $r; wait_exit $spid
  mkdir -p /tmp/$r-loop
  plug $r-loop sim dummy_udc.0 $device
  wait_node usb-dummy_hcd.0-1
  grep '^out ' /tmp/$r/sim.capture >/tmp/$r-loop/replay
  "$loop" "$(node_of usb-dummy_hcd.0-1)" /tmp/$r-loop/replay >/tmp/$r-loop/log 2>&1
  echo $? >/tmp/$r-loop/status
  kill -TERM $spid; wait $spid
  rm /tmp/$r/sim.capture
  dump $r; dump $r-loop
}
# Three rounds: under emulation on a shared machine one round can be off by
# 2x either way, and the fastest of each side is the least disturbed.
bench 1
bench 2
bench 3

# ---- on request: the large image at full speed, held to the physical rate
if [ "$extra" = full-speed-largest ]; then
  console_run fslargest 1 "$large_image"
  start=$(now_ms)
  plug fslargest sim dummy_udc.1 --speed full --pace $device --unplug-after-update 300
  finish fslargest
  end=$(now_ms)
  wait_exit $spid
  echo "=== fslargest.wall_ms"; echo $((end - start))
  dump fslargest
fi
# The kernel's view of every plug and unplug, for a failure to be read.
echo "=== dmesg"; dmesg | grep -i -E 'usb|hid|gadget' | tail -n 80
echo "=== end"
