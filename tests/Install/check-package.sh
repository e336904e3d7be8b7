#!/usr/bin/env bash
# check-package.sh <package.deb>: checks the package as apt and a reviewer see it: it
# depends on the font the views draw in; its version is the release named in
# CMakeLists.txt, then "+git" and the last commit's time in UTC (SOURCE_DATE_EPOCH when
# set), and its changelog's entry is that version; its folders are 0755; VelkaroHook
# loads the system's C library and has GCC's C++ and support libraries built in, less what
# it never calls, and Built-Using names their source package and no other; its copyright
# file is machine-readable (DEP-5) and names every work compiled into the programs.
set -euo pipefail
deb=$1
source=$(realpath "$(dirname "$0")/../..")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
bin=$scratch/root/opt/agent-zumbrel/bin

depends=$(dpkg-deb -f "$deb" Depends)
[[ ", $depends," == *", fonts-dejavu-core,"* ]] || fail "Depends does not hold fonts-dejavu-core: $depends"

version=$(dpkg-deb -f "$deb" Version)
release=$(sed -nE 's/^project\([^ ]+ VERSION ([^ )]+).*/\1/p' "$source/CMakeLists.txt")
commit_time=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}
expected="$release+git$(date -u -d "@$commit_time" +%Y%m%d.%H%M%S)"
[[ $version == "$expected" ]] || fail "the version is $version, not $expected"
changelog=$(gzip -dc "$scratch/root/usr/share/doc/agent-zumbrel/changelog.gz" | head -n1)
[[ $changelog == "agent-zumbrel ($version) "* ]] || fail "the changelog's entry is not version $version: $changelog"

modes=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1, $NF }')
[[ -z $modes ]] || fail "folders that are not 0755: $modes"

needed=$(readelf -dW "$bin/VelkaroHook" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | tr '\n' ' ')
[[ " $needed" == *" libc.so.6 "* ]] || fail "VelkaroHook does not load the C library: $needed"
[[ $needed != *libstdc++* && $needed != *libgcc_s* ]] || fail "VelkaroHook loads GCC's libraries: $needed"
# Its start: the streams and locales that std::filesystem brings along from libstdc++,
# which the hook never calls, are collected (--gc-sections); kept, they make most of the
# program and of the relocations it has to apply at every start.
! grep -qa basic_streambuf "$bin/VelkaroHook" || fail "VelkaroHook holds libstdc++'s streams: its unused code was not collected"
built_using=$(dpkg-deb -f "$deb" Built-Using)
[[ $built_using =~ ^gcc-[0-9]+\ \(=\ [^\)]+\)$ ]] || fail "Built-Using names other than a gcc version: '$built_using'"

# The copyright file: DEP-5's Format line first, and a stand-alone License paragraph for
# every licence a Files paragraph names (split at " and "; an "or" is not used).
copyright_file=$scratch/root/usr/share/doc/agent-zumbrel/copyright
[[ $(head -n1 "$copyright_file") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "the copyright file does not begin with DEP-5's Format line"
used=$(awk '/^Files:/ { files = 1 } /^$/ { files = 0 } files && sub(/^License: /, "") { gsub(/ and /, "\n"); print }' "$copyright_file" | sort -u)
defined=$(awk 'BEGIN { RS = ""; FS = "\n" } $1 ~ /^License: / { sub(/^License: /, "", $1); print $1 }' "$copyright_file" | sort -u)
missing=$(comm -23 <(echo "$used") <(echo "$defined") | tr '\n' ' ')
[[ -z $missing ]] || fail "licences of Files paragraphs without a License paragraph: $missing"
# Its text on one line, its runs of white space folded, so that a name broken over two
# lines is found.
copyright=$(tr -s ' \n' '  ' <"$copyright_file")
IFS=, read -ra sources <<<"$built_using"
for source_package in "${sources[@]}"; do
  name=$(sed -E 's/^ *([^ ]+).*/\1/' <<<"$source_package")
  grep -qE "Debian source package $name([^[:alnum:].+-]|$)" <<<"$copyright" || fail "the copyright file does not name $name, which Built-Using names"
done
for work in "nlohmann/json" "@lobehub/icons-static-svg" "GCC RUNTIME LIBRARY EXCEPTION"; do
  grep -qF "$work" <<<"$copyright" || fail "the copyright file does not name $work"
done

exit $((failures > 0))
