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
#
# BUILD_DIR a Windows build (build/windows): korrin-hid-station.exe under
# Wine with the stand-in korrin_station_fake_console.exe, and with
# --terminal on Wine's console in a tmux pane. The station's own figure is
# its Wine process's; the wine server's, which serves every program of the
# prefix (the consoles too), is printed beside it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
seconds=${2:-20}
terminal=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FAKE_CONSOLE_DIR=$work
windows=
if [ -e "$build/src/station/korrin-hid-station.exe" ]; then
  windows=1
  export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
  # Makes the prefix when missing and starts the wine server.
  "$here/../cmake/wine-run" "$WINEPREFIX" "$build/tools/korrin-make-image.exe" "Z:$work/fw.bin" \
    --payload-bytes 4197311 --version 1.2 --seed 5 >/dev/null
  FAKE_CONSOLE_DIR="Z:${work//\//\\}"
else
  "$build/tools/korrin-make-image" "$work/fw.bin" --payload-bytes 4197311 --version 1.2 --seed 5 >/dev/null
fi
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
[ -n "$windows" ] && command=(wine "$build/src/station/korrin-hid-station.exe" "Z:$work/fw.bin" --port p1 --port p2
  --port p3 --port p4 --record "Z:$work/record.jsonl" --console "Z:$build/tests/station/korrin_station_fake_console.exe")
if [ -n "$windows" ] && [ "$terminal" = --terminal ]; then
  tmux -S "$work/tmux" new-session -d -x 120 -y 10 "echo \$\$ >$work/pid; exec ${command[*]}"
  for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
  pid=$(cat "$work/pid")
elif [ "$terminal" = --terminal ]; then
  script -qfec "echo \$\$ >$work/pid; exec ${command[*]}" "$work/out" >/dev/null 2>&1 </dev/null &
  for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
  pid=$(cat "$work/pid")
else
  "${command[@]}" >"$work/out" 2>&1 &
  pid=$!
fi
cpu_us() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum / 1000 }'; }
# The wine server of this prefix works in a folder named after the
# prefix's device and inode numbers.
server=
if [ -n "$windows" ]; then
  id=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  for dir in /proc/[0-9]*; do
    case $(cat "$dir/comm" 2>/dev/null) in
      wineserver*) [ "$(basename "$(readlink "$dir/cwd" 2>/dev/null)")" = "$id" ] && server=${dir#/proc/} ;;
    esac
  done
fi
sleep 2
before=$(cpu_us $pid)
[ -n "$server" ] && server_before=$(cpu_us $server)
start=$(date +%s%N)
sleep "$seconds"
used=$(( $(cpu_us $pid) - before ))
wall=$(( ($(date +%s%N) - start) / 1000 ))
[ -n "$server" ] && server_used=$(( $(cpu_us $server) - server_before ))
events=$(grep -c '"progress"' "$work/record.jsonl")
# A Windows station takes Ctrl+C, which Wine makes of SIGINT.
signal=TERM
[ -n "$windows" ] && signal=INT
kill -$signal $pid
for _ in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
[ -n "$windows" ] && [ "$terminal" = --terminal ] && tmux -S "$work/tmux" kill-server 2>/dev/null || true
wait || true
awk -v u="$used" -v w="$wall" -v e="$events" -v how="${terminal:+screen on a terminal}" 'BEGIN {
  printf "station CPU while four consoles program (%s): %.1f ms over %.1f s = %.3f%% of a core (goal under 1%%); %d progress events recorded\n", how == "" ? "plain lines" : how, u / 1000, w / 1e6, 100 * u / w, e }'
if [ -n "$server" ]; then
  awk -v u="$server_used" -v w="$wall" 'BEGIN {
    printf "the wine server meanwhile, for the station and the four consoles: %.1f ms = %.3f%% of a core\n", u / 1000, 100 * u / w }'
fi
