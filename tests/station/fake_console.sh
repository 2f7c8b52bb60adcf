#!/usr/bin/env bash
# A stand-in for korrin-hid-console --port PORT --json -- IMAGE: replays the
# script $FAKE_CONSOLE_DIR/PORT.RUN (RUN counts this port's starts from 1),
# each line a recorded JSON event (its recorded port replaced by PORT) or a
# command: "!exit N" ends with status N, "!kill" dies by SIGKILL, "!say TEXT"
# writes TEXT to standard error, "!pause S" waits S seconds (for measuring
# the station at a transfer's pace, not for the tests). After its script, or without one, it waits
# for SIGTERM or SIGINT as a console between two devices does, notes the
# signal in PORT.stopped and ends with status 1, as an interrupted console.
set -u
port=
while [ $# -gt 0 ]; do
  case $1 in
    --port) port=$2; shift 2 ;;
    --json) shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
dir=${FAKE_CONSOLE_DIR:?}
run=$(( $(cat "$dir/$port.runs" 2>/dev/null || echo 0) + 1 ))
echo $run >"$dir/$port.runs"
waiter=
stop() {
  echo "$1" >>"$dir/$port.stopped"
  [ -n "$waiter" ] && kill "$waiter" 2>/dev/null
  exit 1
}
trap 'stop TERM' TERM
trap 'stop INT' INT
if [ -f "$dir/$port.$run" ]; then
  while IFS= read -r line; do
    case $line in
      '!exit '*) exit "${line#!exit }" ;;
      '!kill') kill -KILL $$ ;;
      '!say '*) echo "${line#!say }" >&2 ;;
      '!pause '*) sleep "${line#!pause }" ;;
      *) printf '%s\n' "${line//usb-station.1-1/$port}" ;;
    esac
  done <"$dir/$port.$run"
fi
sleep 2147483647 &
waiter=$!
wait $waiter
