#!/bin/sh
# Inside the guest: production stations, korrin-hid-console bound with
# --port to one simulated device each, all reading one image file.
#   station_runs.sh CONSOLE SIM IMAGE
# list     two devices present: --list and --list --json
# one      one device alone, one console bound to its port
# four     four devices on four ports, four consoles started together
# Everything the host checks is written here in sections: "=== NAME" then
# the section's lines. Wall times are from the first device plugged in to
# the last console's exit, from /proc/uptime (10 ms steps).
console=$1 sim=$2 image=$3
device="--bootloader 2.0 --firmware 1.0"

now_ms() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}0"; }
node_of() {  # PORT: the hidraw node whose device carries that physical path
  for d in /sys/class/hidraw/hidraw*; do
    grep -q "^HID_PHYS=$1/input0\$" "$d/device/uevent" 2>/dev/null && { echo "/dev/${d##*/}"; return; }
  done
}
wait_node() {  # PORT
  i=0
  while [ -z "$(node_of "$1")" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
}

# ---- list
mkdir -p /tmp/list
chrt -f 50 "$sim" --phys usb-station.1-1/input0 --product 0x0753 --version 0x0100 $device >/tmp/list/sim1 2>&1 &
s1=$!
chrt -f 50 "$sim" --phys usb-station.2-1/input0 --product 0x0754 --version 0x0200 $device >/tmp/list/sim2 2>&1 &
s2=$!
wait_node usb-station.1-1
wait_node usb-station.2-1
sleep 0.3
echo "=== list.text"; "$console" --list 2>&1; echo "status $?"
echo "=== list.json"; "$console" --list --json; echo "$?" >/tmp/list/status
echo "=== list.json-status"; cat /tmp/list/status
kill -TERM $s1 $s2; wait $s1 $s2 2>/dev/null

stations() {  # NAME N: N consoles, then N devices, one per port
  name=$1 n=$2
  i=1
  cpids=
  while [ $i -le $n ]; do
    dir=/tmp/$name/$i
    mkdir -p "$dir"
    timeout 300 "$console" "$image" --count 1 --port "usb-station.$i-1" --json >"$dir/json" 2>"$dir/log" &
    cpids="$cpids $!"
    echo $! >"$dir/cpid"
    i=$((i + 1))
  done
  # The consoles wait when the devices come, as on a production line.
  sleep 0.5
  start=$(now_ms)
  i=1
  spids=
  while [ $i -le $n ]; do
    dir=/tmp/$name/$i
    chrt -f 50 "$sim" --phys "usb-station.$i-1/input0" --payload "$dir/payload" $device --unplug-after-update 300 \
      >"$dir/sim.out" 2>"$dir/sim.err" &
    spids="$spids $!"
    i=$((i + 1))
  done
  i=1
  for c in $cpids; do
    wait $c
    echo $? >"/tmp/$name/$i/status"
    i=$((i + 1))
  done
  end=$(now_ms)
  for s in $spids; do kill -TERM $s 2>/dev/null; wait $s; done
  echo "=== $name.wall_ms"; echo $((end - start))
  i=1
  while [ $i -le $n ]; do
    dir=/tmp/$name/$i
    echo "=== $name.$i.status"; cat "$dir/status"
    echo "=== $name.$i.json"; cat "$dir/json"
    echo "=== $name.$i.log"; cat "$dir/log"
    echo "=== $name.$i.sim"; cat "$dir/sim.out" "$dir/sim.err"
    echo "=== $name.$i.payload-base64"; base64 "$dir/payload"
    i=$((i + 1))
  done
}

stations one 1
stations four 4
echo "=== end"
