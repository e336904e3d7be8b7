#!/usr/bin/env bash
# The cost of the motion engine painting a scene like the open panel (MotionPanelPaint) on
# a virtual X server. Target: well under the 12 % of one core allowed with the panel open.
#
#   bench/motion_panel.sh [build folder] [seconds]     (defaults: build/bench, 10)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
seconds=${2:-10}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF -DVELKARO_BENCH=ON >/dev/null
cmake --build "$build" --target MotionPanelPaint | tail -1
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$build/bench/MotionPanelPaint" "$seconds"
