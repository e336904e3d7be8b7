#!/usr/bin/env bash
# verify-units.sh <install folder> <root>: systemd-analyze verify on the helper's units
# installed in <root>, with <root>'s install folder mounted at its own place in a private
# mount namespace, so that the service manager sees the installed helper where the units
# name it. Needs root (exit 77 otherwise) and systemd-analyze (a failure otherwise).
set -euo pipefail
folder=$1
root=$(realpath "$2")
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is missing: install Debian's systemd package (scripts/setup-debian does)" >&2
  exit 1
fi
[[ $(id -u) -eq 0 ]] || exit 77
command -v unshare >/dev/null || exit 77
exec unshare --mount --propagation private bash -euc '
  root=$1 folder=$2
  mount -t tmpfs tmpfs "$(dirname "$folder")"
  mkdir -p "$folder"
  mount --bind "$root$folder" "$folder"
  systemd-analyze verify "$folder/lib/systemd/system/com.velkaro.app.helper.socket" \
                         "$folder/lib/systemd/system/com.velkaro.app.helper.service"
' verify "$root" "$folder"
