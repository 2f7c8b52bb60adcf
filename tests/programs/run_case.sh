#!/usr/bin/env bash
# One row of a program's table: prepares the paths the row names in a fresh
# folder, runs the program there and checks how it ends.
#
#   run_case.sh --work DIR [--make-image PATH] STATUS [CHECKS AND SETUP] -- PROGRAM [ARG]...
#
# STATUS is the exit status expected. Setup, before the run:
#   --prepare KIND:NAME  in the row's folder: image (a valid image), file (a
#                        few bytes that are no image), readonly (such a file
#                        of mode 444), dir, fifo, loop (a symbolic link to
#                        itself), link:NAME=TARGET (a symbolic link),
#                        unreadable (an image of mode 000), readonly-dir (a
#                        folder of mode 555), held (an image that another
#                        program holds locked; its pid is @HOLDER@),
#                        demo-image (the image korrin-hid-demo writes)
#   --deep               run in a folder whose path is longer than the
#                        system's path limit (the prepared paths go there)
#   --env VAR=VALUE, --unset VAR
#   --stdout-to full|closed  standard output on a full device (/dev/full),
#                        or on a pipe whose reader has gone
#   --file-size-limit KB  no file the program writes may grow beyond KB
#                        kilobytes (a disk that fills up while it writes)
#   --signal SIG         send SIG once the program has blocked SIGINT and SIGTERM
# Checks, after it:
#   --stderr TEXT, --stdout TEXT  the stream holds TEXT (a plain fragment)
#   --stderr-lines N     standard error has exactly N lines
#   --empty-stdout
#   --unchanged NAME     NAME holds what it held before the run
#   --absent NAME        there is nothing called NAME, and no file was left
#                        behind beside it (.korrin-*)
#   --exists NAME
# In arguments and fragments @DIR@ stands for the row's folder and @HOLDER@
# for the pid of the program holding a "held" file; an argument @EMPTY@ is
# passed as an empty argument.
#
# Rows that need file modes to refuse (unreadable, readonly-dir) run the
# program without the rights that let root override them.
set -uo pipefail

work= make_image=
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --make-image) make_image=$2; shift 2 ;;
    *) break ;;
  esac
done
expected=$1; shift
prepare=() envs=() unsets=() stderr_texts=() stdout_texts=() unchanged=() absent=() exists=()
deep=0 empty_stdout=0 stdout_to= signal= size_limit= stderr_lines=
while [ "$1" != -- ]; do
  case $1 in
    --prepare) prepare+=("$2"); shift 2 ;;
    --deep) deep=1; shift ;;
    --env) envs+=("$2"); shift 2 ;;
    --unset) unsets+=("$2"); shift 2 ;;
    --stdout-to) stdout_to=$2; shift 2 ;;
    --signal) signal=$2; shift 2 ;;
    --file-size-limit) size_limit=$2; shift 2 ;;
    --stderr-lines) stderr_lines=$2; shift 2 ;;
    --stderr) stderr_texts+=("$2"); shift 2 ;;
    --stdout) stdout_texts+=("$2"); shift 2 ;;
    --empty-stdout) empty_stdout=1; shift ;;
    --unchanged) unchanged+=("$2"); shift 2 ;;
    --absent) absent+=("$2"); shift 2 ;;
    --exists) exists+=("$2"); shift 2 ;;
    *) echo "run_case: unknown argument $1" >&2; exit 2 ;;
  esac
done
shift

fail=0
complain() { echo "FAILED: $*"; fail=1; }

chmod -R u+rwx "$work" 2>/dev/null
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
out="$work.stdout" err="$work.stderr"
cd "$work" || exit 2

# About 4,800 bytes of path below the row's folder: more than PATH_MAX.
if [ $deep = 1 ]; then
  part=$(printf 'd%.0s' $(seq 1 240))
  for _ in $(seq 1 20); do mkdir "$part" && cd "$part" || exit 2; done
fi

holder= release=
cleanup() {
  if [ -n "$holder" ]; then
    timeout 10 sh -c 'echo >"$1"' sh "$release"
    wait "$holder" 2>/dev/null
  fi
}
trap cleanup EXIT

