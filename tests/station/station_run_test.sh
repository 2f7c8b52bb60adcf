#!/usr/bin/env bash
# korrin-hid-station against stand-in consoles (fake_console.sh) that replay
# recorded events: the plain screen, the totals, the record file, a console
# that ends by itself and is started again, and the end on SIGTERM and
# SIGINT with every console asked to stop. No device is needed.
#
#   station_run_test.sh --station PATH --make-image PATH --fake PATH --events DIR --work DIR
#
# Waits are for the station's own output, each bounded (20 s).
set -euo pipefail
station= make_image= fake= events= work=
while [ $# -gt 0 ]; do
  case $1 in
    --station) station=$2; shift 2 ;;
    --make-image) make_image=$2; shift 2 ;;
    --fake) fake=$2; shift 2 ;;
    --events) events=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "station_run_test: unknown argument $1" >&2; exit 2 ;;
  esac
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$make_image" fw.bin --payload-bytes 1000000 --version 1.2 --seed 11 >/dev/null

failures=0
check() {  # DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# Up to 20 s for COMMAND to succeed.
wait_for() {
  local i=0
  until "$@"; do
    i=$((i + 1))
    [ $i -ge 400 ] && return 1
    sleep 0.05
  done
}
count() { grep -c -- "$1" "$2" 2>/dev/null || true; }
lines_at_least() { [ "$(wc -l <"$1")" -ge "$2" ]; }
holds() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

# ---- three ports: a clean update; a negative verdict; on the third a clean
# update, then its console ends (status 3), and started again it sees a
# device unplugged in the middle of its transfer.
export FAKE_CONSOLE_DIR=$work/fake1
mkdir -p "$FAKE_CONSOLE_DIR"
cp "$events/clean.jsonl" "$FAKE_CONSOLE_DIR/p1.1"
cp "$events/crc_failed.jsonl" "$FAKE_CONSOLE_DIR/p2.1"
{ cat "$events/clean.jsonl"; echo '!say korrin-hid-console: something it said last'; echo '!exit 3'; } >"$FAKE_CONSOLE_DIR/p3.1"
cp "$events/unplugged.jsonl" "$FAKE_CONSOLE_DIR/p3.2"
echo '{"earlier":"line"}' >record.jsonl

# Given out of order: the screen stands in the order of the ports' names.
"$station" fw.bin --port p2 --port p1 --port p3 --record record.jsonl --console "$fake" >out1 2>err1 &
pid=$!
# 9 + 8 + 9 + 7 events of the consoles and the station's note of the end.
check "first run: every event reaches the record" wait_for lines_at_least record.jsonl 35
check "first run: the restarted console's events are shown" wait_for grep -q "^p3  removed; last: failed: Update firmware failed" out1
kill -TERM $pid
status=0
wait $pid || status=$?
check "first run: exit status 1 after a failed update (got $status)" [ $status = 1 ]
check "first run: every console was asked to stop" \
  test "$(cat "$FAKE_CONSOLE_DIR"/p{1,2,3}.stopped 2>/dev/null | sort | tr '\n' ' ')" = "TERM TERM TERM "
check "first run: the third console was started twice" [ "$(cat "$FAKE_CONSOLE_DIR/p3.runs")" = 2 ]
check "first run: the start line names the image and the ports" \
  grep -qx "korrin-hid-station: image fw.bin, version 1.2, 249 blocks; ports p2, p1, p3" out1
for line in "p1  CRC check OK, firmware 1.2" "p1  removed; last: CRC check OK, firmware 1.2" \
  "p2  failed: CRC check failed" "p2  removed; last: failed: CRC check failed" \
  "p3: the console ended unexpectedly (status 3; it said: korrin-hid-console: something it said last); starting it again" \
  "p3  console ended unexpectedly (status 3), started again" \
  "p3  removed; last: failed: Update firmware failed"; do
  check "first run: the plain screen says \"$line\"" grep -qxF -- "$line" out1
done
check "first run: a plain screen prints a port's line only when its phase changes, each change" \
  [ "$(count "^p1  programming \[\.\{20\}\]   0%  0/249 blocks" out1)" = 1 ]
check "first run: the last line is the totals" \
  grep -qE "^programmed 2  failed 2  since [0-9-]+ [0-9:]+ \(0:00:[0-9]{2}\)  -- per hour  consoles ended unexpectedly 1\$" \
  <(tail -1 out1)
check "first run: nothing on standard error" [ ! -s err1 ]
check "record: what it held is kept, first" grep -qx '{"earlier":"line"}' <(head -1 record.jsonl)
check "record: every line after it is a JSON event naming its port" python3 - record.jsonl <<'PY'
import collections, json, sys
lines = open(sys.argv[1]).read().splitlines()[1:]
events = [json.loads(l) for l in lines]
by_port = collections.defaultdict(list)
for e in events:
    assert e["station"] in ("p1", "p2", "p3"), e
    by_port[e["station"]].append(e["event"])
verdicts = collections.Counter((e["station"], e["verdict"]) for e in events if e["event"] == "result")
assert verdicts == {("p1", "crc_ok"): 1, ("p2", "crc_failed"): 1, ("p3", "crc_ok"): 1, ("p3", "update_failed"): 1}, verdicts
ended = [e for e in events if e["event"] == "console_ended"]
assert len(ended) == 1 and ended[0]["station"] == "p3" and ended[0]["status"] == "status 3", ended
assert ended[0]["last_error"] == "korrin-hid-console: something it said last", ended
assert by_port["p3"].index("console_ended") == 9, by_port["p3"]
PY

# ---- one port, a clean update, Ctrl+C: exit 0; the record is appended to.
export FAKE_CONSOLE_DIR=$work/fake2
mkdir -p "$FAKE_CONSOLE_DIR"
cp "$events/clean.jsonl" "$FAKE_CONSOLE_DIR/p1.1"
before=$(wc -l <record.jsonl)
"$station" fw.bin --port p1 --record record.jsonl --console "$fake" >out2 2>err2 &
pid=$!
check "second run: the update is shown" wait_for grep -q "^p1  removed; last: CRC check OK" out2
kill -INT $pid
status=0
wait $pid || status=$?
check "second run: exit status 0 when no update failed (got $status)" [ $status = 0 ]
check "second run: its console was stopped" grep -qx TERM "$FAKE_CONSOLE_DIR/p1.stopped"
check "second run: the totals" grep -qE "^programmed 1  failed 0  since " <(tail -1 out2)
check "second run: the record grew by its 9 events, the first run's kept" \
  [ "$(wc -l <record.jsonl)" = $((before + 9)) ]

# ---- a console killed in the middle of a transfer, then stopped: the
# update failed; on a terminal the screen is redrawn in place.
export FAKE_CONSOLE_DIR=$work/fake3
mkdir -p "$FAKE_CONSOLE_DIR"
{ cat "$events/console_dies.jsonl"; echo '!kill'; } >"$FAKE_CONSOLE_DIR/p1.1"
if command -v script >/dev/null; then
  script -qfec "echo \$\$ >station.pid; exec $station fw.bin --port p1 --console $fake" out3 >/dev/null 2>&1 </dev/null &
  pid=$!
  check "terminal: the second console is started" wait_for holds "$FAKE_CONSOLE_DIR/p1.runs" 2
  check "terminal: the restart is said" wait_for grep -q "killed by signal 9" out3
  kill -TERM "$(cat station.pid)"
  status=0
  wait $pid || status=$?
  check "terminal: exit status 1, the killed transfer failed (got $status)" [ $status = 1 ]
  check "terminal: the screen goes back up to redraw in place" grep -q $'\x1b\\[2F' out3
  check "terminal: the totals" grep -q "programmed 0  failed 1  since" out3
else
  echo "skipped: the terminal case (no script command)"
fi

[ $failures -eq 0 ] && echo "all station checks passed" || { echo "$failures station checks failed"; for f in out1 err1 out2 err2; do echo "--- $f"; cat $f; done; exit 1; }
