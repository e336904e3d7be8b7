#!/usr/bin/env bash
# check-hardening.sh <executable>...: each executable is position-independent and has full
# RELRO (a read-only relocation segment, bound at start: BIND_NOW), and imports
# __stack_chk_fail (the stack protector) and fortified functions (__*_chk, _FORTIFY_SOURCE)
# from the C library. Prints what it found for each.
set -euo pipefail
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for file in "$@"; do
  if ! header=$(readelf -hW "$file" 2>/dev/null); then
    fail "$file is not an ELF file"
    continue
  fi
  segments=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  found=()
  if grep -qE '^ +Type: +DYN ' <<<"$header" && grep -qE '\(FLAGS_1\).* PIE' <<<"$dynamic"; then
    found+=(PIE)
  else
    fail "$file is not position-independent"
  fi
  if grep -qE '^ +GNU_RELRO ' <<<"$segments"; then found+=(RELRO); else fail "$file has no RELRO segment"; fi
  if grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic"; then
    found+=(BIND_NOW)
  else
    fail "$file is not bound at start (no BIND_NOW)"
  fi
  imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)
  if grep -qx '__stack_chk_fail' <<<"$imports"; then found+=(stack-protector); else fail "$file does not import __stack_chk_fail"; fi
  fortified=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' | tr '\n' ' ' || true)
  if [[ -n "$fortified" ]]; then found+=("fortified: ${fortified% }"); else fail "$file imports no fortified function"; fi
  echo "$(basename "$file"): ${found[*]}"
done

exit $((failures > 0))
