#!/usr/bin/env bash
# The programs against the simulated bootloader as a real USB device: a
# FunctionFS gadget on dummy_hcd in the guest, so that usbcore, usbhid and
# hidraw sit between them, with packets, flow control, version numbers,
# serials, physical ports and USB disconnects. One guest boot serves every
# case (guest/usb_runs.sh says which); the checks are made here.
#
#   usb_test.sh --cache DIR --work DIR --console PATH --sim PATH --loop PATH
#               --make-image PATH --sim-program PATH [--window PATH]
#               [--full-speed-largest] [--smp N]
#
# Prints, each next to its reference from the same run: four stations against
# one at full speed held to the physical rate, and the large image at high
# speed through the console against a minimal write loop. With
# --full-speed-largest it also times the large image at full speed held to
# the physical rate (some 80 s more).
#
# Exit status: 0 when every check passes, 1 when one fails, 77 when the
# guest cannot be booted here (run_in_guest.sh says why) or python3 is
# missing.
set -euo pipefail
. "$(dirname "$0")/guest_common.sh"

cache= work= console= sim= loop= make_image= sim_program= window=- full_speed_largest= smp=1
guest_options usb_test "cache work console sim loop make-image sim-program window +full-speed-largest smp" "$@"
guest_need_python3
guest_fresh_work
# The guest has the programs at the same paths, so they must be absolute.
for v in console sim loop make_image sim_program; do printf -v "$v" '%s' "$(realpath "${!v}")"; done
[ "$window" = - ] || window=$(realpath "$window")

# 62 blocks of 4032 bytes and a short last one.
payload_bytes=250000
image="$work/fw_v1_2.bin"
"$make_image" "$image" --payload-bytes "$payload_bytes" --version 1.2 --seed 7 >/dev/null
blocks=$(( (payload_bytes + 4031) / 4032 ))
payload_sha=$(tail -c +197 "$image" | sha256sum | cut -d' ' -f1)
nine_blocks_sha=$(head -c $((196 + 9 * 4032)) "$image" | tail -c +197 | sha256sum | cut -d" " -f1)
# The largest image there is: 1041 blocks.
large_image="$work/fw_v1_3.bin"
"$make_image" "$large_image" --payload-bytes 4197115 --version 1.3 --seed 8 >/dev/null
# The data frames the programmer makes for the image, recorded by the
# in-process simulated device: what every USB device must have received.
"$sim_program" "$image" --capture "$work/reference.capture" >/dev/null
frames_ref="$(grep -c '^out 02' "$work/reference.capture") $(grep '^out 02' "$work/reference.capture" | sha256sum | cut -d' ' -f1)"

includes=(--include "$console" --include "$sim" --include "$loop" --include "$image" --include "$large_image"
          --include "$here/guest/usb_runs.sh")
if [ "$window" != - ]; then
  includes+=(--include "$window")
  # The offscreen platform is a plugin that Qt loads by name.
  plugin=$(find /usr/lib -path '*qt6/plugins/platforms/libqoffscreen.so' 2>/dev/null | head -n 1)
  [ -n "$plugin" ] && includes+=(--include "$plugin")
fi

guest_run --cache "$cache" --work "$work/guest" --usb 4 --smp "$smp" --timeout 900 --memory 768 "${includes[@]}" \
  -- sh "$here/guest/usb_runs.sh" "$console" "$sim" "$loop" "$image" "$large_image" "$window" "$full_speed_largest"

check "the guest ran every run to the end" [ -f "$work/sections/end" ]

write_expected_log "$work/expected-log"
verdicts() { grep -q "verdicts=$2 protocol_errors=0 " <(section "$1"); }
payload_is() { [ "$(section "$1.payload-sha256" | head -n 1)" = "$2" ]; }
frames_are() { [ "$(section "$1.data-frames" | tr '\n' ' ' | sed 's/ $//')" = "$frames_ref" ]; }

