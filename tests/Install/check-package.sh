#!/usr/bin/env bash
# check-package.sh <package.deb>: checks the package's control and copyright: it depends on
# the font the views draw in, its Built-Using field names the source packages of what
# VelkaroHook links statically (the C library and GCC's support libraries), and its
# copyright file names every one of those and every work compiled into the programs.
set -euo pipefail
deb=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

depends=$(dpkg-deb -f "$deb" Depends)
[[ ", $depends," == *", fonts-dejavu-core,"* ]] || fail "Depends does not hold fonts-dejavu-core: $depends"

built_using=$(dpkg-deb -f "$deb" Built-Using)
[[ $built_using =~ (^|, )glibc\ \(=\ [^\)]+\) ]] || fail "Built-Using names no glibc version: '$built_using'"
[[ $built_using =~ (^|, )gcc-[0-9]+\ \(=\ [^\)]+\) ]] || fail "Built-Using names no gcc version: '$built_using'"

# The copyright file's text on one line, its runs of white space folded, so that a name
# broken over two lines is found.
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/agent-zumbrel/copyright | tr -s ' \n' '  ')
IFS=, read -ra sources <<<"$built_using"
for source in "${sources[@]}"; do
  name=$(sed -E 's/^ *([^ ]+).*/\1/' <<<"$source")
  grep -qE "Debian source package $name([^[:alnum:].+-]|$)" <<<"$copyright" || fail "the copyright file does not name $name, which Built-Using names"
done
for work in "nlohmann/json" "MIT License" "GNU C Library" "GNU Lesser General Public License" \
  "GCC RUNTIME LIBRARY EXCEPTION" "@lobehub/icons-static-svg"; do
  grep -qF "$work" <<<"$copyright" || fail "the copyright file does not name $work"
done

exit $((failures > 0))
