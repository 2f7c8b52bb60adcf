#!/usr/bin/env bash
# Production stations on a real kernel: korrin-hid-console --list with two
# simulated devices present, then one
# device with one console bound to its port, then four devices on four ports
# with four consoles started together, all reading one image file. Every
# device gets one clean update of its own (its payload equal to the image's,
# its console's JSON record naming its port and a good verdict), every
# console exits 0; the wall time of the four is printed next to the one's.
#
# Then the same four devices under korrin-hid-station, given no port: its
# record holds four good verdicts from four ports, and its own CPU time
# while the four consoles program is printed next to its goal.
#
#   station_test.sh --cache DIR --work DIR --console PATH --sim PATH --make-image PATH --station PATH
#
# Exit status: 0 when every check passes, 1 when one fails, 77 when the
# guest cannot be booted here (run_in_guest.sh says why) or python3 is
# missing.
set -euo pipefail
. "$(dirname "$0")/guest_common.sh"

cache= work= console= sim= make_image= station=
guest_options station_test "cache work console sim make-image station" "$@"
guest_need_python3
guest_fresh_work

# 248 blocks of 4032 bytes and a short last one.
payload_bytes=1000000
image="$work/fw_v1_2.bin"
"$make_image" "$image" --payload-bytes "$payload_bytes" --version 1.2 --seed 11 >/dev/null
tail -c +197 "$image" >"$work/expected-payload"
sha=$(sha256sum "$image" | cut -d' ' -f1)
blocks=$(( (payload_bytes + 4031) / 4032 ))

guest_run --cache "$cache" --work "$work/guest" \
  --include "$console" --include "$sim" --include "$image" --include "$here/guest/station_runs.sh" \
  --include "$station" $(command -v script >/dev/null && echo --include "$(command -v script)") \
  -- sh "$here/guest/station_runs.sh" "$console" "$sim" "$image" "$station"

check "the guest ran every run to the end" [ -f "$work/sections/end" ]

# ---- --list
listed() {  # PORT PRODUCT VERSION HOLDING
  grep -qE "^/dev/hidraw[0-9]+  port $1  vendor 0x16D0  product $2  version $3  $4\$" <(section list.text)
}
# The version number comes from a USB parent, which a uhid device has not:
# 0x0000, as the node's own attributes say.
both_listed() { listed usb-station.1-1 0x0753 0x0000 free && listed usb-station.2-1 0x0754 0x0000 free; }
check "--list: each device with its port, ids and version, free" both_listed
check "--list: exit status 0" grep -qx "status 0" <(section list.text)
check "--list --json: exit status 0" [ "$(section list.json-status)" = 0 ]
# A real JSON parser reads every line.
check "--list --json: one object per interface, as listed" python3 - "$work/sections/list.json" <<'PY'
import json, sys
items = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
ports = {i["port"]: i for i in items}
assert set(ports) == {"usb-station.1-1", "usb-station.2-1"}, ports
assert all(i["held"] is False and "holder_pid" not in i for i in items), items
assert all(i["vendor_id"] == "0x16D0" and i["node"].startswith("/dev/hidraw") for i in items), items
assert ports["usb-station.1-1"]["product_id"] == "0x0753" and ports["usb-station.2-1"]["product_id"] == "0x0754"
PY