# ---- a whole update at each speed
attached_as() {  # RUN PORT VERSION: the console's record of the attach names the device's own version number
  python3 - "$work/sections/$1.json" "$2" "$3" <<'PY'
import json, sys
path, port, version = sys.argv[1:]
attached = [e for e in map(json.loads, open(path)) if e["event"] == "attached"]
assert len(attached) == 1, attached
a = attached[0]
assert a["port"] == port and a["vendor_id"] == "0x16D0" and a["version_number"] == version, a
PY
}
set -- high usb-dummy_hcd.0-1 0x0123 full usb-dummy_hcd.1-1 0x0124
while [ $# -gt 0 ]; do
  run=$1 port=$2 version=$3
  shift 3
  before=$failures
  check "$run: the whole log, line for line, after the start line" \
    diff -u "$work/expected-log" <(section $run.log | tail -n +2)
  check "$run: the attach names the device's own version number $version and its port $port" \
    attached_as $run $port $version
  check "$run: exit status 0" [ "$(section $run.status)" = 0 ]
  check "$run: the device's own verdict was good, with no protocol error" verdicts $run.sim ok
  check "$run: the device's record holds every data frame the programmer makes, in order, byte for byte" \
    frames_are $run.sim
  check "$run: the device received exactly the image's payload" payload_is $run.sim "$payload_sha"
  [ $failures -eq $before ] || show $run.log $run.json $run.status $run.sim $run.sim.data-frames
done

# ---- a device whose input report is 64 bytes: the same update
before=$failures
check "short: the whole log, line for line, read from 64-byte answers" diff -u "$work/expected-log" <(section short.log)
check "short: exit status 0" [ "$(section short.status)" = 0 ]
check "short: the device's verdict was good and it got the whole payload" \
  eval "verdicts short.sim ok && payload_is short.sim $payload_sha"
[ $failures -eq $before ] || show short.log short.err short.status short.sim

# ---- pulled out in the middle
before=$failures
mapfile -t lines < <(section unplugged.log)
attach_lines() {  # FIRST: the attach block starts at line FIRST
  local f=$1
  [ "${lines[f]:-}" = "$stars" ] && [ "${lines[f + 1]:-}" = "The device has been attached." ] &&
    [ "${lines[f + 2]:-}" = "Vantorel Systems product detected" ] && [ "${lines[f + 3]:-}" = "Bootloader Version: 2.0" ] &&
    [ "${lines[f + 4]:-}" = "Firmware Version: 1.0" ]
}
failed_block() {  # FIRST: attach, the failure once, the removal, the star line
  local f=$1
  attach_lines "$f" && [ "${lines[f + 5]:-}" = "Update firmware failed" ] &&
    [ "${lines[f + 6]:-}" = "The device has been removed." ] && [ "${lines[f + 7]:-}" = "$stars" ]
}
check "unplugged: attach, the failure once, then the removal, and nothing more" \
  eval 'failed_block 0 && [ ${#lines[@]} -eq 8 ]'
check "unplugged: exit status 1" [ "$(section unplugged.status)" = 1 ]
check "unplugged: the device saw 9 whole data frames" grep -q 'data_frames=9 ' <(section unplugged.sim)
check "unplugged: what it received is the image's first 9 blocks" payload_is unplugged.sim "$nine_blocks_sha"
[ $failures -eq $before ] || show unplugged.log unplugged.status unplugged.err unplugged.sim

# ---- pulled out after, plugged in again: a new attach and a second update
before=$failures
check "replug: two whole updates, each its own attach" diff -u <(cat "$work/expected-log" "$work/expected-log") <(section replug.log)
check "replug: exit status 0" [ "$(section replug.status)" = 0 ]
for n in 1 2; do
  check "replug: device $n had a good verdict and the whole payload" \
    eval "verdicts replug.sim$n ok && payload_is replug.sim$n $payload_sha"
done
[ $failures -eq $before ] || show replug.log replug.status replug.err replug.sim1 replug.sim2

# ---- one report every 50 ms, every answer a second late
before=$failures
check "slow: the whole log, line for line, CRC check OK" diff -u "$work/expected-log" <(section slow.log)
check "slow: exit status 0" [ "$(section slow.status)" = 0 ]
check "slow: the device's verdict was good and it got the whole payload" \
  eval "verdicts slow.sim ok && payload_is slow.sim $payload_sha"
[ $failures -eq $before ] || show slow.log slow.status slow.err slow.sim

# ---- a device that stops taking reports for longer than the write timeout
before=$failures
mapfile -t lines < <(section stalled.log)
check "stalled: the failure is said between the stalled device's star lines" failed_block 0
check "stalled: the next device is programmed normally" \
  diff -u "$work/expected-log" <(printf '%s\n' "${lines[@]:8}")
check "stalled: exit status 1 (one update failed)" [ "$(section stalled.status)" = 1 ]
check "stalled: the stalled device stalled and gave no verdict" \
  eval "grep -qx stalling <(section stalled.sim1) && grep -q 'verdicts=none ' <(section stalled.sim1)"
check "stalled: the next device's verdict was good and it got the whole payload" \
  eval "verdicts stalled.sim2 ok && payload_is stalled.sim2 $payload_sha"
[ $failures -eq $before ] || show stalled.log stalled.status stalled.err stalled.sim1 stalled.sim2

# ---- the window program
if [ "$window" != - ]; then
  before=$failures
  check "window: the device's verdict was good and it got the whole payload" \
    eval "verdicts window.sim ok && payload_is window.sim $payload_sha"
  check "window: the program was still running after the device left" [ "$(section window.status)" = running ]
  [ $failures -eq $before ] || show window.status window.err window.sim
fi

# ---- four devices on four controllers
before=$failures
listed() {  # INDEX
  grep -qE "^/dev/hidraw[0-9]+  port usb-dummy_hcd\.$1-1  vendor 0x16D0  product 0x075$1  version 0x020$1  free\$" \
    <(section list.log)
}
check "--list: four real USB ports, each device with its product id and version number, free" \
  eval 'listed 0 && listed 1 && listed 2 && listed 3 && [ "$(grep -c "^/dev/hidraw" <(section list.log))" = 4 ]'
check "--list: exit status 0" [ "$(section list.status)" = 0 ]
check "--list --json: the same four, read by a JSON parser" python3 - "$work/sections/list.json" <<'PY'
import json, sys
items = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
ports = {i["port"]: i for i in items}
assert set(ports) == {f"usb-dummy_hcd.{n}-1" for n in range(4)}, ports
for n in range(4):
    i = ports[f"usb-dummy_hcd.{n}-1"]
    assert i["product_id"] == f"0x075{n}" and i["version_number"] == f"0x020{n}" and i["held"] is False, i
PY
serials() {
  local n
  for n in 0 1 2 3; do grep -qx "HID_UNIQ=KRN-LIST-$n" <(section list.uevents) || return 1; done
}
check "the kernel has each device's own serial string" serials
[ $failures -eq $before ] || show list.log list.status list.json list.uevents

# ---- stations
station_ok() {  # RUN INDEX
  local run=$1 i=$2 port="usb-dummy_hcd.$2-1" before=$failures
  check "$run $i: exit status 0" [ "$(section "$run.$i.status")" = 0 ]
  check "$run $i: the device's verdict was good and it got the whole payload" \
    eval "verdicts $run.sim$i ok && payload_is $run.sim$i $payload_sha"
  check "$run $i: the human log on standard error ends the update with CRC check OK" \
    grep -qx "CRC check OK" <(section "$run.$i.log")
  check "$run $i: its JSON record is one clean update on $port, with the device's version number" \
    python3 - "$work/sections/$run.$i.json" "$port" <<'PY'
import json, sys
path, port = sys.argv[1], sys.argv[2]
# Progress events, where the console writes them, are not what is checked here.
events = [e for e in (json.loads(line) for line in open(path)) if e["event"] != "progress"]
names = [e["event"] for e in events]
assert names == ["attached", "versions", "transfer_started", "result", "firmware_after", "removed"], names
a, r = events[0], events[3]
assert a["port"] == port and a["station"] == port and a["version_number"] == "0x0100", a
assert r["verdict"] == "crc_ok" and r["text"] == "CRC check OK", r
PY
  [ $failures -eq $before ] || show "$run.$i.status" "$run.$i.json" "$run.$i.log" "$run.sim$i"
}
station_ok one 0
for i in 0 1 2 3; do station_ok four "$i"; done

# ---- figures
one=$(section one.wall_ms) four=$(section four.wall_ms)
ratio() { awk -v a="${1:-0}" -v b="${2:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }
echo "measure: four stations at full speed held to the physical rate, $blocks blocks each, first device plugged in" \
     "to last console's exit: ${four:-?} ms; one station alone in the same guest run: ${one:-?} ms;" \
     "$(ratio "$four" "$one")x (goal <= 1.2x)"
duration() {  # JSON-SECTION...: the longest update, as the consoles timed them, in ms
  python3 - "$@" <<'PY'
import json, sys
d = [e["duration_s"] for p in sys.argv[1:] for e in map(json.loads, open(p)) if e["event"] == "result"]
print(round(max(d) * 1000) if d else 0)
PY
}
one_update=$(duration "$work/sections/one.0.json" 2>/dev/null || echo 0)
four_update=$(duration "$work"/sections/four.[0-3].json 2>/dev/null || echo 0)
echo "measure: the same, each station's own update (transfer start to verdict, its JSON result): longest of four" \
     "${four_update} ms; one alone ${one_update} ms; $(ratio "$four_update" "$one_update")x (goal <= 1.2x)"
consoles= loops=
for r in 1 2 3; do
  before=$failures
  check "bench $r: the console's update was good" eval "verdicts bench$r.sim ok && [ \"\$(section bench$r.status)\" = 0 ]"
  check "bench $r: the loop's replay of the same reports made a good update too" \
    eval "verdicts bench$r-loop.sim ok && [ \"\$(section bench$r-loop.status)\" = 0 ]"
  [ $failures -eq $before ] || show bench$r.log bench$r.err bench$r.sim bench$r-loop.status bench$r-loop.sim
  consoles+=" $(span bench$r.sim)" loops+=" $(span bench$r-loop.sim)"
done
echo "measure: largest image (1041 blocks) at high speed, first to last data frame at the device, three rounds:" \
     "console${consoles} ms; minimal write loop in the same guest run${loops} ms;" \
     "fastest $(fastest "$consoles") ms against $(fastest "$loops") ms: $(ratio "$(fastest "$consoles")" "$(fastest "$loops")")x" \
     "(goal <= 1.15x)"
if [ -n "$full_speed_largest" ]; then
  check "full speed, largest image: the update was good" eval "verdicts fslargest.sim ok && [ \"\$(section fslargest.status)\" = 0 ]"
  echo "measure: largest image (1041 blocks) at full speed held to the physical rate, device plugged in to" \
       "the console's exit: $(section fslargest.wall_ms) ms; first to last data frame $(span fslargest.sim) ms" \
       "(the bus alone: 1041 x 64 ms = 66.6 s)"
fi
echo "measure: whole test ${elapsed} ms"
[ $failures -eq 0 ] || show dmesg
guest_finish usb_test
