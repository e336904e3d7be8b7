#!/usr/bin/env bash
# install-tree.sh <build folder> <source folder> <install folder> <root> [--unpacked]:
# installs the build into the empty folder <root> with DESTDIR, prefix /usr as in the
# package, and checks the tree: the install folder holds exactly the three executables and
# the helper's units, the units name the installed helper and socket, the desktop entry,
# metadata and icons pass their checkers, every symbolic icon the build drew for the tray is
# installed as an SVG document, and nothing installed names the build or the source folder. With --unpacked, <root> already holds the unpacked package built in
# <build folder>: it is checked as it is, and the search for the folders' names reads the
# binaries too (the package's are stripped and built with the folders mapped away).
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
folder=$3
root=$4
unpacked=false
[[ ${5:-} == --unpacked ]] && unpacked=true
units=$folder/lib/systemd/system
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! $unpacked; then
  rm -rf "$root"
  mkdir -p "$root"
  DESTDIR=$(realpath "$root") cmake --install "$build" --prefix /usr >/dev/null
fi
root=$(realpath "$root")

# The install folder: these files and nothing else.
expected="$folder/bin/Velkaro
$folder/bin/VelkaroHelper
$folder/bin/VelkaroHook
$units/com.velkaro.app.helper.service
$units/com.velkaro.app.helper.socket"
actual=$(cd "$root" && find ".$folder" -mindepth 1 -not -type d | sed 's/^\.//' | LC_ALL=C sort)
[[ "$actual" == "$expected" ]] || fail "the install folder holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
for program in Velkaro VelkaroHelper VelkaroHook; do
  [[ -f "$root$folder/bin/$program" && -x "$root$folder/bin/$program" ]] || fail "$folder/bin/$program is not an executable file"
done

# The units name what is installed.
service=$root$units/com.velkaro.app.helper.service
socket=$root$units/com.velkaro.app.helper.socket
grep -qx "ExecStart=$folder/bin/VelkaroHelper" "$service" || fail "the service does not start $folder/bin/VelkaroHelper"
grep -qx "ListenStream=/run/com.velkaro.app.helper.sock" "$socket" || fail "the socket does not listen on /run/com.velkaro.app.helper.sock"

# The desktop entry starts the installed application and names an installed icon.
desktop=$root/usr/share/applications/com.velkaro.app.desktop
if [[ -f "$desktop" ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
  grep -qx "Exec=$folder/bin/Velkaro" "$desktop" || fail "the desktop entry does not start $folder/bin/Velkaro"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [[ "$icon" == com.velkaro.app ]] || fail "the desktop entry's icon is '$icon'"
else
  fail "no desktop entry"
fi

# The icon at each size of the theme, as a PNG of that size.
for size in 16 22 24 32 48 64 128 256 512; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/com.velkaro.app.png
  if [[ ! -f "$png" ]]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  # The PNG header: width and height, 4 bytes each, from byte 16.
  dimensions=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%d %d", $3 * 256 + $4, $7 * 256 + $8 }')
  [[ "$dimensions" == "$size $size" ]] || fail "the ${size}x${size} icon is $dimensions pixels"
done

# The tray icon's symbolic icons, which a StatusNotifierItem host looks up by the names the
# application sends beside its pixmaps: each one the build drew, as an SVG document.
symbolic=/usr/share/icons/hicolor/symbolic/apps
drawn=$(find "$build/share/icons/hicolor/symbolic/apps" -name '*-symbolic.svg' -printf '%f\n' 2>/dev/null | LC_ALL=C sort)
[[ -n "$drawn" ]] || fail "the build drew no symbolic icons"
for svg in $drawn; do
  if [[ ! -f "$root$symbolic/$svg" ]]; then
    fail "no $symbolic/$svg"
    continue
  fi
  python3 -c 'import sys, xml.etree.ElementTree as tree
sys.exit(tree.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' "$root$symbolic/$svg" 2>/dev/null ||
    fail "$symbolic/$svg is not an SVG document"
done

metainfo=$root/usr/share/metainfo/com.velkaro.app.metainfo.xml
if [[ -f "$metainfo" ]]; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli refuses the metadata: $(appstreamcli validate --no-net "$metainfo")"
else
  fail "no AppStream metadata"
fi
[[ -f "$root/lib/udev/rules.d/70-agent-zumbrel.rules" ]] || fail "no udev rule"

# Nothing installed names the build or the source folder: no text (and in the package no
# binary), no run path.
text_only=-I
$unpacked && text_only=-a
for path in "$build" "$source"; do
  named=$(grep -rl "$text_only" -F -- "$path" "$root" || true)
  [[ -z "$named" ]] || fail "these name $path: $named"
done
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue # not an ELF file
  runpath=$(readelf -d "$file" | grep -E 'RUNPATH|RPATH' || true)
  [[ -z "$runpath" ]] || fail "$file has a run path: $runpath"
done < <(find "$root" -type f -print0)

exit $((failures > 0))
