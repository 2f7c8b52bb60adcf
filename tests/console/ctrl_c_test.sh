#!/bin/sh
# ctrl_c_test.sh WINE_RUN HOLDER PREFIX CONSOLE MAKE_IMAGE WORK [SAYS [ARG...]]
# korrin-hid-console.exe under Wine, waiting for a device that never comes,
# gets SIGINT, which Wine hands to the program as Ctrl+C: it ends by itself
# with status 1 (interrupted before its one update), as on Linux, and with
# nothing on standard output. SAYS: a fragment its standard error must
# hold; ARGs: more of its command line.
set -eu
wine_run=$1 holder=$2 prefix=$3 console=$4 make_image=$5 work=$6
says=${7:-}
shift $(($# < 7 ? $# : 7))
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Makes the prefix, starts the wine server and holds the desktop.
"$wine_run" --hold "$holder" "$prefix" "$make_image" fw.bin --payload-bytes 100 >/dev/null

# Started through wine itself, so that the signal reaches the program and
# its standard error can be watched while it runs.
WINEPREFIX=$(readlink -f "$prefix") WINEDEBUG=-all wine "$console" fw.bin --count 1 "$@" >out.txt 2>err.txt </dev/null &
pid=$!
waited=0
until grep -q 'waiting for devices' err.txt 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 600 ]; then
    echo "the console never said it waits:"; cat err.txt
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
kill -INT "$pid"
# Bounded: a program that goes on after Ctrl+C is ended after 60 s.
waited=0
while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
kill -KILL "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
cat err.txt
if [ "$status" -ne 1 ]; then
  echo "exit status $status after Ctrl+C, expected 1"
  exit 1
fi
if [ -n "$says" ] && ! grep -qF -- "$says" err.txt; then
  echo "standard error does not say: $says"
  exit 1
fi
if [ -s out.txt ]; then
  echo "no device, yet the log says:"; cat out.txt
  exit 1
fi
echo "ended with status 1 after Ctrl+C"
