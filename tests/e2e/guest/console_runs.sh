#!/bin/sh
# Inside the guest: korrin-hid-console against korrin-sim-uhid, five times.
#   console_runs.sh CONSOLE SIM IMAGE LARGE-IMAGE [LOOP LARGEST-IMAGE]
# complete     the device is programmed, then unplugs itself once it has
#              answered the last version request
# unplugged    the device goes when the 10th data frame arrives
# refused      the device takes the whole image and answers the CRC check
#              with a failed verdict
# interrupted  SIGTERM reaches the program while it sends the large image
# fulldisk     standard output is /dev/full: the first log line cannot be
#              written
# shared       two consoles started together against one device: the one
#              that opens it first programs it, the other leaves it alone
# bench        with a loop program: the largest image through the console
#              and through the loop, three times each
# Everything the host checks is written here in sections: "=== NAME" then
# the section's lines.
console=$1 sim=$2 image=$3 large_image=$4 loop=${5:-} largest_image=${6:-}

run() {  # NAME IMAGE interrupt|wait|full CONSOLE-ARGS -- SIM-ARGS
  name=$1 run_image=$2 mode=$3
  shift 3
  dir=/tmp/$name
  mkdir -p "$dir"
  cargs=
  while [ "$1" != -- ]; do cargs="$cargs $1"; shift; done
  shift
  # The program is waiting when the device comes, as on a production line.
  log="$dir/log"
  [ "$mode" = full ] && log=/dev/full
  : >"$dir/log"
  timeout 120 "$console" "$run_image" $cargs >"$log" 2>"$dir/console.err" &
  cpid=$!
  sleep 0.3
  # The device itself sends SIGTERM when the 10th data frame arrives: a
  # signal sent after a sleep could land after the last frame on a slow
  # guest. timeout(1) passes it on to the program.
  [ "$mode" = interrupt ] && set -- "$@" --terminate-at-data 10 $cpid
  chrt -f 50 "$sim" --payload "$dir/payload" "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
  spid=$!
  wait $cpid
  cstatus=$?
  # Runs whose device stays plugged in end it here.
  kill -TERM $spid 2>/dev/null
  wait $spid
  echo "=== $name.log"; cat "$dir/log"
  echo "=== $name.status"; echo "$cstatus"
  echo "=== $name.console-stderr"; cat "$dir/console.err"
  echo "=== $name.sim"; cat "$dir/sim.out" "$dir/sim.err"
  echo "=== $name.payload-base64"; base64 "$dir/payload"
}

# Ended: gone, or a zombie not yet waited for (busybox's kill -0 cannot
# tell).
ended() {
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

shared() {  # IMAGE: two consoles, one device that unplugs itself after its update
  dir=/tmp/shared
  mkdir -p "$dir"
  # No timeout(1) in between: the "in use" line names the holder's pid.
  "$console" "$1" --count 1 >"$dir/log.a" 2>"$dir/err.a" &
  apid=$!
  "$console" "$1" --count 1 >"$dir/log.b" 2>"$dir/err.b" &
  bpid=$!
  sleep 0.3
  chrt -f 50 "$sim" --payload "$dir/payload" $device --unplug-after-update 1000 >"$dir/sim.out" 2>"$dir/sim.err" &
  spid=$!
  # The console that programs the device ends after its removal; the other
  # waits for a device of its own until it is told to stop.
  i=0
  while ! ended $apid && ! ended $bpid && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
  kill -TERM $apid $bpid $spid 2>/dev/null
  wait $spid
  wait $apid; astatus=$?
  wait $bpid; bstatus=$?
  echo "=== shared.pids"; echo "$apid $bpid"
  for c in a b; do
    echo "=== shared.log.$c"; cat "$dir/log.$c"
    echo "=== shared.err.$c"; cat "$dir/err.$c"
  done
  echo "=== shared.status"; echo "$astatus $bstatus"
  echo "=== shared.sim"; cat "$dir/sim.out" "$dir/sim.err"
  echo "=== shared.payload-base64"; base64 "$dir/payload"
}

# The largest image: the console, then a minimal loop writing the reports
# the device recorded to a fresh device, three rounds; the device times each
# from its first to its last data frame.
bench() {  # LOOP IMAGE
  for r in 1 2 3; do
    dir=/tmp/bench$r
    mkdir -p "$dir"
    timeout 120 "$console" "$2" --count 1 >"$dir/log" 2>"$dir/err" &
    cpid=$!
    sleep 0.3
    chrt -f 50 "$sim" $device --unplug-after-update 300 --capture "$dir/capture" >"$dir/sim.out" 2>"$dir/sim.err" &
    spid=$!
    wait $cpid
    echo $? >"$dir/status"
    wait $spid
    grep '^out ' "$dir/capture" >"$dir/replay"
    rm "$dir/capture"
    chrt -f 50 "$sim" $device >"$dir/loop-sim.out" 2>"$dir/loop-sim.err" &
    spid=$!
    i=0
    while ! ls /dev/hidraw* >/dev/null 2>&1 && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
    "$1" "$(ls /dev/hidraw* | head -n 1)" "$dir/replay" >"$dir/loop" 2>&1
    echo $? >"$dir/loop-status"
    # The device takes what the kernel still holds for it before it goes.
    kill -TERM $spid; wait $spid
    for f in status sim loop loop-status loop-sim; do
      echo "=== bench$r.$f"; cat "$dir/$f" "$dir/$f.out" "$dir/$f.err" 2>/dev/null
    done
  done
}

device="--bootloader 2.0 --firmware 1.0"
run complete "$image" wait --count 1 -- $device --unplug-after-update 1000
run unplugged "$image" wait --count 1 -- $device --unplug-at-data 10
run refused "$image" wait --count 1 -- $device --negative-verdict --unplug-after-update 1000
run interrupted "$large_image" interrupt -- $device
run fulldisk "$image" full --count 1 -- $device --unplug-after-update 1000
shared "$image"
[ -n "$loop" ] && bench "$loop" "$largest_image"
echo "=== end"
