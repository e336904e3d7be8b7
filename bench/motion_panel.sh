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

. bench/private_xvfb.sh
"$build/bench/MotionPanelPaint" "$seconds"
