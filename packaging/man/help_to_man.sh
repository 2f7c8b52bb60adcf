#!/bin/sh
# Makes a program's manual page from its own --help, so the two never say
# different things: the usage line becomes the synopsis, the option table
# the options, a paragraph beginning "Exit status:" its own section, every
# other paragraph the description.
#
#   help_to_man.sh PROGRAM NAME VERSION SUMMARY OUT
#
# Exit status 0 when OUT was written, 1 when the program's help could not be
# read (OUT is then left as it was).
set -eu
program=$1 name=$2 version=$3 summary=$4 out=$5
help=$("$program" --help) || { echo "help_to_man: $program --help failed" >&2; exit 1; }
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
printf '%s\n' "$help" | awk -v name="$name" -v version="$version" -v summary="$summary" '
function roff(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  if (s ~ /^[.\047]/) s = "\\&" s
  return s
}
function flush() {
  if (para == "") return
  if (para ~ /^Exit status:/) { print ".SH \"EXIT STATUS\""; sub(/^Exit status: */, "", para) }
  else if (needPP) print ".PP"
  print roff(para)
  para = ""; needPP = 1
}
BEGIN {
  print ".\\\" Made from " name " --help by packaging/man/help_to_man.sh; edit the help text, not this file."
  print ".TH " toupper(name) " 1 \"\" \"" version "\" \"Korrin_HID\""
  print ".SH NAME"
  print roff(name) " \\- " roff(summary)
}
function synopsis(line) {
  sub(/^ */, "", line)
  split(line, words, " ")
  rest = substr(line, length(words[1]) + 2)
  print ".B " roff(words[1])
  print roff(rest)
}
NR == 1 && /^usage: / {
  sub(/^usage: */, "")
  print ".SH SYNOPSIS"
  synopsis($0)
  inSynopsis = 1
  next
}
inSynopsis && /^ +[^ ]/ { print ".br"; synopsis($0); next }
inSynopsis { inSynopsis = 0; print ".SH DESCRIPTION" }
/^$/ { flush(); inOption = 0; next }
/^  [^ ]/ {
  flush()
  line = substr($0, 3)
  tag = line; text = ""
  if (match(line, /   */) && RSTART > 1 && RLENGTH >= 2) { tag = substr(line, 1, RSTART - 1); text = substr(line, RSTART + RLENGTH) }
  print ".TP"
  print ".B " roff(tag)
  if (text != "") print roff(text)
  inOption = 1; needPP = 1
  next
}
/^    / && inOption { s = $0; sub(/^ */, "", s); print roff(s); next }
{ para = (para == "" ? $0 : para "\n" $0) }
END { flush() }
' >"$tmp"
mv "$tmp" "$out"
trap - EXIT
