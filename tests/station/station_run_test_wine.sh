#!/usr/bin/env bash
# korrin-hid-station.exe under Wine against stand-in consoles
# (korrin_station_fake_console.exe) that replay recorded events: the plain
# screen, the totals, the record file appended to, a console that ends by
# itself and one that crashes, each said, counted and started again, the
# ports found through the console's --list when none is given, the end on
# Ctrl+C (Wine turns SIGINT into Ctrl+C) with every console ended, and the
# screen redrawn in place on a console (Wine's, in a tmux pane). No device
# is needed.
#
#   station_run_test_wine.sh --wine-run PATH --holder PATH --prefix DIR --station PATH
#                            --make-image PATH --fake PATH --events DIR --work DIR
#
# Waits are for the station's own output, each bounded (30 s).
set -euo pipefail
wine_run= holder= prefix= station= make_image= fake= events= work=
while [ $# -gt 0 ]; do
  case $1 in
    --wine-run) wine_run=$2; shift 2 ;;
    --holder) holder=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --station) station=$2; shift 2 ;;
    --make-image) make_image=$2; shift 2 ;;
    --fake) fake=$2; shift 2 ;;
    --events) events=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "station_run_test_wine: unknown argument $1" >&2; exit 2 ;;
  esac
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Makes the prefix, starts the wine server and holds the desktop.
"$wine_run" --hold "$holder" "$prefix" "$make_image" fw.bin --payload-bytes 1000000 --version 1.2 --seed 11 >/dev/null
export WINEPREFIX
WINEPREFIX=$(readlink -f "$prefix")
export WINEDEBUG=-all
# Windows' name of a file here, through Wine's drive Z: (the root).
windows_name() { local name=$1; printf 'Z:%s' "${name//\//\\}"; }
console=$(windows_name "$fake")

failures=0
check() {  # DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# Up to 30 s for COMMAND to succeed.
wait_for() {
  local i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -ge 600 ] && return 1
    sleep 0.05
  done
}
lines_at_least() { [ "$(wc -l <"$1")" -ge "$2" ]; }
# Ctrl+C, then the station's end, bounded; its exit status in $status.
interrupt() {
  kill -INT "$1"
  local i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 600 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  kill -KILL "$1" 2>/dev/null || true
  status=0
  wait "$1" || status=$?
}
# The stand-in consoles are Wine processes whose command line starts with
# this build's stand-in (another build's run of this test may be going on).
consoles_left() { pgrep -f -- "^Z:$fake --port" >/dev/null; }

# ---- three ports: a clean update; a negative verdict; on the third a clean
# update, then its console ends (status 3), and started again it sees a
# device unplugged in the middle of its transfer, and crashes.
fake1=$work/fake1
mkdir -p "$fake1"
cp "$events/clean.jsonl" "$fake1/p1.1"
cp "$events/crc_failed.jsonl" "$fake1/p2.1"
{ cat "$events/clean.jsonl"; echo '!say korrin-hid-console: something it said last'; echo '!exit 3'; } >"$fake1/p3.1"
{ cat "$events/unplugged.jsonl"; echo '!crash'; } >"$fake1/p3.2"
echo '{"earlier":"line"}' >record.jsonl

FAKE_CONSOLE_DIR=$(windows_name "$fake1") wine "$station" fw.bin --port p1 --port p2 --port p3 --record record.jsonl \
  --console "$console" >out1 2>err1 </dev/null &
pid=$!
# 9 + 8 + 9 + 7 events of the consoles and the station's two notes of an end.
check "first run: every event reaches the record" wait_for lines_at_least record.jsonl 36
check "first run: the crash is said, and the console started again" \
  wait_for grep -qxF "p3: the console ended unexpectedly (status 0xC0000005); starting it again" out1
check "first run: the third console was started three times" wait_for grep -qx 3 "$fake1/p3.runs"
interrupt $pid
check "first run: exit status 1 after a failed update (got $status)" [ $status = 1 ]
check "first run: the start line names the image and the ports" \
  grep -qx "korrin-hid-station: image fw.bin, version 1.2, 249 blocks; ports p1, p2, p3" out1
for line in "p1  CRC check OK, firmware 1.2" "p1  removed; last: CRC check OK, firmware 1.2" \
  "p2  failed: CRC check failed" "p2  removed; last: failed: CRC check failed" \
  "p3: the console ended unexpectedly (status 3; it said: korrin-hid-console: something it said last); starting it again" \
  "p3  console ended unexpectedly (status 3), started again" \
  "p3  removed; last: failed: Update firmware failed"; do
  check "first run: the plain screen says \"$line\"" grep -qxF -- "$line" out1
done
check "first run: a plain screen prints a port's line only when its phase changes" \
  [ "$(grep -c "^p1  programming \[\.\{20\}\]   0%  0/249 blocks" out1)" = 1 ]
# Wine delivers no Ctrl+Break to a process group: the station says so and
# ends each console at once.
check "first run: each console that could not be asked is said" \
  [ "$(grep -c ": the console could not be asked to end between two reports; it was ended at once" out1)" = 3 ]
check "first run: the last line is the totals" \
  grep -qE "^programmed 2  failed 2  since [0-9-]+ [0-9:]+ \([0-9:]+\)  (--|[0-9]+) per hour  consoles ended unexpectedly 2\$" \
  <(tail -1 out1)
