# What the host sides of the real-kernel tests share (console_test.sh,
# station_test.sh, usb_test.sh source it, under set -euo pipefail): their
# arguments, a fresh work folder, one guest boot whose output is cut into
# the sections it wrote ("=== NAME", then the lines), and the checks made
# on them. Sets `here` to this folder.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# guest_options PROGRAM "NAME..." ARGS...: every --NAME VALUE sets the
# variable NAME, dashes as underscores; +NAME in the list is a flag that
# takes no value and sets its variable to NAME. Anything else ends the
# script with status 2.
guest_options() {
  local program=$1 known=" $2 " opt
  shift 2
  while [ $# -gt 0 ]; do
    opt=${1#--}
    if [ "--$opt" = "$1" ] && [[ $known == *" +$opt "* ]]; then
      printf -v "${opt//-/_}" '%s' "$opt"
      shift
    elif [ "--$opt" = "$1" ] && [[ $known == *" $opt "* ]] && [ $# -ge 2 ]; then
      printf -v "${opt//-/_}" '%s' "$2"
      shift 2
    else
      echo "$program: unknown argument $1" >&2
      exit 2
    fi
  done
}

guest_need_python3() {
  command -v python3 >/dev/null || { echo "SKIP: python3 is not installed" >&2; exit 77; }
}

# Makes $work absolute and empty but for its sections folder.
guest_fresh_work() {
  work=$(realpath -m "$work")
  rm -rf "$work"
  mkdir -p "$work/sections"
}

# guest_run ARGS...: run_in_guest.sh ARGS, its output kept in $work/results
# and cut into $work/sections (a / in a name becomes a dot); the time it
# took, in ms, in $elapsed. Ends the script with 77 where no guest can boot.
# Any other failure of the guest shows in the checks: a section is missing.
guest_run() {
  local start status
  start=$(date +%s%3N)
  set +e
  "$here/run_in_guest.sh" "$@" >"$work/results"
  status=$?
  set -e
  elapsed=$(( $(date +%s%3N) - start ))
  [ $status -eq 77 ] && exit 77
  awk -v dir="$work/sections" '
    /^=== / { name = substr($0, 5); gsub("/", ".", name); file = dir "/" name; printf "" > file; next }
    file != "" { print >> file }
  ' "$work/results"
}

failures=0
check() {  # DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
section() { cat "$work/sections/$1" 2>/dev/null || true; }
show() { for s in "$@"; do echo "--- $s"; section "$s"; done; }

# The console's whole log of one good update from version 1.0 to 1.2, into
# FILE; $stars is its first and last line.
stars="**********************************************"
write_expected_log() {
  cat >"$1" <<EOF
$stars
The device has been attached.
Vantorel Systems product detected
Bootloader Version: 2.0
Firmware Version: 1.0
Update firmware successfully
CRC check OK
Current Firmware Version: 1.2
The device has been removed.
$stars
EOF
}

# The data span the device's summary in SECTION gives, in ms.
span() { section "$1" | grep -o 'data_span_ms=[0-9-]*' | cut -d= -f2 || true; }
# The smallest of the whole numbers in a space-separated list.
fastest() { tr ' ' '\n' <<<"$1" | grep -E '^[0-9]+$' | sort -n | head -n 1; }

# The script's end: status 1 after a failed check.
guest_finish() {  # PROGRAM
  if [ $failures -gt 0 ]; then
    echo "$1: $failures check(s) failed; guest output in $work/results" >&2
    exit 1
  fi
}
