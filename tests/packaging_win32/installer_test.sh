#!/usr/bin/env bash
# installer_test.sh BUILD SOURCE: makes the installer with CPack, installs it
# silently under Wine in a prefix of its own, runs the installed console's
# --help, uninstalls silently and finds nothing of it left: no folder, no
# Start-menu entry, no uninstall key.
set -euo pipefail
build=$(readlink -f "$1")
source=$(readlink -f "$2")
wine_run=$source/cmake/wine-run
prefix=$build/wineprefix-installer
work=$(mktemp -d "${TMPDIR:-/tmp}/korrin-installer.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
installer=$(ls "$work"/korrin-hid-*-win64.exe)

folder='C:\Korrin_HID'
installed=$prefix/drive_c/Korrin_HID
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korrin_HID'
# A run that failed half way may have left its installation in this prefix.
rm -rf "$installed"
start_menu_entries() { find "$prefix/drive_c" -iname 'Korrin_HID*.lnk' 2>/dev/null; }

"$wine_run" "$prefix" "$installer" /S "/D=$folder" || fail "the silent installation ended with $?"
for file in korrin-hid.exe korrin-hid-console.exe korrin-hid-station.exe korrin-hid-demo.exe korrin-hid.ico; do
  [ -f "$installed/bin/$file" ] || fail "bin/$file not installed"
done
[ -f "$installed/Uninstall.exe" ] || fail "no uninstaller"
[ -n "$(start_menu_entries)" ] || fail "no Start-menu entry"
"$wine_run" "$prefix" reg query "$key" >/dev/null 2>&1 || fail "no uninstall key"

help=$("$wine_run" "$prefix" "$folder\\bin\\korrin-hid-console.exe" --help) || fail "the installed console's --help ended with $?"
grep -q 'korrin-hid-console' <<<"$help" || fail "the installed console's --help said: $help"

# The uninstaller copies itself away and goes on from there, so its own
# process ends at once; its work is done when the folder is gone.
"$wine_run" "$prefix" "$folder\\Uninstall.exe" /S || fail "the silent uninstallation ended with $?"
for _ in $(seq 300); do
  [ -e "$installed" ] || break
  sleep 0.1
done
left=$(find "$prefix/drive_c" -iname '*korrin*' 2>/dev/null)
[ -z "$left" ] || fail "left after uninstalling: $left"
! "$wine_run" "$prefix" reg query "$key" >/dev/null 2>&1 || fail "uninstall key left"
echo "installed, ran, uninstalled: nothing left"
