#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it without touching
# the machine: the files are where a Debian system looks for them, every
# dependency is a Debian package name that apt can resolve here, the
# console program runs from the unpacked package, its manual pages say what
# its --help says, and Debian's package checker (lintian) reports no error
# or warning that packaging/debian/lintian-overrides does not list with its
# reason.
#
#   package_test.sh --build DIR --work DIR [--overrides FILE]
#
# Exit status 0 when every check passes, 1 when one fails, 77 when dpkg or
# apt are missing.
set -euo pipefail

build= work= overrides=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --overrides) overrides=$2; shift 2 ;;
    *) echo "package_test: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in cpack dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
work=$(realpath -m "$work")
rm -rf "$work"
mkdir -p "$work"

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
echo "package: $(basename "$deb")"

failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
has() { grep -qx "$1" <<<"$contents"; }
for program in korrin-hid korrin-hid-console korrin-hid-station; do
  check "installs /usr/bin/$program" has "./usr/bin/$program"
done
check "installs the udev rule where udevd reads it" has ./usr/lib/udev/rules.d/70-korrin-hid.rules
if [ -x "$build/src/demo/korrin-hid-demo" ]; then
  check "installs /usr/bin/korrin-hid-demo" has ./usr/bin/korrin-hid-demo
fi
# The desktop files come with the window program when they exist.
if [ -d "$build/packaging/desktop" ]; then
  check "installs a desktop entry" grep -qE '^\./usr/share/applications/.+\.desktop$' <<<"$contents"
  check "installs the AppStream metainfo" grep -qE '^\./usr/share/metainfo/.+\.metainfo\.xml$' <<<"$contents"
  check "installs the icon" grep -qE '^\./usr/share/icons/hicolor/[0-9]+x[0-9]+/apps/korrin-hid\.png$' <<<"$contents"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for needed in libhidapi-hidraw0 libudev1 libqt6core6 libstdc++6 libc6; do
  check "depends on $needed" grep -qxF "$needed" <<<"$names"
done
# Every name resolves to a package apt knows (simulated install: nothing
# changes on this machine).
apt_resolves() { apt-get install -s "$deb" >"$work/apt.log" 2>&1 && grep -q '^Inst korrin-hid ' "$work/apt.log"; }
check "apt can satisfy every dependency" apt_resolves
grep -q '^Inst korrin-hid ' "$work/apt.log" || cat "$work/apt.log"

mkdir -p "$work/root"
dpkg-deb -x "$deb" "$work/root"
help=$("$work/root/usr/bin/korrin-hid-console" --help 2>&1) && help_status=0 || help_status=$?
check "korrin-hid-console --help runs from the package" [ "$help_status" = 0 ]
check "its help names the count option and the exit status" grep -q -- '--count N' <<<"$help"
check "the packaged programs are stripped" sh -c "! file '$work/root/usr/bin/korrin-hid-console' | grep -q 'not stripped'"
for program in korrin-hid korrin-hid-console korrin-hid-demo korrin-hid-station; do
  check "installs the manual page of $program" has "./usr/share/man/man1/$program.1.gz"
done
check "installs the copyright file" has ./usr/share/doc/korrin-hid/copyright
# The console's page is made from its --help: every option the help names
# is on the page, as man shows it.
page=$(MANWIDTH=200 man -l "$work/root/usr/share/man/man1/korrin-hid-console.1.gz" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
help_options=$(grep -oE '^  --?[a-z][a-z-]*' <<<"$help" | tr -d ' ' | sort -u)
page_options=$(grep -oE '^ +--?[a-z][a-z-]*' <<<"$page" | tr -d ' ' | sort -u)
check "the console's manual page lists the options of its --help ($(echo $help_options))" \
  [ -n "$help_options" -a "$help_options" = "$page_options" ]

# The unattended station: its unit, installed but not enabled; its
# settings in /etc, a conffile with nothing set; its account in the group
# that the udev rule's group line names; and systemd's own check of the
# unit, with the packaged program in the place of /usr/bin's.
unit=./usr/lib/systemd/system/korrin-hid-station.service
check "installs the station's unit" has "$unit"
check "installs the station's account for systemd-sysusers" has ./usr/lib/sysusers.d/korrin-hid.conf
check "installs the station's settings in /etc" has ./etc/korrin-hid/station.conf
check "the settings are a conffile" grep -qx /etc/korrin-hid/station.conf <(dpkg-deb -I "$deb" conffiles 2>/dev/null)
check "the settings set nothing as installed" [ -z "$(grep -v '^#' "$work/root/etc/korrin-hid/station.conf" | grep -v '^$')" ]
enables_nothing() { ! grep -q '^\./etc/systemd/' <<<"$contents"; }
check "the unit is not enabled by the package" enables_nothing
rule_group=$(sed -n 's/^#\?KERNEL.*GROUP="\([^"]*\)".*/\1/p' "$work/root/usr/lib/udev/rules.d/70-korrin-hid.rules")
check "the unit runs in the group of the udev rule's group line (${rule_group:-none})" \
  grep -qx "Group=$rule_group" "$work/root/$unit"
check "the unit never runs as root" sh -c "grep -q '^User=' '$work/root/$unit' && ! grep -qE '^User=(root|0)\$' '$work/root/$unit'"
check "its account is in that group" grep -qx "m korrin-station $rule_group" "$work/root/usr/lib/sysusers.d/korrin-hid.conf"
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|/usr/bin/korrin-hid-station|$work/root/usr/bin/korrin-hid-station|" "$work/root/$unit" \
    >"$work/unit/korrin-hid-station.service"
  # The manual page is checked above, from the package; man would look for it on this machine.
  systemd-analyze verify --man=no "$work/unit/korrin-hid-station.service" >"$work/verify.log" 2>&1 \
    && verify_status=0 || verify_status=$?
  check "systemd-analyze verify accepts the unit" [ "$verify_status" = 0 -a ! -s "$work/verify.log" ]
  cat "$work/verify.log"
  systemd-analyze security --offline=yes "$work/unit/korrin-hid-station.service" >"$work/security.log" 2>&1 || true
  exposure=$(sed -n 's/.*Overall exposure level for korrin-hid-station.service: \([0-9.]*\).*/\1/p' "$work/security.log")
  echo "measure: systemd-analyze security: exposure ${exposure:-?} (0 safest, 10 unsafe; goal under 2.0)"
  check "the unit's sandbox keeps the exposure under 2.0" awk -v e="${exposure:-10}" 'BEGIN { exit !(e < 2.0) }'
else
  check "systemd-analyze is installed (scripts/install-deps)" false
fi
station_help=$("$work/root/usr/bin/korrin-hid-station" --help 2>&1) && station_status=0 || station_status=$?
check "korrin-hid-station --help runs from the package" [ "$station_status" = 0 ]

# Debian's package checker. Every override carries its reason on the comment
# line above it.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$work/lintian.log" 2>&1 \
    && lintian_status=0 || lintian_status=$?
  check "lintian reports no error or warning" [ "$lintian_status" = 0 ]
  [ "$lintian_status" = 0 ] || cat "$work/lintian.log"
  if [ -n "$overrides" ]; then
    unexplained=$(awk '/^[^#]/ && previous !~ /^#/ {print} {previous = $0}' "$overrides")
    check "every lintian override gives its reason" [ -z "$unexplained" ]
    [ -z "$unexplained" ] || echo "$unexplained"
  fi
else
  check "lintian is installed (scripts/install-deps)" false
fi

[ $failures -eq 0 ] || { echo "package_test: $failures check(s) failed" >&2; exit 1; }