# ---- the stations
station_ok() {  # RUN INDEX
  local run=$1 i=$2 port="usb-station.$2-1"
  local failed_before=$failures
  check "$run $i: exit status 0" [ "$(section "$run.$i.status")" = 0 ]
  check "$run $i: the device's own verdict was good, with no protocol error" \
    grep -q 'verdicts=ok protocol_errors=0 ' <(section "$run.$i.sim")
  section "$run.$i.payload-base64" | base64 -d >"$work/$run-$i-payload" 2>/dev/null || true
  check "$run $i: the device received exactly the image's payload" cmp "$work/expected-payload" "$work/$run-$i-payload"
  check "$run $i: the human log on standard error ends the update with CRC check OK" \
    grep -qx "CRC check OK" <(section "$run.$i.log")
  check "$run $i: its JSON record, read by a JSON parser, is one clean update on $port" \
    python3 - "$work/sections/$run.$i.json" "$port" "$sha" "$blocks" "$(stat -c %s "$image")" <<'PY'
import datetime, json, sys
path, port, sha, blocks, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
events = [json.loads(line) for line in open(path)]
for e in events:
    t = e["time"]
    assert t.endswith("Z"), t
    e["at"] = datetime.datetime.fromisoformat(t[:-1] + "+00:00")
    assert e["station"] == port, e
progress = [e for e in events if e["event"] == "progress"]
events = [e for e in events if e["event"] != "progress"]
names = [e["event"] for e in events]
assert names == ["attached", "versions", "transfer_started", "result", "firmware_after", "removed"], names
# Progress: the start and the end always, at most four a second between.
assert len(progress) >= 2, progress
assert progress[0]["percent"] == 0 and progress[0]["blocks_sent"] == 0, progress[0]
assert progress[-1]["percent"] == 100 and progress[-1]["blocks_sent"] == blocks, progress[-1]
assert progress[-1]["bytes_sent"] == progress[-1]["payload_bytes"] == size - 196, progress[-1]
# The console paces by its own clock; a stamp of the wall clock may be
# taken well after it when the single guest CPU is busy with the devices'
# real-time threads. Its own clock is in the figures: the time since the
# transfer's start is bytes_sent / bytes_per_s.
def since_start(e):
    return e["bytes_sent"] / e["bytes_per_s"] if e["bytes_per_s"] else 0.0
for before, after in zip(progress[:-2], progress[1:-1]):
    assert since_start(after) - since_start(before) >= 0.245, (before, after)
    assert after["blocks_sent"] >= before["blocks_sent"], (before, after)
a, v, s, r, f, gone = events
assert a["port"] == port and a["node"].startswith("/dev/hidraw") and a["vendor_id"] == "0x16D0", a
assert v["bootloader"] == "2.0" and v["firmware"] == "1.0", v
assert s["blocks"] == blocks and s["bytes"] == size, s
assert r["verdict"] == "crc_ok" and r["text"] == "CRC check OK", r
assert r["sha256"] == sha and r["bytes"] == size and r["blocks"] == blocks and r["duration_s"] > 0, r
assert r["image"].endswith("fw_v1_2.bin"), r
assert f["firmware"] == "1.2", f
assert gone["node"] == a["node"], gone
PY
  [ $failures -eq $failed_before ] || show "$run.$i.status" "$run.$i.json" "$run.$i.log" "$run.$i.sim"
}
station_ok one 1
for i in 1 2 3 4; do station_ok four "$i"; done
nodes=$(for i in 1 2 3 4; do head -1 "$work/sections/four.$i.json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["node"])'; done | sort -u | wc -l)
check "four: four different devices were attached" [ "$nodes" = 4 ]

# ---- the console's progress line
if command -v script >/dev/null; then
  check "terminal: drawn in place while the transfer runs, erased before the next log line, the log as on pipes" \
    python3 - "$work/sections" <<'PY'
import base64, re, sys
d = sys.argv[1]
read = lambda name: base64.b64decode(open(f"{d}/terminal.{name}-base64").read())
screen = read("typescript").replace(b"\r\n", b"\n")
# script(1)'s own first and last lines, around what the terminal showed.
screen = re.sub(rb"^Script started[^\n]*\n", b"", screen)
screen = re.sub(rb"\nScript done[^\n]*\n$", b"", screen)
draws = re.findall(rb"\r([^\r\n]*)\x1b\[K", screen)
bars = [x for x in draws if x]
assert any(b"usb-station.1-1  [" in x and b"/249 blocks" in x for x in bars), draws[:5]
assert any(b" 100%  249/249 blocks" in x for x in bars), bars[-3:]
# Every drawing is gone again before a log line: what is left is the log
# exactly as the pipes had it (the start line on standard error first).
left = re.sub(rb"\r[^\r\n]*\x1b\[K", b"", screen)
assert left == read("err") + read("out"), (left[-300:], read("out")[-300:])
pipes = read("err") + read("out")
assert b"\x1b[" not in pipes and b"\r" not in pipes, "no line on pipes"
PY
fi

check "station: exit status 0 after four good updates" [ "$(section station.status)" = 0 ]
check "station: its record holds four good verdicts from four distinct ports" \
  python3 - "$work/sections/station.record" <<'PY'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
good = [e for e in events if e["event"] == "result" and e["verdict"] == "crc_ok"]
assert len(good) == 4, good
assert len({e["station"] for e in good}) == 4, good
assert {e["station"] for e in good} == {"usb-station.%d-1" % i for i in range(1, 5)}, good
PY
check "station: its totals say four programmed, none failed" \
  grep -q "^programmed 4  failed 0  since " <(section station.out)
[ $failures -eq 0 ] || show station.out station.err
read -r busy_us busy_ms idle_us idle_ms <<<"$(section station.cpu)"
share() { awk -v u="${1:-0}" -v w="${2:-1}" 'BEGIN { printf "%.1f ms over %d ms = %.2f%%", u / 1000, w, u / 10 / w }'; }
echo "measure: korrin-hid-station's own CPU in the guest (qemu TCG, one CPU): while four consoles program" \
  "$(share "$busy_us" "$busy_ms") of a core (goal under 1%); watching with no device $(share "$idle_us" "$idle_ms")"
# A console bound to a port runs until it is told to stop: one that ended
# on its own (a crash while other devices came and went, say) is a fault,
# even though the station started it again.
ended=$(grep -c '"event":"console_ended"' "$work/sections/station.record" || true)
check "station: no console under it ended on its own ($(grep -o '"status":"[^"]*"' \
  "$work/sections/station.record" | sort | uniq -c | tr '\n' ' '))" [ "${ended:-0}" = 0 ]

one=$(section one.wall_ms)
four=$(section four.wall_ms)
ratio=$(awk -v a="${four:-0}" -v b="${one:-1}" 'BEGIN { printf "%.2f", a / b }')
echo "measure: four stations ${four:-?} ms, one device alone ${one:-?} ms in the same guest run: ${ratio}x (goal <= 1.3x); image $blocks blocks"
guest_finish station_test
