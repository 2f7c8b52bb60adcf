#!/usr/bin/env bash
# korrin-hid-station's own CPU time while four consoles program, on this
# machine: four stand-in consoles (tests/station/fake_console.sh) replay a
# recorded update with the progress events a console writes on a full-speed
# bus (four a second, the largest image's 1041 blocks at 64 ms each), and
# the station's threads' time on a CPU is read from the scheduler's exact
# account over SECONDS seconds of it. Printed next to the goal.
#
#   bench/station_cpu.sh BUILD_DIR [SECONDS] [--terminal]     (default 20 s)
#
# --terminal: the station's screen on a terminal (through script(1)), redrawn
# in place, instead of plain lines into a file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
seconds=${2:-20}
terminal=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FAKE_CONSOLE_DIR=$work
"$build/tools/korrin-make-image" "$work/fw.bin" --payload-bytes 4197311 --version 1.2 --seed 5 >/dev/null
python3 - "$here/../tests/station/events/clean.jsonl" "$work" <<'PY'
import json, sys
events = open(sys.argv[1]).read().splitlines()
start = json.loads(events[3])
for port in ("p1", "p2", "p3", "p4"):
    with open(f"{sys.argv[2]}/{port}.1", "w") as out:
        out.write("\n".join(events[:3]) + "\n")
        # 1041 blocks at 64 ms: 66.6 s, an event every 250 ms.
        for i in range(267):
            sent = min(1041, round(i * 0.25 / 0.064))
            e = dict(start, blocks=1041, blocks_sent=sent, bytes_sent=min(4197311, sent * 4032),
                     payload_bytes=4197311, percent=100 * max(0, sent - 1) // 1040, bytes_per_s=63000)
            out.write(json.dumps(e) + "\n!pause 0.25\n")
PY
command=("$build/src/station/korrin-hid-station" "$work/fw.bin" --port p1 --port p2 --port p3 --port p4
  --record "$work/record.jsonl" --console "$here/../tests/station/fake_console.sh")
if [ "$terminal" = --terminal ]; then
  script -qfec "echo \$\$ >$work/pid; exec ${command[*]}" "$work/out" >/dev/null 2>&1 </dev/null &
  for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
  pid=$(cat "$work/pid")
else
  "${command[@]}" >"$work/out" 2>&1 &
  pid=$!
fi
cpu_us() { cat /proc/$pid/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum / 1000 }'; }
sleep 2
before=$(cpu_us)
start=$(date +%s%N)
sleep "$seconds"
used=$(( $(cpu_us) - before ))
wall=$(( ($(date +%s%N) - start) / 1000 ))
events=$(grep -c '"progress"' "$work/record.jsonl")
kill -TERM $pid
wait || true
awk -v u="$used" -v w="$wall" -v e="$events" -v how="${terminal:+screen on a terminal}" 'BEGIN {
  printf "station CPU while four consoles program (%s): %.1f ms over %.1f s = %.3f%% of a core (goal under 1%%); %d progress events recorded\n", how == "" ? "plain lines" : how, u / 1000, w / 1e6, 100 * u / w, e }'
