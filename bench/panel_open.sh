#!/usr/bin/env bash
# The processor share of the real panel on a virtual X server of its own, open and then
# hidden: the five-agent smoke fixture with motion reduced (only the clock works), then the
# three-working fixture with motion on (the mascot floats, blinks and steams), and that one
# again with its first row's detail counting on every second (its digits move). Targets: open
# at most 6 % of one core, hidden at most 0.5 %.
#
#   bench/panel_open.sh [build folder] [seconds]     (defaults: build/bench, 10)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
seconds=${2:-10}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF -DVELKARO_BENCH=ON >/dev/null
cmake --build "$build" --target PanelOpen | tail -1

. bench/private_xvfb.sh
"$build/bench/PanelOpen" "$seconds" smoke-five-agents reduced
"$build/bench/PanelOpen" "$seconds" three-working moving
"$build/bench/PanelOpen" "$seconds" three-working moving counting
