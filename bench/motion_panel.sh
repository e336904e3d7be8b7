#!/usr/bin/env bash
# The cost of the motion engine painting the moving mascot and five rings as in the open
# panel (MotionPanelPaint) on a virtual X server of its own. Target: well under the 6 % of
# one core allowed with the panel open.
#
#   bench/motion_panel.sh [build folder] [seconds]     (defaults: build/bench, 10)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
seconds=${2:-10}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF -DVELKARO_BENCH=ON >/dev/null
cmake --build "$build" --target MotionPanelPaint | tail -1

# A private X server on a display number it picks itself.
scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$scratch/display")" QT_QPA_PLATFORM=xcb "$build/bench/MotionPanelPaint" "$seconds"