drop_rights=0
for item in "${prepare[@]}"; do
  kind=${item%%:*} name=${item#*:}
  case $kind in
    image) "$make_image" "$name" --payload-bytes 10000 --version 1.2 >/dev/null || exit 2 ;;
    file) printf 'not an image\n' >"$name" ;;
    readonly) printf 'not an image\n' >"$name" && chmod 444 "$name" ;;
    link) ln -s "${name#*=}" "${name%%=*}" ;;
    demo-image) "$make_image" "$name" --payload-bytes 158248 --version 1.0 --seed 2014 >/dev/null || exit 2 ;;
    dir) mkdir "$name" ;;
    fifo) mkfifo "$name" ;;
    loop) ln -s "$name" "$name" ;;
    unreadable) "$make_image" "$name" >/dev/null && chmod 000 "$name"; drop_rights=1 ;;
    readonly-dir) mkdir "$name" && chmod 555 "$name"; drop_rights=1 ;;
    held)
      "$make_image" "$name" >/dev/null || exit 2
      # flock keeps the lock itself (-o: not its child), so /proc/locks names
      # its pid; it lets go when the child reads a line from the FIFO.
      release="$work/.release"
      mkfifo "$release"
      flock -x -o "$name" sh -c 'read -r _ <"$1"' sh "$release" &
      holder=$!
      for _ in $(seq 1 1000); do flock -n -s "$name" true || break; sleep 0.01; done
      if flock -n -s "$name" true; then echo "run_case: could not hold $name" >&2; exit 2; fi
      ;;
    *) echo "run_case: unknown preparation $item" >&2; exit 2 ;;
  esac
done

substitute() {
  local text=${1//@DIR@/$work}
  text=${text//@HOLDER@/$holder}
  printf '%s' "${text//@EMPTY@/}"
}
args=()
for a in "$@"; do args+=("$(substitute "$a")"); done

declare -A before
for name in "${unchanged[@]}"; do before[$name]=$(sha256sum <"$name" 2>/dev/null || echo missing); done

command=(env)
for v in "${unsets[@]}"; do command+=(-u "$v"); done
command+=("${envs[@]}")
if [ $drop_rights = 1 ] && [ "$(id -u)" = 0 ]; then
  command+=(setpriv --bounding-set -dac_override,-dac_read_search --)
fi
if [ -n "$size_limit" ]; then
  # Ignored, the signal of an oversized write leaves the write's error.
  command+=(bash -c 'trap "" XFSZ; ulimit -f "$0" && exec "$@"' "$size_limit")
fi
command+=("${args[@]}")

case $stdout_to in
  full) exec 8>/dev/full ;;
  closed)
    # A FIFO opened for reading and writing, then the reading end closed:
    # the program's first write finds no reader.
    mkfifo "$work.pipe" && exec 7<>"$work.pipe" && exec 8>"$work.pipe" && exec 7<&- ;;
  *) exec 8>"$out" ;;
esac
: >"$out"
"${command[@]}" >&8 2>"$err" </dev/null &
pid=$!
exec 8>&-
if [ -n "$signal" ]; then
  # Once the program itself runs (the shell that starts it blocks the same
  # signals for a moment) and has blocked them: SIGINT is bit 2, SIGTERM
  # bit 15 of the blocked mask, 0x4002.
  program=$(readlink -f "$(command -v "${args[0]}")")
  for _ in $(seq 1 1000); do
    if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then
      mask=$(awk '/^SigBlk:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || break
      [ -n "$mask" ] && (( (16#$mask & 0x4002) == 0x4002 )) && break
    fi
    sleep 0.01
  done
  kill "-$signal" "$pid"
fi
wait "$pid"
status=$?
rm -f "$work.pipe"

[ "$status" = "$expected" ] || complain "exit status $status, expected $expected"
for text in "${stderr_texts[@]}"; do
  text=$(substitute "$text")
  grep -qF -- "$text" "$err" || complain "standard error does not hold: $text"
done
for text in "${stdout_texts[@]}"; do
  text=$(substitute "$text")
  grep -qF -- "$text" "$out" || complain "standard output does not hold: $text"
done
[ $empty_stdout = 1 ] && [ -s "$out" ] && complain "standard output is not empty"
if [ -n "$stderr_lines" ]; then
  lines=$(wc -l <"$err")
  [ "$lines" = "$stderr_lines" ] || complain "standard error has $lines lines, expected $stderr_lines"
fi
for name in "${unchanged[@]}"; do
  [ "$(sha256sum <"$name" 2>/dev/null || echo missing)" = "${before[$name]}" ] || complain "$name was changed"
done
for name in "${absent[@]}"; do
  [ -e "$name" ] || [ -L "$name" ] && complain "$name was left behind"
  folder=$(dirname "$name")
  leftovers=$(find "$folder" -maxdepth 1 -name '.korrin-*' 2>/dev/null)
  [ -z "$leftovers" ] || complain "a partial file was left behind: $leftovers"
done
for name in "${exists[@]}"; do
  [ -e "$name" ] || complain "$name was not written"
done

if [ $fail = 1 ]; then
  echo "--- command: ${command[*]}"
  echo "--- exit status $status"
  echo "--- stdout"; head -c 4000 "$out"
  echo "--- stderr"; head -c 4000 "$err"
fi
exit $fail
