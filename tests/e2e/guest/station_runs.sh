#!/bin/sh
# Inside the guest: production stations, korrin-hid-console bound with
# --port to one simulated device each, all reading one image file.
#   station_runs.sh CONSOLE SIM IMAGE STATION
# list     two devices present: --list and --list --json
# one      one device alone, one console bound to its port
# four     four devices on four ports, four consoles started together
# station  korrin-hid-station with no port given and four devices on four
#          ports: it starts their consoles; its record and its CPU time
# Everything the host checks is written here in sections: "=== NAME" then
# the section's lines. Wall times are from the first device plugged in to
# the last console's exit, from /proc/uptime (10 ms steps).
console=$1 sim=$2 image=$3 station=$4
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

# ---- terminal: one update with the console's standard error on a terminal
# (script(1) gives it one: standard output shares it), then one through pipes.
if command -v script >/dev/null; then
  mkdir -p /dev/pts /tmp/term
  mount -t devpts devpts /dev/pts 2>/dev/null
  script -qfec "$console $image --count 1 --port usb-station.1-1" /tmp/term/typescript </dev/null >/dev/null 2>&1 &
  tpid=$!
  sleep 0.5
  chrt -f 50 "$sim" --phys usb-station.1-1/input0 $device --unplug-after-update 300 >/dev/null 2>&1 &
  s1=$!
  wait $tpid
  kill -TERM $s1 2>/dev/null; wait $s1
  "$console" "$image" --count 1 --port usb-station.1-1 >/tmp/term/out 2>/tmp/term/err &
  cpid=$!
  sleep 0.5
  chrt -f 50 "$sim" --phys usb-station.1-1/input0 $device --unplug-after-update 300 >/dev/null 2>&1 &
  s1=$!
  wait $cpid
  kill -TERM $s1 2>/dev/null; wait $s1
  echo "=== terminal.typescript-base64"; base64 /tmp/term/typescript
  echo "=== terminal.out-base64"; base64 /tmp/term/out
  echo "=== terminal.err-base64"; base64 /tmp/term/err
fi

# ---- station
# Its threads' time on a CPU in microseconds, from the scheduler's own
# account (exact, unlike the tick-sampled times of /proc/PID/stat, which
# charge a whole tick to a process woken by the timer).
cpu_us() { cat /proc/$1/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum / 1000 }'; }
results_in() { cat /tmp/station/record 2>/dev/null | grep -c '"event":"result"'; }
removals_in() { cat /tmp/station/record 2>/dev/null | grep -c '"event":"removed"'; }
mkdir -p /tmp/station
"$station" "$image" --record /tmp/station/record --console "$console" >/tmp/station/out 2>/tmp/station/err &
stpid=$!
sleep 0.5
# Its CPU time alone, watching for devices, then while the four program.
idle_us=$(cpu_us $stpid)
idle_start=$(now_ms)
sleep 2
idle_us=$(( $(cpu_us $stpid) - idle_us ))
idle_ms=$(( $(now_ms) - idle_start ))
start=$(now_ms)
busy_us=$(cpu_us $stpid)
spids=
i=1
while [ $i -le 4 ]; do
  chrt -f 50 "$sim" --phys "usb-station.$i-1/input0" --payload "/tmp/station/payload$i" $device \
    --unplug-after-update 300 >"/tmp/station/sim$i" 2>&1 &
  spids="$spids $!"
  i=$((i + 1))
done
i=0
while { [ "$(results_in)" -lt 4 ] || [ "$(removals_in)" -lt 4 ]; } && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
end=$(now_ms)
busy_us=$(( $(cpu_us $stpid) - busy_us ))
kill -TERM $stpid
wait $stpid
echo $? >/tmp/station/status
for s in $spids; do kill -TERM $s 2>/dev/null; wait $s; done
echo "=== station.status"; cat /tmp/station/status
echo "=== station.cpu"; echo "$busy_us $((end - start)) $idle_us $idle_ms"
echo "=== station.out"; cat /tmp/station/out
echo "=== station.err"; cat /tmp/station/err
echo "=== station.record"; cat /tmp/station/record
echo "=== end"
