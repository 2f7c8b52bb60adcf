#!/usr/bin/env bash
# korrin-hid-console against the simulated bootloader on a real kernel HID
# device, checked here on the host: the whole log of a typical update line
# for line, a good CRC verdict, the bytes the device received equal to the
# image's payload; and a run in which the device is pulled out in the middle
# of the transfer, which the program survives, logs, and ends with status 1;
# one whose device refuses the image at the CRC check (status 1 too); and
# one that SIGTERM ends in the middle of a transfer, between two whole reports;
# and one whose standard output is a full disk, which it says and ends with 1;
# and two consoles started together against one device, of which exactly one
# programs it while the other says once that it is in use.
#
#   console_test.sh --cache DIR --work DIR --console PATH --sim PATH --make-image PATH
#                   [--loop PATH]
#
# With --loop (korrin-e2e-write-loop) it also times the largest image through
# the console against that minimal loop writing the same reports, three
# rounds each, and prints the figures. That costs about a minute under
# emulation, so the test command leaves it out; the USB test has the same
# benchmark.
#
# Exit status: 0 when every check passes, 1 when one fails, 77 when the
# guest cannot be booted here (run_in_guest.sh says why).
set -euo pipefail
. "$(dirname "$0")/guest_common.sh"

cache= work= console= sim= make_image= loop=
guest_options console_test "cache work console sim make-image loop" "$@"
guest_fresh_work

# 62 blocks of 4032 bytes and a short last one.
payload_bytes=250000
image="$work/fw_v1_2.bin"
"$make_image" "$image" --payload-bytes "$payload_bytes" --version 1.2 --seed 7 >/dev/null
tail -c +197 "$image" >"$work/expected-payload"
# Long enough under emulation (some 500 blocks) for a signal to land inside.
large_image="$work/fw_v1_3.bin"
"$make_image" "$large_image" --payload-bytes 2000000 --version 1.3 --seed 8 >/dev/null
tail -c +197 "$large_image" >"$work/expected-large-payload"
bench=()
if [ -n "$loop" ]; then
  # The largest image there is: 1041 blocks.
  largest_image="$work/fw_v1_4.bin"
  "$make_image" "$largest_image" --payload-bytes 4197115 --version 1.4 --seed 9 >/dev/null
  bench=("$loop" "$largest_image")
fi

guest_run --cache "$cache" --work "$work/guest" \
  --include "$console" --include "$sim" --include "$image" --include "$large_image" \
  --include "$here/guest/console_runs.sh" ${loop:+--include "$loop" --include "$largest_image"} \
  -- sh "$here/guest/console_runs.sh" "$console" "$sim" "$image" "$large_image" "${bench[@]}"

has_section() { [ -f "$work/sections/$1" ]; }
show_on_failure() { [ $failures -eq 0 ] || show "$@"; }

check "the guest ran every run to the end" has_section end

# ---- the complete run
write_expected_log "$work/expected-log"
check "complete run: the whole log, line for line" diff -u "$work/expected-log" <(section complete.log)
check "complete run: exit status 0 (every update ended with CRC check OK)" [ "$(section complete.status)" = 0 ]
check "complete run: the device's own verdict was good, with no protocol error" \
  grep -q 'verdicts=ok protocol_errors=0 ' <(section complete.sim)
section complete.payload-base64 | base64 -d >"$work/complete-payload" 2>/dev/null || true
check "complete run: the device received exactly the image's payload" cmp "$work/expected-payload" "$work/complete-payload"
start_line() {  # SECTION VERSION BLOCKS [UNTIL]: standard error is the start line alone
  local err
  err=$(section "$1")
  [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] &&
    printf '%s\n' "$err" | grep -qF ", version $2, $3 blocks; waiting for devices of vendor 0x16D0$4"
}
check "complete run: only the start line on standard error" \
  start_line complete.console-stderr 1.2 63 " (ending after 1 update)"
show_on_failure complete.log complete.status complete.console-stderr complete.sim