check "first run: no console is left running" wait_for eval '! consoles_left'
check "first run: nothing on standard error" [ ! -s err1 ]
check "record: what it held is kept, first" grep -qx '{"earlier":"line"}' <(head -1 record.jsonl)
check "record: every line after it is a JSON event naming its port" python3 - record.jsonl <<'PY'
import collections, json, sys
lines = open(sys.argv[1], newline="").read().split("\n")
assert lines[-1] == "" and not any("\r" in l for l in lines), "lines end in a bare newline"
events = [json.loads(l) for l in lines[1:-1]]
verdicts = collections.Counter((e["station"], e["verdict"]) for e in events if e["event"] == "result")
assert verdicts == {("p1", "crc_ok"): 1, ("p2", "crc_failed"): 1, ("p3", "crc_ok"): 1, ("p3", "update_failed"): 1}, verdicts
ended = [e for e in events if e["event"] == "console_ended"]
assert [(e["station"], e["status"]) for e in ended] == [("p3", "status 3"), ("p3", "status 0xC0000005")], ended
assert ended[0]["last_error"] == "korrin-hid-console: something it said last", ended
assert all(e["time"].endswith("Z") and len(e["time"]) == 24 for e in ended), ended
PY

# ---- no port given: the console's --list names them; a clean update on
# one, nothing on the other; Ctrl+C: exit 0; the record is appended to.
fake2=$work/fake2
mkdir -p "$fake2"
cat >"$fake2/list" <<'JSON'
{"held":false,"node":"\\\\?\\hid#vid_16d0&pid_0fe0#1","port":"q2","product_id":"0x0FE0","vendor_id":"0x16D0","version_number":"0x0100"}
{"held":false,"node":"\\\\?\\hid#vid_16d0&pid_0fe0#2","port":"q1","product_id":"0x0FE0","vendor_id":"0x16D0","version_number":"0x0100"}
JSON
cp "$events/clean.jsonl" "$fake2/q1.1"
before=$(wc -l <record.jsonl)
FAKE_CONSOLE_DIR=$(windows_name "$fake2") wine "$station" fw.bin --record record.jsonl --console "$console" \
  >out2 2>err2 </dev/null &
pid=$!
check "second run: the update on the listed port is shown" wait_for grep -q "^q1  removed; last: CRC check OK" out2
check "second run: the other listed port waits" wait_for grep -qx "q2  waiting" out2
interrupt $pid
check "second run: exit status 0 when no update failed (got $status)" [ $status = 0 ]
check "second run: it watched every port" \
  grep -qx "korrin-hid-station: image fw.bin, version 1.2, 249 blocks; watching for devices of vendor 0x16D0 on every port" out2
check "second run: the totals" grep -qE "^programmed 1  failed 0  since " <(tail -1 out2)
check "second run: the record grew by its 9 events, the first run's kept" [ "$(wc -l <record.jsonl)" = $((before + 9)) ]
check "second run: no console is left running" wait_for eval '! consoles_left'

# ---- on a console: Wine gives a program in a terminal a console of its
# own, drawn into the terminal; tmux keeps the terminal's screen to read.
fake3=$work/fake3
mkdir -p "$fake3"
cp "$events/clean.jsonl" "$fake3/p1.1"
{ head -5 "$events/crc_failed.jsonl"; echo '!exit 4'; } >"$fake3/p2.1"
tmux_() { tmux -S "$work/tmux.socket" "$@"; }
screen() { tmux_ capture-pane -p -t station | sed -e 's/ *$//' -e '/^$/d'; }
shows() { screen | grep -qE -- "$1"; }
tmux_ -u new-session -d -s station -x 100 -y 14 \
  "FAKE_CONSOLE_DIR='$(windows_name "$fake3")' wine '$station' fw.bin --port p2 --port p1 --console '$console' 2>err3; \
   echo \$? >status3; sleep 600"
check "console: the update is shown" wait_for shows "^p1  removed; last: CRC check OK, firmware 1.2\$"
check "console: the restart is said" wait_for shows "^p2: the console ended unexpectedly \(status 4\); starting it again\$"
# The block is redrawn where it stands: each port once, the totals once,
# below the start line and the notes, and the time in it goes on.
check "console: the screen holds the start line, the note, each port and the totals once, in that order" \
  wait_for eval '[ "$(screen | cut -c1-22)" = "$(printf "%s\n" "korrin-hid-station: im" "p2: the console ended " \
    "p1  removed; last: CRC" "p2  console ended unex" "programmed 1  failed 1")" ]'
first=$(screen | grep "^programmed")
check "console: the totals line is redrawn as time passes" wait_for eval '[ "$(screen | grep "^programmed")" != "$first" ]'
tmux_ send-keys -t station C-c
check "console: Ctrl+C at the console ends the station" wait_for test -s status3
check "console: exit status 1, an update failed (got $(cat status3 2>/dev/null))" grep -qx 1 status3
check "console: the last screen has each port stopped and the totals" \
  wait_for eval 'screen | tail -3 | cut -c1-40 | tr "\n" "|" | grep -qx "p1  stopped; last: CRC check OK, firmwar|p2  stopped; last: failed: its console e|programmed 1  failed 1  since [0-9-]*|"'
check "console: nothing on standard error" [ ! -s err3 ]
tmux_ kill-server 2>/dev/null || true

if [ $failures -eq 0 ]; then
  echo "all station checks passed"
else
  echo "$failures station checks failed"
  for f in out1 err1 out2 err2 err3; do echo "--- $f"; cat $f; done
  exit 1
fi
