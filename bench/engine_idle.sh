#!/usr/bin/env bash
# The idle cost of the running detection engine (EngineIdleBench) where no agent runs: in
# a process namespace of its own, with its own /proc, beside 200 sleeping processes so the
# census reads a table of a realistic size. Other programs on the machine whose argument 0
# names an agent (a benchmark of the hook command, say) then do not count. Needs the right
# to make namespaces (root, or unprivileged user namespaces). Target: under 0.1 % of one core.
#
#   bench/engine_idle.sh [build folder] [seconds]     (defaults: build/bench, 60)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
seconds=${2:-60}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_SANITIZE=OFF -DVELKARO_TESTS=OFF >/dev/null
cmake --build "$build" --target EngineIdleBench | tail -1
bench=$(realpath "$build/bench/EngineIdleBench")

namespace=(unshare --pid --fork --mount-proc)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --pid --fork --mount-proc)

VELKARO_IDLE_SECONDS=$seconds "${namespace[@]}" bash -c '
  for i in $(seq 200); do sleep 100000 & done
  "$1" --benchmark_counters_tabular=true
  kill $(jobs -p)
' idle "$bench"