# ---- the device pulled out at its 10th data frame
before=$failures
mapfile -t lines < <(section unplugged.log)
attach_ok_lines() {  # MIN-LINES: the log has them and begins with the attach
  [ "${#lines[@]}" -ge "$1" ] && [ "${lines[0]}" = "$stars" ] && [ "${lines[1]}" = "The device has been attached." ] &&
    [ "${lines[2]}" = "Vantorel Systems product detected" ] && [ "${lines[3]}" = "Bootloader Version: 2.0" ] &&
    [ "${lines[4]}" = "Firmware Version: 1.0" ]
}
attach_ok() { attach_ok_lines 7; }
removal_last() {
  local n=${#lines[@]}
  [ "$n" -ge 2 ] && [ "${lines[n - 2]}" = "The device has been removed." ] && [ "${lines[n - 1]}" = "$stars" ]
}
failure_once_before_removal() {
  [ "${#lines[@]}" -eq 8 ] && [ "${lines[5]}" = "Update firmware failed" ]
}
check "unplugged run: the attach is logged as usual" attach_ok
check "unplugged run: the removal is logged, and the log ends there" removal_last
check "unplugged run: the failure is logged once, before the removal; nothing else in between" \
  failure_once_before_removal
check "unplugged run: exit status 1 (the update did not end with CRC check OK)" [ "$(section unplugged.status)" = 1 ]
check "unplugged run: the device saw 9 whole data frames" grep -q 'data_frames=9 ' <(section unplugged.sim)
section unplugged.payload-base64 | base64 -d >"$work/unplugged-payload" 2>/dev/null || true
check "unplugged run: what it received is the image's first 9 blocks" \
  cmp "$work/unplugged-payload" <(head -c $((9 * 4032)) "$work/expected-payload")
[ $failures -eq $before ] || show unplugged.log unplugged.status unplugged.console-stderr unplugged.sim

# ---- the device refuses the image at the CRC check
before=$failures
sed -e 's/^CRC check OK$/CRC check failed/' -e 's/^Current Firmware Version: 1.2$/Current Firmware Version: 1.0/' \
  "$work/expected-log" >"$work/expected-refused-log"
check "refused run: the whole log, line for line" diff -u "$work/expected-refused-log" <(section refused.log)
check "refused run: exit status 1 (the update did not end with CRC check OK)" [ "$(section refused.status)" = 1 ]
check "refused run: the device's verdict was the failed one" grep -q 'verdicts=failed protocol_errors=0 ' <(section refused.sim)
[ $failures -eq $before ] || show refused.log refused.status refused.console-stderr refused.sim

# ---- SIGTERM in the middle of the transfer
before=$failures
mapfile -t lines < <(section interrupted.log)
only_attach() { attach_ok_lines 5 && [ "${#lines[@]}" -eq 5 ]; }
check "interrupted run: the log ends with the attach (the dialog ended, nothing after)" only_attach
check "interrupted run: exit status 1 (interrupted before a verdict)" [ "$(section interrupted.status)" = 1 ]
frames=$(section interrupted.sim | grep -o 'data_frames=[0-9]*' | cut -d= -f2 || true)
total_frames=$(( (2000000 + 4031) / 4032 ))
# The device sent the signal at its 10th frame.
part_way() { [ -n "$frames" ] && [ "$frames" -ge 10 ] && [ "$frames" -lt "$total_frames" ]; }
check "interrupted run: the transfer stopped part way (${frames:-?} of $total_frames data frames)" part_way
check "interrupted run: every report the device got was whole and well-formed" \
  grep -q 'protocol_errors=0 ' <(section interrupted.sim)
section interrupted.payload-base64 | base64 -d >"$work/interrupted-payload" 2>/dev/null || true
check "interrupted run: what it received is the image's first blocks, unbroken" \
  cmp "$work/interrupted-payload" <(head -c $(( ${frames:-0} * 4032 )) "$work/expected-large-payload")
check "interrupted run: only the start line on standard error" start_line interrupted.console-stderr 1.3 497 ""
[ $failures -eq $before ] || show interrupted.log interrupted.status interrupted.console-stderr interrupted.sim

# ---- standard output on a full disk
before=$failures
check "full disk run: exit status 1 (the log is the program's product)" [ "$(section fulldisk.status)" = 1 ]
check "full disk run: the loss is said on standard error" \
  grep -qF "cannot write the log to standard output: no space left on the disk" <(section fulldisk.console-stderr)
[ $failures -eq $before ] || show fulldisk.status fulldisk.console-stderr fulldisk.sim

# ---- two consoles started together against one device
before=$failures
read -r apid bpid < <(section shared.pids) || true
read -r astatus bstatus < <(section shared.status) || true
if diff -q "$work/expected-log" <(section shared.log.a) >/dev/null; then
  programmer=a waiter=b holder=${apid:-?} programmer_status=$astatus
else
  programmer=b waiter=a holder=${bpid:-?} programmer_status=$bstatus
fi
check "shared device: one console's log is the whole update, line for line" \
  diff -u "$work/expected-log" <(section shared.log.$programmer)
check "shared device: that console ends with status 0" [ "$programmer_status" = 0 ]
check "shared device: the other console attached nothing and logged nothing" [ -z "$(section shared.log.$waiter)" ]
in_use_once() {  # standard error: the start line, then the notice once, naming the holder
  local err
  err=$(section shared.err.$waiter)
  [ "$(printf '%s\n' "$err" | wc -l)" = 2 ] &&
    printf '%s\n' "$err" | sed -n 2p | grep -qE "^korrin-hid-console: HID device /dev/hidraw[0-9]+ \(vendor 0x16D0, product 0x[0-9A-F]{4}\) is in use by process $holder; leaving it alone\$"
}
check "shared device: the other console says once that the device is in use, by which process" in_use_once
check "shared device: the programming console said nothing but its start line" \
  start_line shared.err.$programmer 1.2 63 " (ending after 1 update)"
check "shared device: the device's own record is one clean update" \
  grep -q "^summary reports=[0-9]* data_frames=63 verdicts=ok protocol_errors=0 " <(section shared.sim)
section shared.payload-base64 | base64 -d >"$work/shared-payload" 2>/dev/null || true
check "shared device: the device received exactly the image's payload, once" cmp "$work/expected-payload" "$work/shared-payload"
[ $failures -eq $before ] || show shared.pids shared.log.a shared.err.a shared.log.b shared.err.b shared.status shared.sim

if [ -n "$loop" ]; then
  consoles= loops=
  for r in 1 2 3; do
    before=$failures
    check "bench $r: the console's update of the largest image was good" \
      eval "grep -q 'data_frames=1041 verdicts=ok protocol_errors=0 ' <(section bench$r.sim) && [ \"\$(section bench$r.status)\" = 0 ]"
    # uhid has no flow control: a report the device did not keep up with
    # would be lost while the loop's write succeeded.
    check "bench $r: every report the loop wrote reached the device, a good update" \
      eval "grep -q 'data_frames=1041 verdicts=ok protocol_errors=0 ' <(section bench$r.loop-sim) && [ \"\$(section bench$r.loop-status)\" = 0 ]"
    [ $failures -eq $before ] || show bench$r.status bench$r.sim bench$r.loop bench$r.loop-status bench$r.loop-sim
    consoles+=" $(span bench$r.sim)" loops+=" $(span bench$r.loop-sim)"
  done
  c=$(fastest "$consoles") l=$(fastest "$loops")
  echo "measure: largest image (1041 blocks) over uhid, first to last data frame at the device, three rounds:" \
       "console${consoles} ms; minimal write loop in the same guest run${loops} ms; fastest $c ms against $l ms:" \
       "$(awk -v a="${c:-0}" -v b="${l:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }')x (goal <= 1.15x)"
fi
first=$(section complete.sim | grep -o 'first_report_ms=[0-9-]*' | cut -d= -f2 || true)
echo "measure: device appearing to its first frame ${first:-?} ms (under emulation); whole test ${elapsed} ms"
guest_finish console_test
